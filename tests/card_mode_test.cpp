// The card mode: cards built from the saves of other cards, their bytes
// checked against layouts worked out here, every refusal leaving the
// folder as it was.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "card_test.h"
#include "mcx_file.h"
#include "psv_signature.h"

using card_image::image;
using card_image::wrapping;

namespace {

// The directory's block and the 15 save blocks: 16 * 8192 = 131072 bytes.
constexpr size_t card_size = card_image::block_size * 16;
constexpr size_t frame_size = 128;

// Built byte by byte, so a zero is kept where a string literal would end at it.
std::string bytes_of(std::initializer_list<int> values)
{
	std::string s;
	for (int v : values)
		s += static_cast<char>(v);
	return s;
}

// A frame with its XOR in byte 127.
std::string sealed(std::string frame)
{
	// Pads a short frame with zeros. The sum leaves out byte 127, which is overwritten last, so a
	// frame that was sealed before can be sealed again after a change.
	frame.resize(frame_size, '\0');
	unsigned char sum = 0;
	for (size_t i = 0; i < frame_size - 1; i++)
		sum ^= static_cast<unsigned char>(frame[i]);
	frame[frame_size - 1] = static_cast<char>(sum);
	return frame;
}

// Low byte first: le16(0xFFFF) is FF FF, and le32(8192) is 00 20 00 00.
std::string le16(unsigned v) { return bytes_of({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A save block's frame: the state, for a first block the size, the link
// and the name field, zeros elsewhere.
std::string frame(int state, unsigned link, unsigned size = 0, const std::string &name = "")
{
	// The state is at byte 0, the size at 4, the link at 8 and the name field at 10. A link is one
	// less than the number of the next block, so link 2 leads to block 3, and 0xFFFF ends the
	// chain.
	std::string f = bytes_of({state, 0, 0, 0}) + le32(size) + le16(link) + name;
	// Cuts or pads the name field to its 54 bytes; sealed fills the frame up from there.
	f.resize(10 + 54, '\0');
	return sealed(f);
}

// A blank card's directory block, byte by byte.
std::string fresh_directory()
{
	std::string mark = sealed("MC");
	// 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, which checks sealed itself against a sum done by hand.
	EXPECT_EQ(static_cast<unsigned char>(mark[127]), 0x0E);
	std::string block = mark;
	// One frame for each save block: free, with no link.
	for (int b = 1; b <= 15; b++)
		block += frame(0xA0, 0xFFFF);
	for (int i = 0; i < 20; i++)
		block += sealed(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}));
	// 1 + 15 + 20 + 27 frames so far and the closing mark make 64, and 64 * 128 = 8192 is one
	// block.
	block += std::string(27 * frame_size, '\0');
	return block + mark;
}

std::string data_of(const image &card, size_t block)
{
	return std::string(reinterpret_cast<const char *>(&card.bytes[card_image::data_at(block)]),
			   card_image::block_size);
}

// The card's 16 blocks with no header before them, the form that the expected cards are built on.
std::string card_of(const image &card) { return card.wrapped(wrapping::raw); }

// The card's directory block replaced by this one, or one frame of it.
std::string with_frame(std::string card, size_t block, const std::string &f)
{
	// Frame 0 is the mark, so the frame of block b starts at 128 * b. The new frame has to be 128
	// bytes long, or what follows it would shift. The card comes by value, so the caller's copy
	// stays as it was.
	return card.replace(frame_size * block, frame_size, f);
}

std::string with_block(std::string card, size_t block, const std::string &data)
{
	// Block 0 is the directory, so save block b starts at 8192 * b; here too the data has to be
	// exactly one block long.
	return card.replace(card_image::block_size * block, card_image::block_size, data);
}

// The card reader's header for a card, worked out from its directory and
// descriptions by the first blocks.
std::string dex_header(const std::string &card, const std::map<size_t, std::string> &descriptions)
{
	// 64 bytes and then 15 descriptions of 256 bytes: 64 + 15 * 256 = 3904.
	std::string h(3904, '\0');
	h.replace(0, 11, "123-456-STD");
	h[18] = h[20] = 1;
	h[21] = 'M';
	// Bytes 22 to 36 repeat the states of blocks 1 to 15, and bytes 38 to 52 the low bytes of
	// their links, so that 0xFFFF appears as 0xFF.
	for (size_t i = 0; i < 15; i++) {
		h[22 + i] = card[frame_size * (i + 1)];
		h[38 + i] = card[frame_size * (i + 1) + 8];
	}
	// A description lies in the slot of its save's first block: that of block 5 starts at 64 + 256
	// * 4 = 1088.
	for (const auto &[block, text] : descriptions)
		h.replace(64 + 256 * (block - 1), text.size(), text);
	return h;
}

// The line that reports one save put on a card; where lists the blocks in chain order, such as
// "2,3,4". The word is "blocks" even for a single one.
std::string placed_line(const std::string &source, int number, size_t blocks, const std::string &card,
			const std::string &where)
{
	return source + ": save " + std::to_string(number) + ", " + std::to_string(blocks) + " blocks: " + card +
	       " blocks " + where + "\n";
}

// free also counts blocks of deleted saves: base_card() has four live blocks and two deleted ones,
// and the tests expect 11 free.
std::string summary(const std::string &card, int saves, int free)
{
	return card + ": " + std::to_string(saves) + " saves, " + std::to_string(free) + " blocks free\n";
}

// Save ONE at block 1, save TWO over blocks 2 to 4, and a whole deleted
// save THREE over blocks 5 and 6.
image base_card()
{
	image card = two_saves_card();
	// The deleted states are the live ones plus 0x50: 0x51 becomes 0xA1 for the first block and
	// 0x53 becomes 0xA3 for the last.
	card.chain({5, 6}).state(5, 0xA1).state(6, 0xA3).name(5, "THREE").description(5, "THIRD");
	return card;
}

// A card of one save of this many blocks at block 1, named so.
image one_save(const std::string &name, size_t blocks, unsigned char fill = 0x5A)
{
	image card;
	std::vector<size_t> save;
	for (size_t b = 1; b <= blocks; b++)
		save.push_back(b);
	card.chain(save).name(1, name).description(1, name + " TEXT");
	// The first byte of each block is fill plus its number, so blocks written in the wrong order
	// show up, and two saves of one name differ when their fills do.
	for (size_t b = 1; b <= blocks; b++)
		card.bytes[card_image::data_at(b)] = static_cast<unsigned char>(fill + b);
	return card;
}

// Equal, or where they first differ: a card's bytes are too many to show.
testing::AssertionResult same_bytes(const std::string &got, const std::string &expected)
{
	// The search ends with the shorter string, so the sizes are compared as well: a cut card
	// matches up to its end and must still fail.
	size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
	if (got.size() == expected.size() && at == got.size())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << got.size() << " bytes, " << expected.size()
					   << " expected; first difference at " << at;
}

// A fresh card holding the saves of two_saves_card(): ONE at block 1,
// TWO over blocks 2 to 4, worked out frame by frame.
std::string fresh_two_saves(const image &first)
{
	std::string card = fresh_directory() + std::string(15 * card_image::block_size, '\0');
	// A single-save file opens with the 54 bytes of the name field, which become the frame's name.
	card = with_frame(card, 1, frame(0x51, 0xFFFF, 8192, first.save_file(1, 1).substr(0, 54)));
	// The size of the whole save, 3 * 8192 = 24576, stands in the first block's frame alone. Links
	// 2 and 3 lead on to blocks 3 and 4.
	card = with_frame(card, 2, frame(0x51, 2, 3 * 8192, first.save_file(2, 1).substr(0, 54)));
	card = with_frame(card, 3, frame(0x52, 3));
	card = with_frame(card, 4, frame(0x53, 0xFFFF));
	for (size_t b = 1; b <= 4; b++)
		card = with_block(card, b, data_of(first, b));
	return card;
}

// Runs the tool in the scratch directory of card_test and compares both the card written and the
// set of files left there.
class card_mode : public card_test {
protected:
	// The run left exactly this card beside the files kept.
	void expect_card(const std::string &name, const std::string &bytes, std::set<std::string> kept,
			 const std::string &label) const
	{
		EXPECT_TRUE(same_bytes(read_file(path(name)), bytes)) << label;
		// kept is a copy, so callers list just the other files. The set must match exactly, so a
		// temporary file left behind fails the test.
		kept.insert(name);
		EXPECT_EQ(written(), kept) << label;
	}

	// A card the run may replace: not one of the images checked as
	// unchanged at the end.
	void put_card(const std::string &name, const std::string &bytes, mode_t mode = 0644)
	{
		card_image::write_file(path(name), bytes);
		// chmod sets the bits as given, whatever the umask took away when the file was created.
		chmod(path(name).c_str(), mode);
	}
};

TEST_F(card_mode, a_fresh_card_holds_the_saves_in_the_lowest_blocks_with_a_header_worked_out_by_hand)
{
	image first = two_saves_card();
	image second = one_save("ANOTHER", 2);
	put(first, card_image::full_size, "a.gme");
	put(second, card_image::full_size, "b.gme");

	// -s '' takes every save onto a blank card.
	outcome o = run({"-c", "new.gme", "-s", "", "a.gme", "b.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, placed_line("a.gme", 1, 1, "new.gme", "1") + placed_line("a.gme", 2, 3, "new.gme", "2,3,4") +
				 placed_line("b.gme", 1, 2, "new.gme", "5,6") + summary("new.gme", 3, 9));

	std::string card = fresh_two_saves(first);
	card = with_frame(card, 5, frame(0x51, 5, 2 * 8192, std::string("ANOTHER")));
	card = with_frame(card, 6, frame(0x53, 0xFFFF));
	card = with_block(card, 5, data_of(second, 1));
	card = with_block(card, 6, data_of(second, 2));
	std::string header = dex_header(card, {{1, "FIRST"}, {2, "SECOND"}, {5, "ANOTHER TEXT"}});
	EXPECT_EQ(header.substr(22, 7), bytes_of({0x51, 0x51, 0x52, 0x53, 0x51, 0x53, 0xA0}));
	EXPECT_EQ(header.substr(38, 7), bytes_of({0xFF, 2, 3, 0xFF, 5, 0xFF, 0xFF}));
	expect_card("new.gme", header + card, {}, "fresh");
}

// The single saves that -d writes, in each form, make the same card.
TEST_F(card_mode, single_saves_in_each_form_make_a_fresh_card)
{
	image first = two_saves_card();
	put(first, card_image::full_size, "a.gme");
	std::string card = fresh_two_saves(first);
	for (const std::string form : {"psx", "mcs", "raw", "psv"}) {
		run({"-d", "saves", "-f", form, "a.gme"});
		std::vector<std::string> args = {"-c", "new.mcr"};
		for (const auto &[name, bytes] : folder_files(path("saves")))
			args.push_back("saves/" + name);
		ASSERT_EQ(args.size(), 4u) << form;
		outcome o = run(args);
		EXPECT_EQ(o.status, 0) << form << o.err;
		// The raw saves' names here are no console's.
		auto line = [&](std::string l) {
			return form == "raw" ? l.substr(0, l.size() - 1) + "; named from its file name\n" : l;
		};
		EXPECT_EQ(o.out, line(placed_line(args[2], 1, 1, "new.mcr", "1")) +
					 line(placed_line(args[3], 1, 3, "new.mcr", "2,3,4")) + summary("new.mcr", 2, 11))
			<< form;
		expect_card("new.mcr", card, {"saves"}, form);
		std::filesystem::remove_all(path("saves"));
		std::filesystem::remove(path("new.mcr"));
	}
}

// The .vmp header as worked out here, its signature from Nettle called
// in the test; a card edited since is read all the same and says so.
TEST_F(card_mode, a_vmp_card_carries_its_header_and_signature_and_converts_back)
{
	image card = base_card();
	put(card, card_image::full_size, "card.gme");
	// The extension is in capitals, so this also checks that its case does not matter.
	outcome o = run({"-c", "new.VMP", "card.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	// Twelve bytes, then 20 bytes counting from 0 at 0x0C, which puts the signature at 12 + 20 =
	// 32 = 0x20; zeros fill the header up to 128.
	std::string header = bytes_of({0x00, 0x50, 0x4D, 0x56, 0x80, 0, 0, 0, 0, 0, 0, 0});
	for (int i = 0; i < 20; i++)
		header += static_cast<char>(i);
	header += std::string(128 - header.size(), '\0');
	std::string file = header + card_of(card);
	// The signature is worked out before replace changes file, so it is taken while its own 20
	// bytes are still zero.
	file.replace(0x20, 20, psv::signature_of(file, 0x0C, 0x20));
	expect_card("new.VMP", file, {}, "vmp");

	// Converting back must give the bare card again, without a complaint about the signature just
	// written.
	o = run({"-c", "back.mcr", "new.VMP"});
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(same_bytes(read_file(path("back.mcr")), card_of(card)));
	// Flips one bit in the first byte of block 5, past the 128-byte header, so the card no longer
	// agrees with its signature.
	file[128 + 5 * card_image::block_size] ^= 1;
	put_bytes(file, "edited.vmp");
	o = run({"-l", "edited.vmp"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "sorvik: edited.vmp: its signature does not match; read all the same\n");
}

// The MCX file as worked out here, encrypted and hashed by Nettle called
// in the test: written by -k whatever the extension, edited in place as
// the kind it is, left as it is when nothing changes, and converted back;
// one whose hash does not match is read all the same and says so, and
// gets the right hash once edited.
TEST_F(card_mode, an_mcx_card_is_the_card_encrypted_with_its_hash_and_converts_back)
{
	image card = base_card();
	put(card, card_image::full_size, "card.gme");
	outcome o = run({"-c", "new.BIN", "--kind=mcx", "card.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, summary("new.BIN", 2, 11));
	std::string file = mcx::file_of(card_of(card));
	ASSERT_EQ(file.size(), 0x200A0u);
	expect_card("new.BIN", file, {}, "mcx");

	struct stat before {}, after {};
	stat(path("new.BIN").c_str(), &before);
	o = run({"-c", "new.BIN", "card.gme"});
	EXPECT_EQ(o.out, "card.gme: save 1, 1 blocks: already on new.BIN\ncard.gme: save 2, 3 blocks: already on new.BIN\n"
			 "new.BIN: unchanged, 2 saves, 11 blocks free\n");
	stat(path("new.BIN").c_str(), &after);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

	const std::string edited = with_frame(card_of(card), 1, frame(0xA1, 0xFFFF, 8192, "ONE"));
	o = run({"-c", "new.BIN", "-x", "one"});
	EXPECT_EQ(o.status, 0) << o.err;
	expect_card("new.BIN", mcx::file_of(edited), {}, "edited in place");
	o = run({"-c", "back.mcr", "new.BIN"});
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(same_bytes(read_file(path("back.mcr")), edited));

	std::string plain = mcx::plain_of(card_of(card));
	plain[mcx::hash_at + 5] ^= 1;
	put_card("hashed.bin", mcx::encrypted(plain));
	o = run({"-l", "hashed.bin"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "sorvik: hashed.bin: the card's hash does not match; read all the same\n");
	o = run({"-c", "hashed.bin", "-x", "one"});
	EXPECT_EQ(o.err, "sorvik: hashed.bin: the card's hash does not match; read all the same\n");
	EXPECT_TRUE(same_bytes(read_file(path("hashed.bin")), mcx::file_of(edited)));

	session piped;
	piped.args = {"-l", "--json", "-"};
	piped.stdin_pipe = true;
	piped.stdin_data = file;
	o = run(piped);
	EXPECT_EQ(o.out.substr(0, o.out.find('\n')), R"({"image":"-","kind":"mcx","saves":2,"deleted":1,"free_blocks":11})");
}

TEST_F(card_mode, a_conversion_keeps_every_byte_of_the_card_in_each_kind)
{
	image card = base_card();
	// An emulator's header with bytes of its own past the magic.
	std::string vgs_header = card.header(wrapping::vgs);
	vgs_header[8] = 0x11;
	vgs_header[63] = 0x22;
	std::string whole = card_of(card);
	// Cut inside block 7: blocks 7 to 15 are free.
	std::string cut = whole.substr(0, 7 * card_image::block_size + 100);
	std::string cut_padded = cut + std::string(card_size - cut.size(), '\0');
	std::map<size_t, std::string> texts = {{1, "FIRST"}, {2, "SECOND"}, {5, "THIRD"}};
	// The header that card managers write: the magic, then 1 at bytes 4,
	// 8 and 12 and 2 at byte 17.
	std::string managers_vgs = "VgsM" + bytes_of({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2});
	managers_vgs += std::string(64 - managers_vgs.size(), '\0');
	const struct {
		std::string label, source_bytes, target, expected, note = "";
	} rows[] = {
		{"card reader's to raw", card.wrapped(wrapping::dex), "new.mcr", whole},
		{"card reader's to itself", card.wrapped(wrapping::dex), "new.gme", dex_header(whole, texts) + whole},
		{"raw to card reader's", whole, "new.GME", dex_header(whole, {}) + whole},
		{"raw to VGS", whole, "new.vgs", managers_vgs + whole},
		{"VGS to VGS keeps its header", vgs_header + whole, "new.mem", vgs_header + whole},
		{"VGS to raw", vgs_header + whole, "new.srm", whole},
		{"emulator's 128-byte header to raw", card.wrapped(wrapping::vmp), "new.mcd", whole},
		{"a cut card, zeros past its end", cut, "new.bin", cut_padded,
		 "source: 57444 bytes; blocks 7 to 15 were missing and are free\n"},
		{"card reader's to a PS3's virtual card", card.wrapped(wrapping::dex), "new.vm1", whole},
		{"raw to .VMC", whole, "new.VMC", whole},
		{"a card behind a PSV header to .mci", card.wrapped(wrapping::psv_card), "new.mci", whole},
	};
	for (const auto &r : rows) {
		std::string source = put_bytes(r.source_bytes, "source");
		outcome o = run({"-c", r.target, source});
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		EXPECT_EQ(o.out, r.note + summary(r.target, 2, 11)) << r.label;
		expect_card(r.target, r.expected, {}, r.label);
		std::filesystem::remove(path(r.target));
	}
}

TEST_F(card_mode, a_save_is_added_to_a_card_in_place_keeping_its_owner_and_permission_bits)
{
	image card = two_saves_card();
	image other = one_save("NEW", 2);
	// Owned by another user where the tests run as root.
	file_mode old = put_old_file(path("card.mcr"), card_of(card), 0604);
	put(other, card_image::full_size, "other.gme");
	// The inode number is kept to tell a replaced file from one rewritten in place.
	struct stat before;
	ASSERT_EQ(stat(path("card.mcr").c_str(), &before), 0);

	// Named by another path, the card is still the source it is.
	outcome o = run({"-c", "./card.mcr", "card.mcr", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	// The card is named as it was typed, "./card.mcr". Its own saves get no line; NEW takes blocks
	// 5 and 6, which leaves 15 - 6 = 9.
	EXPECT_EQ(o.out, placed_line("other.gme", 1, 2, "./card.mcr", "5,6") + summary("./card.mcr", 3, 9));
	std::string expected = card_of(card);
	expected = with_frame(expected, 5, frame(0x51, 5, 2 * 8192, "NEW"));
	expected = with_frame(expected, 6, frame(0x53, 0xFFFF));
	expected = with_block(with_block(expected, 5, data_of(other, 1)), 6, data_of(other, 2));
	expect_card("card.mcr", expected, {}, "in place");
	struct stat after;
	ASSERT_EQ(stat(path("card.mcr").c_str(), &after), 0);
	EXPECT_EQ(mode_of(path("card.mcr")), old);
	EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not rewritten";
}

// On an existing card, -x marks a save deleted as the console does, its
// links and size kept; --deleted brings it back linked as the console
// links a save, whatever its links said.
TEST_F(card_mode, left_out_saves_are_marked_deleted_and_deleted_ones_made_live_where_they_lie)
{
	image card = base_card();
	std::string base = card_of(card);
	auto set_state = [&](std::string c, size_t block, int state, int link = -1) {
		std::string f = c.substr(frame_size * block, frame_size);
		f[0] = static_cast<char>(state);
		if (link >= 0)
			f.replace(8, 2, le16(static_cast<unsigned>(link)));
		return with_frame(c, block, sealed(f.substr(0, 127)));
	};
	std::string marked = set_state(set_state(set_state(base, 2, 0xA1), 3, 0xA2), 4, 0xA3);
	std::string live = set_state(set_state(base, 5, 0x51), 6, 0x53);
	// THREE with every link cleared, as some tools delete: made live, it
	// is linked again.
	std::string cleared = set_state(set_state(base, 5, 0xA1, 0xFFFF), 6, 0xA3);
	const struct {
		std::string label, before;
		std::vector<std::string> args;
		std::string out, card;
	} rows[] = {
		{"-x", base, {"-x", "tw"}, "card.mcr: save 2, 3 blocks: marked deleted\n" + summary("card.mcr", 1, 14),
		 marked},
		{"--exclude, and one that matches nothing", base,
		 {"--exclude=TWO", "-x", "NOTHING"},
		 "card.mcr: save 2, 3 blocks: marked deleted\n" + summary("card.mcr", 1, 14),
		 marked},
		{"--deleted -s", base, {"--deleted", "-s", "three"},
		 "card.mcr: save 3, 2 blocks: card.mcr blocks 5,6\n" + summary("card.mcr", 3, 9), live},
		{"--deleted with cleared links", cleared, {"--deleted"},
		 "card.mcr: save 3, 2 blocks: card.mcr blocks 5,6\n" + summary("card.mcr", 3, 9), live},
		{"-x then --deleted brings it back", marked, {"--deleted", "-s", "two"},
		 "card.mcr: save 2, 3 blocks: card.mcr blocks 2,3,4\n" + summary("card.mcr", 2, 11),
		 set_state(set_state(set_state(base, 2, 0x51), 3, 0x52), 4, 0x53)},
		{"-s alone changes nothing", base, {"-s", "ONE"}, "card.mcr: unchanged, 2 saves, 11 blocks free\n", base},
	};
	for (const auto &r : rows) {
		put_card("card.mcr", r.before);
		std::vector<std::string> args = {"-c", "card.mcr"};
		args.insert(args.end(), r.args.begin(), r.args.end());
		outcome o = run(args);
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		EXPECT_EQ(o.out, r.out) << r.label;
		expect_card("card.mcr", r.card, {}, r.label);
	}

	// The listing and the folder mode leave out the same saves.
	put(card, card_image::full_size, "card.gme");
	outcome o = run({"-l", "-x", "two", "card.gme"});
	EXPECT_EQ(o.out, "1\t1\tONE\t\tFIRST\n");
	o = run({"-l", "--deleted", "-s", "E", "-x", "TWO", "card.gme"});
	EXPECT_EQ(o.out, "1\t1\tONE\t\tFIRST\t\n3\t2\tTHREE\t\tTHIRD\tdeleted\n");
	EXPECT_EQ(o.status, 0);
}

TEST_F(card_mode, a_name_on_the_card_is_skipped_with_its_bytes_or_replaced_with_replace)
{
	image card = two_saves_card();
	put(card, card_image::full_size, "card.gme");
	image other = two_saves_card();
	// TWO, now of two blocks with other bytes; ONE as it is.
	other.states("QQSF").name(1, "ONE").name(2, "TWO");
	other.bytes[card_image::data_at(2)] ^= 1;
	put(other, card_image::full_size, "other.gme");

	// The base's TWO is marked deleted, and can be brought back until
	// its blocks are taken.
	outcome o = run({"-c", "new.mcr", "--replace", "card.gme", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "other.gme: save 1, 1 blocks: already on new.mcr\n"
			 "other.gme: save 2, 2 blocks: new.mcr blocks 5,6, replaces TWO\n" +
				 summary("new.mcr", 2, 12));
	std::string expected = card_of(card);
	for (size_t b : {2, 3, 4}) {
		std::string f = expected.substr(frame_size * b, frame_size);
		f[0] = static_cast<char>(static_cast<unsigned char>(f[0]) + 0x50);
		expected = with_frame(expected, b, sealed(f.substr(0, 127)));
	}
	expected = with_frame(expected, 5, frame(0x51, 5, 2 * 8192, "TWO"));
	expected = with_frame(expected, 6, frame(0x53, 0xFFFF));
	expected = with_block(with_block(expected, 5, data_of(other, 2)), 6, data_of(other, 3));
	expect_card("new.mcr", expected, {}, "replaced");
	std::filesystem::remove(path("new.mcr"));

	// A save placed in this run and replaced by a later source was never
	// on the card: its line goes, its blocks are free again.
	put(one_save("ONE", 1, 0x33), card_image::full_size, "again.gme");
	o = run({"-c", "new.mcr", "--replace", "-s", "ONE", "card.gme", "again.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "again.gme: save 1, 1 blocks: new.mcr blocks 1, replaces ONE (from card.gme save 1)\n" +
				 summary("new.mcr", 1, 14));
	std::filesystem::remove(path("new.mcr"));

	// A deleted save of the base made live, then replaced: it is marked
	// deleted again, and only the save now on the card is looked for.
	put_card("new.mcr", card_of(base_card()));
	put(one_save("THREE", 2), card_image::full_size, "three.gme");
	o = run({"-c", "new.mcr", "--replace", "-x", "TWO", "--deleted", "-s", "THREE", "three.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "new.mcr: save 2, 3 blocks: marked deleted\n"
			 "three.gme: save 1, 2 blocks: new.mcr blocks 7,8, replaces THREE\n" + summary("new.mcr", 2, 12));
	o = run({"-l", "--deleted", "new.mcr"});
	EXPECT_EQ(o.out, "1\t1\tONE\t\t\t\n2\t2\tTHREE\t\t\t\n3\t3\tTWO\t\t\tdeleted\n4\t2\tTHREE\t\t\tdeleted\n");
}

TEST_F(card_mode, a_save_takes_free_blocks_first_and_a_whole_deleted_saves_blocks_last)
{
	// 1 live | 2 free | 3 4 a whole deleted save | 5 a deleted block of
	// no whole save | 6 free | 7 to 15 one live save.
	image card;
	card.chain({1}).name(1, "LIVE");
	card.chain({3, 4}).state(3, 0xA1).state(4, 0xA3).name(3, "GONE");
	// Marked as the middle block of a deleted save, but no first block leads to it.
	card.state(5, 0xA2);
	card.chain({7, 8, 9, 10, 11, 12, 13, 14, 15}).name(7, "BIG");
	put(card, card_image::full_size, "card.gme");
	image other = one_save("FOUR", 4);
	put(other, card_image::full_size, "other.gme");

	outcome o = run({"-c", "new.mcr", "card.gme", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	// Free blocks 2 and 6 go first, then the stray deleted block 5, then block 3 of GONE. Block 4
	// is the one left over, hence 1 free.
	EXPECT_EQ(o.out, placed_line("other.gme", 1, 4, "new.mcr", "2,6,5,3") + summary("new.mcr", 3, 1));
	std::string expected = card_of(card);
	// The links follow the order 2, 6, 5, 3, each one less than the next block: 5, 4, 2 and then
	// the end mark.
	expected = with_frame(expected, 2, frame(0x51, 5, 4 * 8192, "FOUR"));
	expected = with_frame(expected, 6, frame(0x52, 4));
	expected = with_frame(expected, 5, frame(0x52, 2));
	expected = with_frame(expected, 3, frame(0x53, 0xFFFF));
	// Block i + 1 of the source save belongs in order[i], so the data is out of sequence on the
	// card although the chain is in order.
	size_t order[] = {2, 6, 5, 3};
	for (size_t i = 0; i < 4; i++)
		expected = with_block(expected, order[i], data_of(other, i + 1));
	expect_card("new.mcr", expected, {}, "fragmented");

	// The card's walk finds the save there, its blocks in that order.
	o = run({"-d", "out", "-f", "raw", "-s", "FOUR", "new.mcr"});
	// The raw form is the single-save file without its 54-byte name field.
	EXPECT_EQ(read_file(path("out/FOUR")), other.save_file(1, 4).substr(54));
}

TEST_F(card_mode, every_refusal_leaves_the_folder_as_it_was)
{
	image full;
	full.states("QRRRRRRRRRRRRRS").name(1, "FULL");
	put(full, card_image::full_size, "full.gme");
	put(two_saves_card(), card_image::full_size, "card.gme");
	image clash = one_save("ONE", 1);
	put(clash, card_image::full_size, "clash.gme");
	put_bytes("not a card at all", "junk.bin");
	put_bytes(std::string(100, 'x'), "taken.mcr");
	ASSERT_EQ(symlink("card.gme", path("link.mcr").c_str()), 0);
	// A folder named by more than PATH_MAX bytes: cut, it would name the
	// scratch directory.
	std::filesystem::create_directory(path("sub"));
	std::string too_long;
	while (too_long.size() <= PATH_MAX)
		too_long += "./";
	too_long += "sub/new.mcr";
	const struct {
		std::string label;
		std::vector<std::string> args;
		std::string out, err;
	} rows[] = {
		{"an existing file that is no card", {"-c", "taken.mcr", "card.gme"}, "",
		 "sorvik: taken.mcr: not a memory card; nothing written\n"},
		{"a symbolic link", {"-c", "link.mcr", "card.gme"}, "",
		 "sorvik: link.mcr: a symbolic link; name the card itself\n"},
		{"an unknown kind", {"-c", "new.txt", "card.gme"}, "",
		 "sorvik: new.txt: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n" + try_help},
		{"a .psv, which no card is written as", {"-c", "new.psv", "card.gme"}, "",
		 "sorvik: new.psv: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n" + try_help},
		{"no extension", {"-c", "new", "card.gme"}, "",
		 "sorvik: new: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n" + try_help},
		{"no source", {"-c", "new.mcr"}, "", usage_error("no image given")},
		{"-k without -c", {"-k", "mcx", "-l", "card.gme"}, "", usage_error("-k goes only with -c")},
		{"a kind -k does not know", {"-c", "new.mcr", "--kind=MCZ", "card.gme"}, "",
		 usage_error("unknown card kind 'MCZ' (raw, gme, vmp, vgs, mcx)")},
		{"-k given twice", {"-c", "new.mcr", "-k", "raw", "-k", "mcx", "card.gme"}, "",
		 usage_error("-k given twice with another kind")},
		{"-k without its kind", {"-c", "new.mcr", "card.gme", "-k"}, "", usage_error("-k needs a kind")},
		{"--replace without -c", {"--replace", "-l", "card.gme"}, "", usage_error("--replace goes only with -c")},
		{"-c beside -d", {"-c", "new.mcr", "-d", "out", "card.gme"}, "", usage_error("-c and -d do not go together")},
		{"a save that does not fit", {"-c", "new.mcr", "full.gme", "card.gme"}, "",
		 "sorvik: card.gme: save 1 (ONE) needs 1 blocks; the card has 0 free\n"},
		{"a name the card holds", {"-c", "new.mcr", "card.gme", "clash.gme"}, "",
		 "sorvik: clash.gme: save 1: new.mcr already holds a save named ONE\n"},
		{"a missing source", {"-c", "new.mcr", "card.gme", "missing.gme"}, "",
		 reason("missing.gme", "No such file or directory")},
		{"a source of no kind", {"-c", "new.mcr", "card.gme", "junk.bin"}, "",
		 "sorvik: junk.bin: " + no_form},
		{"a selection that takes none", {"-c", "new.mcr", "--fresh", "card.gme", "-s", "NOTHING"}, "",
		 "sorvik: no save matches the selection\n"},
		{"a folder's path too long", {"-c", too_long, "card.gme"}, "", reason(too_long, "File name too long")},
	};
	for (const auto &r : rows) {
		outcome o = run(r.args);
		EXPECT_EQ(o.status, 1) << r.label;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		expect_files({}, {"link.mcr", "sub"}, r.label);
	}
	EXPECT_TRUE(std::filesystem::is_empty(path("sub")));
}

// Which card a run starts from: the existing card, read once whatever
// the sources; else a whole first card, byte for byte, unless -s picks
// saves; else a blank card.
TEST_F(card_mode, the_base_is_the_existing_card_else_a_whole_first_card_else_a_blank_one)
{
	const std::string base = card_of(base_card());
	put(one_save("NEW", 1, 0x21), card_image::full_size, "new.gme");
	run({"-d", "sv", "-f", "mcs", "new.gme"});
	const std::string single = "sv/NEW.mcs";
	std::string with_new = with_frame(base, 7, frame(0x51, 0xFFFF, 8192, "NEW"));
	with_new = with_block(with_new, 7, data_of(one_save("NEW", 1, 0x21), 1));
	const std::string other = card_of(one_save("OTHER", 2));
	const std::string added = placed_line(single, 1, 1, "c.mcr", "7") + summary("c.mcr", 3, 10);
	const struct {
		std::string label;
		std::map<std::string, std::string> before;
		std::vector<std::string> args;
		int status;
		std::string out, err, after; // c.mcr afterwards; "" when the run leaves none
	} rows[] = {
		{"a save added", {{"c.mcr", base}}, {"-c", "c.mcr", single}, 0, added, "", with_new},
		{"the card named again after a save", {{"c.mcr", base}}, {"-c", "c.mcr", single, "./c.mcr"}, 0, added, "",
		 with_new},
		{"the card named first", {{"c.mcr", base}}, {"-c", "c.mcr", "c.mcr", single}, 0, added, "", with_new},
		{"a save removed with no source", {{"c.mcr", base}}, {"-c", "c.mcr", "-x", "one"}, 0,
		 "c.mcr: save 1, 1 blocks: marked deleted\n" + summary("c.mcr", 1, 12), "",
		 with_frame(base, 1, frame(0xA1, 0xFFFF, 8192, "ONE"))},
		{"a conversion run again", {{"c.mcr", base}, {"d.mcr", base}}, {"-c", "c.mcr", "d.mcr"}, 0,
		 "d.mcr: save 1, 1 blocks: already on c.mcr\nd.mcr: save 2, 3 blocks: already on c.mcr\n"
		 "c.mcr: unchanged, 2 saves, 11 blocks free\n",
		 "", base},
		{"a conversion", {{"d.mcr", base}}, {"-c", "c.mcr", "d.mcr"}, 0, summary("c.mcr", 2, 11), "", base},
		{"-s picks from the first card", {{"d.mcr", base}}, {"-c", "c.mcr", "d.mcr", "-s", "two"}, 0,
		 placed_line("d.mcr", 2, 3, "c.mcr", "1,2,3") + summary("c.mcr", 1, 12), "",
		 with_block(with_block(with_block(with_frame(with_frame(with_frame(fresh_directory() +
		     std::string(15 * card_image::block_size, '\0'), 1, frame(0x51, 1, 3 * 8192, "TWO")), 2,
		     frame(0x52, 2)), 3, frame(0x53, 0xFFFF)), 1, data_of(base_card(), 2)), 2, data_of(base_card(), 3)),
		     3, data_of(base_card(), 4))},
		{"--fresh copies the first card", {{"c.mcr", base}, {"o.mcr", other}}, {"-c", "c.mcr", "--fresh", "o.mcr"},
		 0, "c.mcr: the old card replaced\n" + summary("c.mcr", 1, 13), "", other},
		{"an existing card with no image but --fresh", {{"c.mcr", base}}, {"-c", "c.mcr", "--fresh"}, 1, "",
		 usage_error("no image given"), base},
		{"a card of another kind than its name", {{"c.mcr", base_card().wrapped(wrapping::dex)}},
		 {"-c", "c.mcr", single}, 1, "", "sorvik: c.mcr: holds a card reader card, but its name says raw; nothing written\n",
		 base_card().wrapped(wrapping::dex)},
		{"a card of another kind than -k", {{"c.mcr", base}}, {"-c", "c.mcr", "-k", "mcx", single}, 1, "",
		 "sorvik: c.mcr: holds a raw card, but --kind says mcx; nothing written\n", base},
		{"-k with --fresh", {{"c.mcr", base}, {"d.mcr", base}}, {"-c", "c.mcr", "--fresh", "-k", "MCX", "d.mcr"}, 0,
		 "c.mcr: the old card replaced\n" + summary("c.mcr", 2, 11), "", mcx::file_of(base)},
		{"-k of the card's own kind against its name", {{"c.mcr", base_card().wrapped(wrapping::dex)}},
		 {"-c", "c.mcr", "-k", "gme", single}, 0, added, "",
		 dex_header(with_new, {{1, "FIRST"}, {2, "SECOND"}, {5, "THIRD"}}) + with_new},
		{"a file that is no card, even with --fresh", {{"c.mcr", "no card"}}, {"-c", "c.mcr", "--fresh", single}, 1,
		 "", "sorvik: c.mcr: not a memory card; nothing written\n", "no card"},
		{"a card of two names", {{"c.mcr", base}, {"other.mcr", ""}}, {"-c", "c.mcr", single}, 1, "",
		 "sorvik: c.mcr: has 2 names; replacing it would part them; nothing written\n", base},
	};
	for (const auto &r : rows) {
		for (const auto &[name, bytes] : r.before)
			if (name == "other.mcr")
				ASSERT_EQ(link(path("c.mcr").c_str(), path(name).c_str()), 0);
			else
				put_card(name, bytes);
		outcome o = run(r.args);
		EXPECT_EQ(o.status, r.status) << r.label;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		EXPECT_TRUE(same_bytes(read_file(path("c.mcr")), r.after)) << r.label;
		std::set<std::string> left = {"sv"};
		for (const auto &[name, bytes] : r.before)
			left.insert(name);
		left.insert("c.mcr");
		EXPECT_EQ(written(), left) << r.label;
		for (const auto &[name, bytes] : r.before)
			std::filesystem::remove(path(name));
		std::filesystem::remove(path("c.mcr"));
	}
}

// A card that ends inside a save is never a base: as the existing card it
// is refused, as a source its whole saves are taken and a live one cut
// short refuses the run unless -x leaves it out. One that lacks only free
// blocks is a base, its lacking blocks zeros.
TEST_F(card_mode, a_card_cut_short_is_a_base_only_where_it_lacks_free_blocks)
{
	const std::string whole = card_of(base_card());
	const size_t block = card_image::block_size;
	put(one_save("NEW", 1, 0x21), card_image::full_size, "new.gme");
	const std::string in_two = whole.substr(0, 3 * block + 100);
	const std::string in_three = whole.substr(0, 6 * block - 1);
	const std::string in_free = whole.substr(0, 9 * block);
	std::string zeros_past = in_free + std::string(whole.size() - in_free.size(), '\0');
	std::string free_with_new = with_frame(zeros_past, 7, frame(0x51, 0xFFFF, 8192, "NEW"));
	free_with_new = with_block(free_with_new, 7, data_of(one_save("NEW", 1, 0x21), 1));
	const std::string hint = "; nothing written; sorvik -c NEW -s '' cut.mcr takes its whole saves\n";
	const std::string salvage = "; nothing written; leave it out with -x and a text only it holds\n";
	const struct {
		std::string label, cut;
		std::vector<std::string> args;
		int status;
		std::string out, err;
		bool made; // new.mcr written
	} rows[] = {
		{"the card, cut in a live save", in_two, {"-c", "cut.mcr", "new.gme"}, 1, "",
		 "sorvik: cut.mcr: ends inside save 2 (TWO)" + hint, false},
		{"the card, cut in a deleted save", in_three, {"-c", "cut.mcr", "new.gme"}, 1, "",
		 "sorvik: cut.mcr: ends inside save 3 (THREE)" + hint, false},
		{"the card, cut in free blocks", in_free, {"-c", "cut.mcr", "new.gme"}, 0,
		 "cut.mcr: 73728 bytes; blocks 9 to 15 were missing and are free\n" +
		     placed_line("new.gme", 1, 1, "cut.mcr", "7") + summary("cut.mcr", 3, 10),
		 "", false},
		{"a source, cut in a live save", in_two, {"-c", "new.mcr", "cut.mcr"}, 1, "",
		 "sorvik: cut.mcr: ends inside save 2 (TWO)" + salvage, false},
		{"a source, its cut save left out", in_two, {"-c", "new.mcr", "cut.mcr", "-x", "two"}, 0,
		 placed_line("cut.mcr", 1, 1, "new.mcr", "1") + summary("new.mcr", 1, 14), "", true},
		{"a source, cut in a deleted save", in_three, {"-c", "new.mcr", "--deleted", "cut.mcr"}, 0,
		 placed_line("cut.mcr", 1, 1, "new.mcr", "1") + placed_line("cut.mcr", 2, 3, "new.mcr", "2,3,4") +
		     summary("new.mcr", 2, 11),
		 "sorvik: cut.mcr: Save 3 was deleted and later saves took some of its blocks; it is not written.\n", true},
	};
	for (const auto &r : rows) {
		put_card("cut.mcr", r.cut);
		outcome o = run(r.args);
		EXPECT_EQ(o.status, r.status) << r.label;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		if (r.label == "the card, cut in free blocks")
			EXPECT_TRUE(same_bytes(read_file(path("cut.mcr")), free_with_new)) << r.label;
		else
			EXPECT_EQ(read_file(path("cut.mcr")), r.cut) << r.label;
		EXPECT_EQ(file_exists(path("new.mcr")), r.made) << r.label;
		std::filesystem::remove(path("new.mcr"));
	}
}

// A card reader's image whose card lacks its mark is read, but a raw card
// without one would be no card: its saves go onto a blank card instead.
// A source of its directory alone lacks only free blocks.
TEST_F(card_mode, a_card_without_its_mark_or_cut_after_its_directory_converts_to_a_card_read_again)
{
	image card = two_saves_card();
	std::string unmarked = card.wrapped(wrapping::dex);
	unmarked.replace(3904, 2, std::string(2, '\0'));
	put_bytes(unmarked, "unmarked.gme");
	outcome o = run({"-c", "new.mcr", "unmarked.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, placed_line("unmarked.gme", 1, 1, "new.mcr", "1") +
				 placed_line("unmarked.gme", 2, 3, "new.mcr", "2,3,4") + summary("new.mcr", 2, 11));
	o = run({"-c", "new.mcr", "unmarked.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_NE(o.out.find("new.mcr: unchanged, 2 saves, 11 blocks free\n"), std::string::npos) << o.out;
	std::filesystem::remove(path("new.mcr"));

	put_bytes(card_of(image()).substr(0, 2048), "directory.mcr");
	o = run({"-c", "new.mcr", "directory.mcr"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "directory.mcr: 2048 bytes; blocks 1 to 15 were missing and are free\n" + summary("new.mcr", 0, 15));
}

// A deleted save read without links is whole only when its row of blocks
// ends at its last one: one that lost its last block would otherwise
// take another save's middle block as its own.
TEST_F(card_mode, a_deleted_row_that_lost_its_last_block_is_not_brought_back)
{
	image card;
	card.chain({1, 2}).state(1, 0xA1).state(2, 0xA2).name(1, "GONE").link(1, 0xFFFF);
	put(card, card_image::full_size, "card.gme");
	outcome o = run({"-l", "--deleted", "card.gme"});
	EXPECT_EQ(o.out, "1\t2\tGONE\t\t\tdeleted, overwritten\n");
	o = run({"-c", "new.mcr", "--deleted", "-s", "", "card.gme"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.out, summary("new.mcr", 0, 15));
	EXPECT_EQ(o.err, "sorvik: card.gme: Save 1 was deleted and later saves took some of its blocks; it is not written.\n");
}

// Two runs adding a save each to one card at once: both end well and the
// card holds both saves, whichever ran first.
TEST_F(card_mode, two_runs_at_once_on_one_card_keep_both_saves)
{
	put(one_save("FIRST", 1, 0x11), card_image::full_size, "a.gme");
	put(one_save("SECOND", 1, 0x22), card_image::full_size, "b.gme");
	const std::string empty = card_of(image());
	session s;
	s.args = {};
	s.wrapper = {"sh", "-c",
		     "\"$0\" -c c.mcr a.gme >o1 2>e1 & p=$!; \"$0\" -c c.mcr b.gme >o2 2>e2; s2=$?; wait $p; "
		     "echo $? $s2 >statuses"};
	for (int round = 0; round < 40; round++) {
		const std::string label = "round " + std::to_string(round);
		put_card("c.mcr", empty);
		run(s);
		EXPECT_EQ(read_file(path("statuses")), "0 0\n") << label << read_file(path("e1")) << read_file(path("e2"));
		outcome l = run({"-l", "c.mcr"});
		EXPECT_NE(l.out.find("FIRST"), std::string::npos) << label;
		EXPECT_NE(l.out.find("SECOND"), std::string::npos) << label;
		for (const std::string e : {"e1", "e2"}) {
			std::string err = read_file(path(e));
			EXPECT_TRUE(err == "" || err == "sorvik: c.mcr: waiting for another run in its folder\n") << label << err;
		}
	}
}

// A card rewritten by another program while the run works on it is left
// as that program made it.
TEST_F(card_mode, a_card_changed_during_the_run_is_not_replaced)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	put(one_save("NEW", 1), card_image::full_size, "new.gme");
	const std::string card = card_of(base_card());
	put_card("c.mcr", card);
	session s;
	// The run waits at the permission bits of its new card, after it has
	// read the old one; the old one is written meanwhile.
	s.wrapper = {"sh", "-c",
		     "strace -f -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 -e trace=fchmod -e inject=fchmod:delay_enter=600000 "
		     "\"$0\" \"$@\" & p=$!; "
		     "sleep 0.3; printf X | dd of=c.mcr bs=1 seek=9000 conv=notrunc 2>/dev/null; wait $p"};
	s.args = {"-c", "c.mcr", "new.gme"};
	outcome o = run(s);
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "sorvik: c.mcr: changed by another program during the run; nothing written\n");
	std::string changed = card;
	changed[9000] = 'X';
	EXPECT_EQ(read_file(path("c.mcr")), changed);
	EXPECT_EQ(written(), std::set<std::string>({"c.mcr"}));
}

// A dry run tells what the run would do, and makes, locks and changes
// nothing.
TEST_F(card_mode, a_dry_run_tells_every_line_and_touches_nothing)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	put(one_save("NEW", 2), card_image::full_size, "new.gme");
	const std::string card = card_of(base_card());
	const struct {
		std::string label;
		std::vector<std::string> args;
		std::string out;
	} rows[] = {
		{"an edit", {"-c", "c.mcr", "-n", "new.gme", "-x", "one"},
		 "c.mcr: save 1, 1 blocks: marked deleted\n" + placed_line("new.gme", 1, 2, "c.mcr", "7,8") +
		     summary("c.mcr", 2, 10)},
		{"a new card", {"-c", "d.gme", "--dry-run", "new.gme"}, summary("d.gme", 1, 13)},
	};
	for (const auto &r : rows) {
		put_card("c.mcr", card);
		session s;
		s.args = r.args;
		outcome o;
		trace t = run_traced(s, {"-f"}, &o);
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(read_file(path("c.mcr")), card) << r.label;
		EXPECT_EQ(written(), std::set<std::string>({"c.mcr"})) << r.label;
		EXPECT_FALSE(t.shows("^(flock|link|linkat|rename|renameat2?|unlink|unlinkat|fchmod|fchown)\\(")) << r.label;
		EXPECT_FALSE(t.shows("O_(CREAT|TMPFILE|WRONLY|RDWR)")) << r.label;
	}
}

// A report that cannot be written does not take the card away: it is in
// place, and the run says so.
TEST_F(card_mode, a_report_that_cannot_be_written_leaves_the_card_in_place_and_says_so)
{
	put(one_save("NEW", 1), card_image::full_size, "new.gme");
	session s;
	s.args = {"-c", "c.mcr", "new.gme"};
	s.stdout_path = full_device();
	outcome o = run(s);
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.err, "sorvik: c.mcr is in place; its report could not be written: No space left on device\n");
	EXPECT_EQ(read_file(path("c.mcr")), card_of(one_save("NEW", 1)));
}

// A raw save is named from its file, less a last .srm, .sav, .raw or .bin;
// a name that is no console's says so.
TEST_F(card_mode, a_raw_saves_line_says_when_its_name_is_not_a_consoles)
{
	const std::string blocks = one_save("X", 1).save_file(1, 1).substr(54);
	put_bytes(blocks, "BASLUS-00958GS2-1.srm");
	put_bytes(blocks, "mygame.sav");
	outcome o = run({"-c", "n.mcr", "BASLUS-00958GS2-1.srm", "mygame.sav"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, placed_line("BASLUS-00958GS2-1.srm", 1, 1, "n.mcr", "1") +
				 "mygame.sav: save 1, 1 blocks: n.mcr blocks 2; named from its file name\n" +
				 summary("n.mcr", 2, 13));
	o = run({"-l", "n.mcr"});
	EXPECT_EQ(o.out.substr(0, 22), "1\t1\tBASLUS-00958GS2-1\t");
}

// The old card kept under a backup name, a hard link, as GNU cp and mv
// name backups; none for a card left unchanged or in a dry run.
TEST_F(card_mode, a_backup_keeps_the_old_card_as_another_name_of_it)
{
	const std::string card = card_of(base_card());
	const std::string edited = with_frame(card, 1, frame(0xA1, 0xFFFF, 8192, "ONE"));
	const std::string edit = "c.mcr: save 1, 1 blocks: marked deleted\n";
	const std::string after = summary("c.mcr", 1, 12);
	const struct {
		std::string label;
		std::vector<std::string> before; // backups already there
		std::vector<std::pair<std::string, std::string>> environment;
		std::vector<std::string> args;
		int status;
		std::string out, err, backup; // "" for none made
	} rows[] = {
		{"--backup=simple replaces an older one", {"c.mcr~"}, {}, {"--backup=simple"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr~\n" + after, "", "c.mcr~"},
		{"numbered takes the next number", {"c.mcr.~1~", "c.mcr.~9~"}, {}, {"--backup=numbered"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr.~10~\n" + after, "", "c.mcr.~10~"},
		{"existing with no numbered one is simple", {}, {}, {"-b"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr~\n" + after, "", "c.mcr~"},
		{"existing with a numbered one", {"c.mcr.~1~"}, {}, {"-b"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr.~2~\n" + after, "", "c.mcr.~2~"},
		{"-S alone, its suffix", {}, {}, {"-S", ".old"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr.old\n" + after, "", "c.mcr.old"},
		{"VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX", {}, {{"VERSION_CONTROL", "never"}, {"SIMPLE_BACKUP_SUFFIX", ".bak"}},
		 {"-b"}, 0, edit + "c.mcr: the old card kept as c.mcr.bak\n" + after, "", "c.mcr.bak"},
		{"none", {}, {}, {"--backup=none"}, 0, edit + after, "", ""},
		{"a dry run names it and makes none", {}, {}, {"-b", "-n"}, 0,
		 edit + "c.mcr: the old card kept as c.mcr~\n" + after, "", ""},
	};
	for (const auto &r : rows) {
		put_card("c.mcr", card);
		for (const std::string &b : r.before)
			put_card(b, "older");
		session s;
		s.args = {"-c", "c.mcr", "-x", "one"};
		s.args.insert(s.args.end(), r.args.begin(), r.args.end());
		s.environment = r.environment;
		struct stat old {};
		stat(path("c.mcr").c_str(), &old);
		outcome o = run(s);
		EXPECT_EQ(o.status, r.status) << r.label << o.err;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		std::set<std::string> left(r.before.begin(), r.before.end());
		left.insert("c.mcr");
		if (r.backup != "") {
			left.insert(r.backup);
			struct stat kept {};
			stat(path(r.backup).c_str(), &kept);
			EXPECT_EQ(kept.st_ino, old.st_ino) << r.label << ": the old card itself";
			EXPECT_EQ(read_file(path(r.backup)), card) << r.label;
		}
		EXPECT_EQ(written(), left) << r.label;
		for (const std::string &name : left)
			std::filesystem::remove(path(name));
	}

	// A card left unchanged makes no backup; one that cannot be made
	// refuses the run before the card is replaced.
	put_card("c.mcr", card);
	outcome o = run({"-c", "c.mcr", "-b", "-s", "one"});
	EXPECT_EQ(o.out, "c.mcr: unchanged, 2 saves, 11 blocks free\n");
	EXPECT_EQ(written(), std::set<std::string>({"c.mcr"}));
	std::filesystem::create_directory(path("c.mcr~"));
	std::filesystem::create_directory(path("c.mcr~/full"));
	o = run({"-c", "c.mcr", "--backup=simple", "-x", "one"});
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.out, "");
	// EISDIR, or EACCES where the confinement refuses first.
	EXPECT_EQ(o.err.rfind("sorvik: c.mcr: ", 0), 0u) << o.err;
	EXPECT_EQ(read_file(path("c.mcr")), card);
	EXPECT_EQ(written(), std::set<std::string>({"c.mcr", "c.mcr~"}));
}

// A folder that takes files but shows none cannot be locked: the card is
// built all the same, and edited, with the change check alone.
TEST_F(card_mode, a_card_is_built_and_edited_in_a_drop_box)
{
	put(base_card(), card_image::full_size, "a.gme");
	put(one_save("NEW", 1), card_image::full_size, "b.gme");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	std::filesystem::create_directory(path("box"));
	ASSERT_EQ(chmod(path("box").c_str(), 0333), 0);
	session s;
	s.unprivileged = true;
	s.args = {"-c", "box/c.mcr", "a.gme"};
	outcome o = run(s);
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, summary("box/c.mcr", 2, 11));
	s.args = {"-c", "box/c.mcr", "b.gme"};
	o = run(s);
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, placed_line("b.gme", 1, 1, "box/c.mcr", "7") + summary("box/c.mcr", 3, 10));
	ASSERT_EQ(chmod(path("box").c_str(), 0755), 0);
	EXPECT_EQ(std::filesystem::directory_iterator(path("box"))->path().filename(), "c.mcr");
}

// A control character in the card's name, a source's or a save's is
// shown as '?' wherever the run names it.
TEST_F(card_mode, names_in_lines_and_messages_are_shown_safely)
{
	put(one_save("ON\x1b" "E", 1), card_image::full_size, "a.gme");
	put(one_save("ON\x1b" "E", 1, 0x33), card_image::full_size, "b.gme");
	image deleted = one_save("ON\x1b" "E", 1, 0x44);
	deleted.state(1, 0xA1);
	put(deleted, card_image::full_size, "c\td.gme");
	image full;
	full.states("QRRRRRRRRRRRRRS").name(1, "FULL");
	put(full, card_image::full_size, "full.gme");
	put_bytes("taken", "tak\ten.mcr");
	const struct {
		std::string label;
		std::vector<std::string> args;
		int status;
		std::string out, err;
	} rows[] = {
		{"a name the card holds", {"-c", "new\tx.mcr", "a.gme", "b.gme"}, 1, "",
		 "sorvik: b.gme: save 1: new?x.mcr already holds a save named ON?E\n"},
		{"a name replaced", {"-c", "new\tx.mcr", "--replace", "a.gme", "b.gme"}, 0,
		 "b.gme: save 1, 1 blocks: new?x.mcr blocks 2, replaces ON?E\n" + summary("new?x.mcr", 1, 14), ""},
		{"a deleted save left deleted", {"-c", "new\tx.mcr", "--deleted", "a.gme", "c\td.gme"}, 0,
		 "c?d.gme: save 1, 1 blocks: left deleted; new?x.mcr holds a save named ON?E\n" + summary("new?x.mcr", 1, 14), ""},
		{"a save that does not fit", {"-c", "new.mcr", "full.gme", "b.gme"}, 1, "",
		 "sorvik: b.gme: save 1 (ON?E) needs 1 blocks; the card has 0 free\n"},
		{"an existing file", {"-c", "tak\ten.mcr", "a.gme"}, 1, "",
		 "sorvik: tak?en.mcr: not a memory card; nothing written\n"},
	};
	for (const auto &r : rows) {
		outcome o = run(r.args);
		EXPECT_EQ(o.status, r.status) << r.label;
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		std::filesystem::remove(path("new\tx.mcr"));
	}
}

// A card written on a file system with too little room, in a mount
// namespace of the run's own; what the run left there is copied out.
TEST_F(card_mode, a_full_file_system_or_a_size_limit_leaves_no_card_and_the_old_one_as_it_was)
{
	// Tried out first, since the system may not let this user create the namespaces.
	if (system("unshare -rm true 2>/dev/null") != 0)
		GTEST_SKIP() << "no mount namespace for a small tmpfs here";
	image card = two_saves_card();
	put_bytes(card_of(card), "card.mcr");
	put(one_save("NEW", 1), card_image::full_size, "other.gme");
	std::filesystem::create_directory(path("small"));
	// $0 the tmpfs's size, $1 whether the card is copied there first.
	const std::string script = "mount -t tmpfs -o size=$0 none small && if [ $1 = copy ]; then "
				   "cp card.mcr small/; fi && shift && \"$@\"; s=$?; ls -A small >left; "
				   "cp small/card.mcr after.mcr 2>/dev/null; exit $s";
	// A card takes 128k. 64k is too little for even one; 200k holds the old card but not a new one
	// beside it, so the write fails while the old card is still in place.
	const struct {
		std::string label, size, copy, source, target, left;
	} rows[] = {
		{"a new card", "64k", "no", "card.mcr", "small/new.mcr", ""},
		{"a card replaced", "200k", "copy", "small/card.mcr", "small/card.mcr", "card.mcr\n"},
	};
	for (const auto &r : rows) {
		session s;
		s.args = {"-c", r.target, r.source, "other.gme"};
		// sh -c takes the size as $0 and the copy flag as $1; after the shift, "$@" is the tool
		// with its arguments. The script keeps the tool's status in s, because ls and cp run
		// before it exits.
		s.wrapper = {"unshare", "-rm", "sh", "-c", script, r.size, r.copy};
		outcome o = run(s);
		EXPECT_EQ(o.status, 1) << r.label;
		EXPECT_EQ(o.err, reason(r.target, "No space left on device")) << r.label;
		EXPECT_EQ(o.out, "") << r.label;
		EXPECT_EQ(read_file(path("left")), r.left) << r.label;
		// The tmpfs goes away with its namespace, so the old card is compared through the copy
		// that the script made outside it.
		if (r.copy == "copy") {
			EXPECT_TRUE(same_bytes(read_file(path("after.mcr")), card_of(card))) << r.label;
		}
	}
	std::filesystem::remove_all(path("small"));
	std::filesystem::remove(path("left"));
	std::filesystem::remove(path("after.mcr"));

	session limited;
	limited.args = {"-c", "new.mcr", "card.mcr", "other.gme"};
	// Half of the card's 131072 bytes: the write has to fail with an error that the run can
	// report, instead of the signal for the size limit killing it.
	limited.file_size_limit = 65536;
	outcome o = run(limited);
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.err, reason("new.mcr", "File too large"));
	expect_files({}, {}, "ulimit -f");
}

// A signal delivered as the run enters each of its system calls in turn:
// the card is the old one or the new one, whole, and nothing else is left.
TEST_F(card_mode, a_signal_at_any_call_leaves_the_old_card_or_the_new_one_whole)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	image card = two_saves_card();
	image other = one_save("NEW", 1);
	put(other, card_image::full_size, "other.gme");
	const std::string old_card = card_of(card);
	// NEW is a single block and goes to block 5, the first free one, so it has the end mark as its
	// link and a size of 8192.
	std::string new_card = with_frame(old_card, 5, frame(0x51, 0xFFFF, 8192, "NEW"));
	new_card = with_block(new_card, 5, data_of(other, 1));
	for (bool in_place : {false, true}) {
		const std::string label = in_place ? "in place" : "a new card";
		const std::string target = in_place ? "card.mcr" : "new.mcr";
		session s;
		s.args = {"-c", target, "card.mcr", "other.gme"};
		put_card("card.mcr", old_card);
		// A run without a signal, to learn how many calls there are to interrupt.
		trace t = run_traced(s);
		int calls = static_cast<int>(t.lines.size());
		// With an empty trace the loop below would check nothing and the test would still pass.
		ASSERT_GT(calls, 10) << label;
		for (int k = 1; k <= calls; k++) {
			// The run before may have finished and replaced the card, or left new.mcr, which would
			// now be refused as existing. Both are put back to the start.
			put_card("card.mcr", old_card);
			std::filesystem::remove(path("new.mcr"));
			s.wrapper = strace({"-e", "inject=all:signal=SIGTERM:when=" + std::to_string(k)});
			outcome o = run(s);
			const std::string at = label + ", at call " + std::to_string(k);
			// The run either dies of the signal, which gives 128 + 15 = 143, or comes to its
			// normal end.
			EXPECT_TRUE(o.status == 128 + SIGTERM || o.status == 0) << at << ": " << o.status << o.err;
			std::string left = read_file(path(target));
			// For a new card, no file at all is the state before the run, so it counts as the old
			// card in the check that follows.
			if (!in_place && !file_exists(path(target)))
				left = old_card;
			EXPECT_TRUE(left == old_card || left == new_card) << at;
			std::set<std::string> expected = {"card.mcr"};
			if (!in_place && file_exists(path(target)))
				expected.insert("new.mcr");
			// new.mcr is expected just when it was found; a temporary file under another name
			// fails here.
			EXPECT_EQ(written(), expected) << at;
		}
	}
}

// The saves of a random card, packed into a fresh card: the new card's
// walk finds the same saves with the same bytes.
TEST_F(card_mode, a_random_card_packed_into_a_fresh_one_gives_the_same_saves)
{
	// A fixed seed, so that a round that fails can be run again with the same card.
	std::mt19937 random(22);
	for (int round = 0; round < 20; round++) {
		image card;
		std::vector<size_t> blocks;
		for (size_t b = 1; b <= 15; b++)
			blocks.push_back(b);
		// The saves are cut from a shuffled list, so their chains jump back and forth over the
		// card.
		std::shuffle(blocks.begin(), blocks.end(), random);
		size_t at = 0;
		for (int n = 0; at < blocks.size(); n++) {
			size_t count = std::uniform_int_distribution<size_t>(1, 4)(random);
			// The last save takes what is left: with 14 blocks used, a count of 3 becomes 1.
			count = std::min(count, blocks.size() - at);
			std::vector<size_t> save(blocks.begin() + at, blocks.begin() + at + count);
			// Moved on before the blocks may be left free, so that no later save gets them.
			at += count;
			if (random() % 4 == 0)
				continue; // left free
			card.chain(save).name(save[0], "BXRAND-" + std::to_string(n));
			// About one save in five is deleted by adding 0x50 to each of its states, such as 0x52
			// to 0xA2. Neither the packing nor -d is given --deleted, so these saves should be
			// missing from both folders.
			if (random() % 5 == 0)
				for (size_t b : save)
					card.state(b, card.bytes[card_image::frame_at(b)] + 0x50); // deleted
		}
		const std::string label = "round " + std::to_string(round);
		put(card, card_image::full_size, "random.gme");
		outcome o = run({"-c", "packed.mcr", "--fresh", "random.gme"});
		ASSERT_EQ(o.status, 0) << label << o.err;
		run({"-d", "from", "random.gme"});
		run({"-d", "to", "packed.mcr"});
		// Compares file names and contents. The blocks have moved, so the folders agree just when
		// each chain was rebuilt in its order.
		EXPECT_EQ(folder_files(path("to")), folder_files(path("from"))) << label;
		std::filesystem::remove_all(path("from"));
		std::filesystem::remove_all(path("to"));
		std::filesystem::remove(path("packed.mcr"));
	}
}

} // namespace

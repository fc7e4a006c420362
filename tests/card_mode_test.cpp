// The card mode: cards built from the saves of other cards, their bytes
// checked against layouts worked out here, every refusal leaving the
// folder as it was.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "card_test.h"
#include "psv_signature.h"

using card_image::image;
using card_image::wrapping;

namespace {

constexpr size_t card_size = card_image::block_size * 16;
constexpr size_t frame_size = 128;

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
	frame.resize(frame_size, '\0');
	unsigned char sum = 0;
	for (size_t i = 0; i < frame_size - 1; i++)
		sum ^= static_cast<unsigned char>(frame[i]);
	frame[frame_size - 1] = static_cast<char>(sum);
	return frame;
}

std::string le16(unsigned v) { return bytes_of({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A save block's frame: the state, for a first block the size, the link
// and the name field, zeros elsewhere.
std::string frame(int state, unsigned link, unsigned size = 0, const std::string &name = "")
{
	std::string f = bytes_of({state, 0, 0, 0}) + le32(size) + le16(link) + name;
	f.resize(10 + 54, '\0');
	return sealed(f);
}

// A blank card's directory block, byte by byte.
std::string fresh_directory()
{
	std::string mark = sealed("MC");
	EXPECT_EQ(static_cast<unsigned char>(mark[127]), 0x0E);
	std::string block = mark;
	for (int b = 1; b <= 15; b++)
		block += frame(0xA0, 0xFFFF);
	for (int i = 0; i < 20; i++)
		block += sealed(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}));
	block += std::string(27 * frame_size, '\0');
	return block + mark;
}

std::string data_of(const image &card, size_t block)
{
	return std::string(reinterpret_cast<const char *>(&card.bytes[card_image::data_at(block)]),
			   card_image::block_size);
}

std::string card_of(const image &card) { return card.wrapped(wrapping::raw); }

// The card's directory block replaced by this one, or one frame of it.
std::string with_frame(std::string card, size_t block, const std::string &f)
{
	return card.replace(frame_size * block, frame_size, f);
}

std::string with_block(std::string card, size_t block, const std::string &data)
{
	return card.replace(card_image::block_size * block, card_image::block_size, data);
}

// The card reader's header for a card, worked out from its directory and
// descriptions by the first blocks.
std::string dex_header(const std::string &card, const std::map<size_t, std::string> &descriptions)
{
	std::string h(3904, '\0');
	h.replace(0, 11, "123-456-STD");
	h[18] = h[20] = 1;
	h[21] = 'M';
	for (size_t i = 0; i < 15; i++) {
		h[22 + i] = card[frame_size * (i + 1)];
		h[38 + i] = card[frame_size * (i + 1) + 8];
	}
	for (const auto &[block, text] : descriptions)
		h.replace(64 + 256 * (block - 1), text.size(), text);
	return h;
}

std::string placed_line(const std::string &source, int number, size_t blocks, const std::string &card,
			const std::string &where)
{
	return source + ": save " + std::to_string(number) + ", " + std::to_string(blocks) + " blocks: " + card +
	       " blocks " + where + "\n";
}

std::string summary(const std::string &card, int saves, int free)
{
	return card + ": " + std::to_string(saves) + " saves, " + std::to_string(free) + " blocks free\n";
}

// Save ONE at block 1, save TWO over blocks 2 to 4, and a whole deleted
// save THREE over blocks 5 and 6.
image base_card()
{
	image card = two_saves_card();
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
	for (size_t b = 1; b <= blocks; b++)
		card.bytes[card_image::data_at(b)] = static_cast<unsigned char>(fill + b);
	return card;
}

// Equal, or where they first differ: a card's bytes are too many to show.
testing::AssertionResult same_bytes(const std::string &got, const std::string &expected)
{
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
	card = with_frame(card, 1, frame(0x51, 0xFFFF, 8192, first.save_file(1, 1).substr(0, 54)));
	card = with_frame(card, 2, frame(0x51, 2, 3 * 8192, first.save_file(2, 1).substr(0, 54)));
	card = with_frame(card, 3, frame(0x52, 3));
	card = with_frame(card, 4, frame(0x53, 0xFFFF));
	for (size_t b = 1; b <= 4; b++)
		card = with_block(card, b, data_of(first, b));
	return card;
}

class card_mode : public card_test {
protected:
	// The run left exactly this card beside the files kept.
	void expect_card(const std::string &name, const std::string &bytes, std::set<std::string> kept,
			 const std::string &label) const
	{
		EXPECT_TRUE(same_bytes(read_file(path(name)), bytes)) << label;
		kept.insert(name);
		EXPECT_EQ(written(), kept) << label;
	}

	// A card the run may replace: not one of the images checked as
	// unchanged at the end.
	void put_card(const std::string &name, const std::string &bytes, mode_t mode = 0644)
	{
		card_image::write_file(path(name), bytes);
		chmod(path(name).c_str(), mode);
	}
};

TEST_F(card_mode, a_fresh_card_holds_the_saves_in_the_lowest_blocks_with_a_header_worked_out_by_hand)
{
	image first = two_saves_card();
	image second = one_save("ANOTHER", 2);
	put(first, card_image::full_size, "a.gme");
	put(second, card_image::full_size, "b.gme");

	outcome o = run({"-c", "new.gme", "--fresh", "a.gme", "b.gme"});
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
		EXPECT_EQ(o.out, placed_line(args[2], 1, 1, "new.mcr", "1") + placed_line(args[3], 1, 3, "new.mcr", "2,3,4") +
					 summary("new.mcr", 2, 11))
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
	outcome o = run({"-c", "new.VMP", "card.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	std::string header = bytes_of({0x00, 0x50, 0x4D, 0x56, 0x80, 0, 0, 0, 0, 0, 0, 0});
	for (int i = 0; i < 20; i++)
		header += static_cast<char>(i);
	header += std::string(128 - header.size(), '\0');
	std::string file = header + card_of(card);
	file.replace(0x20, 20, psv::signature_of(file, 0x0C, 0x20));
	expect_card("new.VMP", file, {}, "vmp");

	o = run({"-c", "back.mcr", "new.VMP"});
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(same_bytes(read_file(path("back.mcr")), card_of(card)));
	file[128 + 5 * card_image::block_size] ^= 1;
	put_bytes(file, "edited.vmp");
	o = run({"-l", "edited.vmp"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "sorvik: edited.vmp: its signature does not match; read all the same\n");
}

TEST_F(card_mode, a_conversion_keeps_every_byte_of_the_card_in_each_kind)
{
	image card = base_card();
	// An emulator's header with bytes of its own past the magic.
	std::string vgs_header = card.header(wrapping::vgs);
	vgs_header[8] = 0x11;
	vgs_header[63] = 0x22;
	std::string whole = card_of(card);
	std::string cut = whole.substr(0, 5 * card_image::block_size + 100);
	std::string cut_padded = cut + std::string(card_size - cut.size(), '\0');
	std::map<size_t, std::string> texts = {{1, "FIRST"}, {2, "SECOND"}, {5, "THIRD"}};
	// The header that card managers write: the magic, then 1 at bytes 4,
	// 8 and 12 and 2 at byte 17.
	std::string managers_vgs = "VgsM" + bytes_of({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2});
	managers_vgs += std::string(64 - managers_vgs.size(), '\0');
	const struct {
		std::string label, source_bytes, target, expected;
	} rows[] = {
		{"card reader's to raw", card.wrapped(wrapping::dex), "new.mcr", whole},
		{"card reader's to itself", card.wrapped(wrapping::dex), "new.gme", dex_header(whole, texts) + whole},
		{"raw to card reader's", whole, "new.GME", dex_header(whole, {}) + whole},
		{"raw to VGS", whole, "new.vgs", managers_vgs + whole},
		{"VGS to VGS keeps its header", vgs_header + whole, "new.mem", vgs_header + whole},
		{"VGS to raw", vgs_header + whole, "new.srm", whole},
		{"emulator's 128-byte header to raw", card.wrapped(wrapping::vmp), "new.mcd", whole},
		{"a cut card, zeros past its end", cut, "new.bin", cut_padded},
		{"card reader's to a PS3's virtual card", card.wrapped(wrapping::dex), "new.vm1", whole},
		{"raw to .VMC", whole, "new.VMC", whole},
		{"a card behind a PSV header to .mci", card.wrapped(wrapping::psv_card), "new.mci", whole},
	};
	for (const auto &r : rows) {
		std::string source = put_bytes(r.source_bytes, "source");
		outcome o = run({"-c", r.target, source});
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		EXPECT_EQ(o.out, summary(r.target, 2, 11)) << r.label;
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
	struct stat before;
	ASSERT_EQ(stat(path("card.mcr").c_str(), &before), 0);

	// Named by another path, the card is still the source it is.
	outcome o = run({"-c", "./card.mcr", "card.mcr", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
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

TEST_F(card_mode, left_out_saves_are_freed_and_deleted_ones_made_live_where_they_lie)
{
	image card = base_card();
	put(card, card_image::full_size, "card.gme");
	std::string base = card_of(card);
	auto set_state = [&](std::string c, size_t block, int state, bool unlink) {
		std::string f = c.substr(frame_size * block, frame_size);
		f[0] = static_cast<char>(state);
		if (unlink)
			f.replace(8, 2, "\xFF\xFF");
		return with_frame(c, block, sealed(f.substr(0, 127)));
	};
	std::string freed = base;
	for (size_t b : {2, 3, 4})
		freed = set_state(freed, b, 0xA0, true);
	std::string live = set_state(set_state(base, 5, 0x51, false), 6, 0x53, false);
	const struct {
		std::string label;
		std::vector<std::string> args;
		std::string out, card;
	} rows[] = {
		{"-x", {"-x", "tw"}, "card.gme: save 2, 3 blocks: left out of new.mcr\n" + summary("new.mcr", 1, 14),
		 freed},
		{"--exclude, and one that matches nothing",
		 {"--exclude=TWO", "-x", "NOTHING"},
		 "card.gme: save 2, 3 blocks: left out of new.mcr\n" + summary("new.mcr", 1, 14),
		 freed},
		{"--deleted -s", {"--deleted", "-s", "three"}, placed_line("card.gme", 3, 2, "new.mcr", "5,6") +
		 summary("new.mcr", 3, 9), live},
		{"-s alone frees nothing", {"-s", "ONE"}, summary("new.mcr", 2, 11), base},
	};
	for (const auto &r : rows) {
		std::vector<std::string> args = {"-c", "new.mcr", "card.gme"};
		args.insert(args.end(), r.args.begin(), r.args.end());
		outcome o = run(args);
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		EXPECT_EQ(o.out, r.out) << r.label;
		expect_card("new.mcr", r.card, {}, r.label);
		std::filesystem::remove(path("new.mcr"));
	}

	// The listing and the folder mode leave out the same saves.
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

	outcome o = run({"-c", "new.mcr", "--replace", "card.gme", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "other.gme: save 1, 1 blocks: already on new.mcr\n"
			 "other.gme: save 2, 2 blocks: new.mcr blocks 2,3, replaces TWO\n" +
				 summary("new.mcr", 2, 12));
	std::string expected = card_of(card);
	expected = with_frame(expected, 2, frame(0x51, 2, 2 * 8192, "TWO"));
	expected = with_frame(expected, 3, frame(0x53, 0xFFFF));
	std::string four = expected.substr(frame_size * 4, frame_size);
	four[0] = static_cast<char>(0xA0);
	expected = with_frame(expected, 4, sealed(four.substr(0, 127)));
	expected = with_block(with_block(expected, 2, data_of(other, 2)), 3, data_of(other, 3));
	expect_card("new.mcr", expected, {}, "replaced");
	std::filesystem::remove(path("new.mcr"));

	// A deleted save of the base made live, then replaced by a save that
	// takes lower blocks: only the save now on the card is looked for.
	put(base_card(), card_image::full_size, "base.gme");
	put(one_save("THREE", 2), card_image::full_size, "three.gme");
	o = run({"-c", "new.mcr", "--replace", "-x", "TWO", "--deleted", "-s", "THREE", "base.gme", "three.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, "base.gme: save 2, 3 blocks: left out of new.mcr\n" + placed_line("base.gme", 3, 2, "new.mcr", "5,6") +
				 "three.gme: save 1, 2 blocks: new.mcr blocks 2,3, replaces THREE\n" + summary("new.mcr", 2, 12));
	o = run({"-l", "new.mcr"});
	EXPECT_EQ(o.out, "1\t1\tONE\t\t\n2\t2\tTHREE\t\t\n");
}

TEST_F(card_mode, a_save_takes_free_blocks_first_and_a_whole_deleted_saves_blocks_last)
{
	// 1 live | 2 free | 3 4 a whole deleted save | 5 a deleted block of
	// no whole save | 6 free | 7 to 15 one live save.
	image card;
	card.chain({1}).name(1, "LIVE");
	card.chain({3, 4}).state(3, 0xA1).state(4, 0xA3).name(3, "GONE");
	card.state(5, 0xA2);
	card.chain({7, 8, 9, 10, 11, 12, 13, 14, 15}).name(7, "BIG");
	put(card, card_image::full_size, "card.gme");
	image other = one_save("FOUR", 4);
	put(other, card_image::full_size, "other.gme");

	outcome o = run({"-c", "new.mcr", "card.gme", "other.gme"});
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, placed_line("other.gme", 1, 4, "new.mcr", "2,6,5,3") + summary("new.mcr", 3, 1));
	std::string expected = card_of(card);
	expected = with_frame(expected, 2, frame(0x51, 5, 4 * 8192, "FOUR"));
	expected = with_frame(expected, 6, frame(0x52, 4));
	expected = with_frame(expected, 5, frame(0x52, 2));
	expected = with_frame(expected, 3, frame(0x53, 0xFFFF));
	size_t order[] = {2, 6, 5, 3};
	for (size_t i = 0; i < 4; i++)
		expected = with_block(expected, order[i], data_of(other, i + 1));
	expect_card("new.mcr", expected, {}, "fragmented");

	// The card's walk finds the save there, its blocks in that order.
	o = run({"-d", "out", "-f", "raw", "-s", "FOUR", "new.mcr"});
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
	const std::string usage_out = cp437_banner() + usage;
	const struct {
		std::string label;
		std::vector<std::string> args;
		std::string out, err;
	} rows[] = {
		{"an existing file", {"-c", "taken.mcr", "card.gme"}, "", reason("taken.mcr", "File exists")},
		{"a symbolic link", {"-c", "link.mcr", "card.gme"}, "",
		 "sorvik: link.mcr: a symbolic link; name the card itself\n"},
		{"an unknown kind", {"-c", "new.txt", "card.gme"}, usage_out,
		 "sorvik: new.txt: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n"},
		{"a .psv, which no card is written as", {"-c", "new.psv", "card.gme"}, usage_out,
		 "sorvik: new.psv: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n"},
		{"no extension", {"-c", "new", "card.gme"}, usage_out,
		 "sorvik: new: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n"},
		{"no source", {"-c", "new.mcr"}, usage_out, "sorvik: no image given\n"},
		{"--replace without -c", {"--replace", "-l", "card.gme"}, usage_out, "sorvik: --replace goes only with -c\n"},
		{"-c beside -d", {"-c", "new.mcr", "-d", "out", "card.gme"}, usage_out,
		 "sorvik: -c and -d do not go together\n"},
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
		 "b.gme: save 1, 1 blocks: new?x.mcr blocks 1, replaces ON?E\n" + summary("new?x.mcr", 1, 14), ""},
		{"a deleted save left deleted", {"-c", "new\tx.mcr", "--deleted", "a.gme", "c\td.gme"}, 0,
		 "c?d.gme: save 1, 1 blocks: left deleted; new?x.mcr holds a save named ON?E\n" + summary("new?x.mcr", 1, 14), ""},
		{"a save that does not fit", {"-c", "new.mcr", "full.gme", "b.gme"}, 1, "",
		 "sorvik: b.gme: save 1 (ON?E) needs 1 blocks; the card has 0 free\n"},
		{"an existing file", {"-c", "tak\ten.mcr", "a.gme"}, 1, "", reason("tak?en.mcr", "File exists")},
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
	const struct {
		std::string label, size, copy, source, target, left;
	} rows[] = {
		{"a new card", "64k", "no", "card.mcr", "small/new.mcr", ""},
		{"a card replaced", "200k", "copy", "small/card.mcr", "small/card.mcr", "card.mcr\n"},
	};
	for (const auto &r : rows) {
		session s;
		s.args = {"-c", r.target, r.source, "other.gme"};
		s.wrapper = {"unshare", "-rm", "sh", "-c", script, r.size, r.copy};
		outcome o = run(s);
		EXPECT_EQ(o.status, 1) << r.label;
		EXPECT_EQ(o.err, reason(r.target, "No space left on device")) << r.label;
		EXPECT_EQ(o.out, "") << r.label;
		EXPECT_EQ(read_file(path("left")), r.left) << r.label;
		if (r.copy == "copy") {
			EXPECT_TRUE(same_bytes(read_file(path("after.mcr")), card_of(card))) << r.label;
		}
	}
	std::filesystem::remove_all(path("small"));
	std::filesystem::remove(path("left"));
	std::filesystem::remove(path("after.mcr"));

	session limited;
	limited.args = {"-c", "new.mcr", "card.mcr", "other.gme"};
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
	std::string new_card = with_frame(old_card, 5, frame(0x51, 0xFFFF, 8192, "NEW"));
	new_card = with_block(new_card, 5, data_of(other, 1));
	for (bool in_place : {false, true}) {
		const std::string label = in_place ? "in place" : "a new card";
		const std::string target = in_place ? "card.mcr" : "new.mcr";
		session s;
		s.args = {"-c", target, "card.mcr", "other.gme"};
		put_card("card.mcr", old_card);
		trace t = run_traced(s);
		int calls = static_cast<int>(t.lines.size());
		ASSERT_GT(calls, 10) << label;
		for (int k = 1; k <= calls; k++) {
			put_card("card.mcr", old_card);
			std::filesystem::remove(path("new.mcr"));
			s.wrapper = strace({"-e", "inject=all:signal=SIGTERM:when=" + std::to_string(k)});
			outcome o = run(s);
			const std::string at = label + ", at call " + std::to_string(k);
			EXPECT_TRUE(o.status == 128 + SIGTERM || o.status == 0) << at << ": " << o.status << o.err;
			std::string left = read_file(path(target));
			if (!in_place && !file_exists(path(target)))
				left = old_card;
			EXPECT_TRUE(left == old_card || left == new_card) << at;
			std::set<std::string> expected = {"card.mcr"};
			if (!in_place && file_exists(path(target)))
				expected.insert("new.mcr");
			EXPECT_EQ(written(), expected) << at;
		}
	}
}

// The saves of a random card, packed into a fresh card: the new card's
// walk finds the same saves with the same bytes.
TEST_F(card_mode, a_random_card_packed_into_a_fresh_one_gives_the_same_saves)
{
	std::mt19937 random(22);
	for (int round = 0; round < 20; round++) {
		image card;
		std::vector<size_t> blocks;
		for (size_t b = 1; b <= 15; b++)
			blocks.push_back(b);
		std::shuffle(blocks.begin(), blocks.end(), random);
		size_t at = 0;
		for (int n = 0; at < blocks.size(); n++) {
			size_t count = std::uniform_int_distribution<size_t>(1, 4)(random);
			count = std::min(count, blocks.size() - at);
			std::vector<size_t> save(blocks.begin() + at, blocks.begin() + at + count);
			at += count;
			if (random() % 4 == 0)
				continue; // left free
			card.chain(save).name(save[0], "BXRAND-" + std::to_string(n));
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
		EXPECT_EQ(folder_files(path("to")), folder_files(path("from"))) << label;
		std::filesystem::remove_all(path("from"));
		std::filesystem::remove_all(path("to"));
		std::filesystem::remove(path("packed.mcr"));
	}
}

} // namespace

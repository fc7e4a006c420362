// Single-save files as sources: each form told by its bytes and size,
// whatever its extension, in the listing, the folder mode and the
// dialogue; the files refused, those read all the same, and files of no
// form.
#include "card_test.h"
#include "psv_signature.h"

using card_image::image;

namespace {

using card_layout::block_size;
using card_layout::frame_length;
using card_layout::name_length;

const std::string save_name = "BXSRC-00101THREE";
const std::string title = "HARBOUR LIGHTS";
// Spread over the card, so that a source holds its blocks in link order.
const std::vector<size_t> save_blocks = {4, 2, 9};

image the_card()
{
	image card;
	card.chain(save_blocks).name(4, save_name).title(4, card_image::full_width(title));
	return card;
}

std::string blocks_of(const image &card) { return card.save_file(save_blocks).substr(name_length); }
std::string name_field_of(const image &card) { return card.save_file(save_blocks).substr(0, name_length); }

void put_le(std::string &bytes, size_t at, uint32_t value)
{
	for (size_t i = 0; i < 4; i++)
		bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The frame of a save at block 1: state, size, link, name, checksum.
std::string mcs_of(const image &card)
{
	std::string frame(frame_length, '\0');
	frame[0] = static_cast<char>(card_layout::first);
	put_le(frame, card_layout::frame_size, static_cast<uint32_t>(block_size * save_blocks.size()));
	frame[card_layout::frame_link] = 1; // to block 2
	frame.replace(card_layout::frame_name, name_length, name_field_of(card));
	char sum = 0;
	for (size_t i = 0; i + 1 < frame_length; i++)
		sum ^= frame[i];
	frame[frame_length - 1] = sum;
	return frame + blocks_of(card);
}

std::string psv_of(const image &card)
{
	std::string header(psv::header_length, '\0');
	header.replace(0, 4, std::string("\0VSP", 4));
	for (size_t i = 0; i < 20; i++)
		header[psv::seed_at + i] = static_cast<char>(0xF0 - i); // a seed of another tool's
	put_le(header, 0x38, 0x14);
	put_le(header, 0x3C, 1);
	put_le(header, 0x40, static_cast<uint32_t>(block_size * save_blocks.size()));
	put_le(header, 0x44, 0x84);
	header.replace(0x64, 20, save_name + std::string(20 - save_name.size(), '\0'));
	return psv::signed_file(header + blocks_of(card));
}

std::string listed(const std::string &file, const std::string &name = save_name)
{
	return file + "\t1\t3\t" + name + "\t" + title + "\t\n";
}

class save_sources : public card_test {
protected:
	// Each form under a name that suits another, and the raw save under
	// its own name; in the order written.
	std::vector<std::string> put_every_form(const image &card)
	{
		return {put_bytes(mcs_of(card), "mcs-save.psx"), put_bytes(card.save_file(save_blocks), "psx-save.mcs"),
			put_bytes(blocks_of(card), save_name), put_bytes(psv_of(card), "psv-save.bin")};
	}
};

} // namespace

TEST_F(save_sources, every_form_is_read_by_every_mode_whatever_its_extension)
{
	image card = the_card();
	std::vector<std::string> files = put_every_form(card);

	outcome l = run(folder_run({"-l", files[0], files[1], files[2], files[3]}));
	EXPECT_EQ(l.out, listed(files[0]) + listed(files[1]) + listed(files[2]) + listed(files[3]));
	EXPECT_EQ(l.err, "");
	EXPECT_EQ(l.status, 0);

	// Every source gives the card's own save: the files after the first
	// find theirs unchanged.
	outcome d = run(folder_run({"-d", "out", files[0], files[1], files[2], files[3]}));
	std::string out;
	for (size_t i = 0; i < files.size(); i++)
		out += files[i] + ": save 1, 3 blocks: " + (i > 0 ? "unchanged " : "") + "out/" + save_name + ".psx\n";
	EXPECT_EQ(d.out, out);
	EXPECT_EQ(d.status, 0);
	EXPECT_EQ(folder_files(path("out")),
		  (std::map<std::string, std::string>{{save_name + ".psx", card.save_file(save_blocks)}}));

	for (const std::string &file : files) {
		outcome asked = run({"-f", "mcs", file}, {"again.mcs\n"});
		EXPECT_EQ(asked.out, cp437_banner() + report(1, 3, "", save_name, title) + prompt(1) + done) << file;
		EXPECT_EQ(asked.status, 0) << file;
		EXPECT_EQ(read_file(path("again.mcs")), mcs_of(card)) << file;
	}
}

// A raw save's name is its file's name less a last extension that other
// tools put on it, its first 20 bytes; a raw card is a card even cut
// short to a save's size.
TEST_F(save_sources, a_raw_save_is_named_by_its_file_and_a_raw_card_stays_a_card)
{
	image card = the_card();
	const struct {
		std::string file, name;
	} rows[] = {
		{"BASLUS-00958GS2-1.srm", "BASLUS-00958GS2-1"},
		{"BESLES-01370GAME.SAV", "BESLES-01370GAME"},
		{"BXSRC-00101.bin", "BXSRC-00101"},
		{"BXSRC-00101.Raw", "BXSRC-00101"},
		{"BXSRC-00101.SRM.bin", "BXSRC-00101.SRM"}, // one extension only
		{"BISLPSP01770.TOP.A", "BISLPSP01770.TOP.A"},
		{"BXSRC-00101.srm.txt", "BXSRC-00101.srm.txt"},
		{"BXSRC-00101THREE", "BXSRC-00101THREE"}, // as -d -f raw names it
		{"BXSRC-00101THREE-RENAMED", "BXSRC-00101THREE-REN"},
		{"BXSRC-00101THREE-RENAMED.srm", "BXSRC-00101THREE-REN"},
		{".srm", ".srm"}, // a leading dot begins no extension
	};
	std::vector<std::string> args = {"-l"};
	std::string listing;
	for (const auto &r : rows) {
		args.push_back(put_bytes(blocks_of(card), r.file));
		listing += listed(args.back(), r.name);
	}
	std::string cut_card = put_bytes(card.wrapped(card_image::wrapping::raw).substr(0, 3 * block_size), "cut.mcr");
	args.push_back(cut_card);

	outcome o = run(folder_run(args));
	// The cut card holds the save's frame, not its first block.
	EXPECT_EQ(o.out, listing + cut_card + "\t1\t3\t" + save_name + "\t\t\n");
	EXPECT_EQ(o.err, "sorvik: " + cut_card + ": " + cut_in_save(1));
	EXPECT_EQ(o.status, 1);
}

TEST_F(save_sources, a_file_refused_says_why_and_one_read_all_the_same_says_what_is_wrong)
{
	image card = the_card();
	std::string psv = psv_of(card), mcs = mcs_of(card);
	std::string ps2 = psv, short_size = psv, resigned = psv, long_frame = mcs, bad_sum = mcs;
	ps2[0x38] = 0x0D;
	ps2 = psv::signed_file(ps2);
	put_le(short_size, 0x40, 2 * block_size);
	short_size = psv::signed_file(short_size);
	resigned[0x84] ^= 1; // the save edited elsewhere
	put_le(long_frame, card_layout::frame_size, 4 * block_size);
	long_frame[frame_length - 1] ^= 4 * block_size >> 16 ^ 3 * block_size >> 16;
	bad_sum[frame_length - 1] ^= 0x20;
	std::string not_first = mcs;
	not_first[0] = static_cast<char>(card_layout::free_block);
	struct row {
		std::string label, bytes, err;
		bool read;
	};
	const row rows[] = {
		{"a PS2 psv", ps2, "a PS2 save, not a PS1 one\n", false},
		{"a psv whose size is not the file's", short_size,
		 "its header says 16384 bytes from byte 132; the file holds 24708\n", false},
		{"a psv cut inside its header", psv.substr(0, 0x40), "the file ends inside its header\n", false},
		{"an mcs whose frame says another size", long_frame,
		 "its frame says 32768 bytes; the file holds 3 blocks\n", false},
		{"a psv signed for other bytes", resigned, "its signature does not match; read all the same\n", true},
		{"an mcs whose checksum is wrong", bad_sum, "its frame's checksum does not hold; read all the same\n", true},
		{"an mcs's size with no first block", not_first, no_form, false},
		{"a save's size and a byte more", blocks_of(card) + "x", no_form, false},
	};
	for (const row &r : rows) {
		std::string file = put_bytes(r.bytes, "source");
		outcome o = run(folder_run({"-l", file}));
		EXPECT_EQ(o.out, r.read ? "1\t3\t" + save_name + "\t" + title + "\t\n" : "") << r.label;
		EXPECT_EQ(o.err, "sorvik: source: " + r.err) << r.label;
		EXPECT_EQ(o.status, r.read ? 0 : 1) << r.label;

		// The dialogue tells the file's fault on standard error too, but
		// keeps its own message for a file of no form.
		outcome asked = run({file}, {"out.psx\n"});
		bool no_form_at_all = r.err == no_form;
		EXPECT_EQ(asked.err, no_form_at_all ? "" : "sorvik: source: " + r.err) << r.label;
		EXPECT_EQ(asked.out, cp437_banner() + (no_form_at_all ? not_an_image
						     : r.read      ? report(1, 3, "", save_name, title) + prompt(1) + done
								   : ""))
		    << r.label;
		EXPECT_EQ(asked.status, r.read ? 0 : 1) << r.label;
		std::filesystem::remove(path("out.psx"));
	}
}

// No byte of a raw save is required: one that begins as a card's header
// does, but holds no card behind it, is a save all the same.
TEST_F(save_sources, a_raw_save_that_begins_as_a_card_header_is_still_a_save)
{
	image card = the_card();
	std::string vgs_start = blocks_of(card), zeroed = blocks_of(card);
	vgs_start.replace(0, 4, "VgsM");
	zeroed.replace(0, 68, 68, '\0'); // the card reader's signature zeroed, and the title
	std::string first = put_bytes(vgs_start, "BXSRC-VGS"), second = put_bytes(zeroed, "BXSRC-ZERO");

	outcome o = run(folder_run({"-l", first, second}));
	EXPECT_EQ(o.out, listed(first, "BXSRC-VGS") + second + "\t1\t3\tBXSRC-ZERO\t\t\n");
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
}

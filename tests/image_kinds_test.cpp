// The same card in every wrapping the tool reads and files that only look
// like one, end to end; and every image cut short, in one table.
#include "card_test.h"
#include "mcx_file.h"
#include "psv_signature.h"

using card_image::image;
using card_image::wrapping;

namespace {

struct save {
	std::vector<size_t> blocks;
	std::string description;
	std::string name;
};

// Saves in a row and one spread around another, then free blocks.
const std::vector<save> saves = {
	{{1}, "ORCHARD KEEPER  Day 12", "BXKIND-00101ORCHARD"},
	{{2, 3, 4}, "TIDEWATER RALLY  Cup 3", "BXKIND-00202TIDEWATR"},
	{{5, 7}, "STARGLASS ODYSSEY  Chapter 4", "BXKIND-00303STRGLASS"},
	{{6}, "", "BXKIND-00404NOTES"},
};
constexpr size_t last_block_in_use = 7;

image the_card()
{
	image card;
	for (const save &s : saves)
		card.chain(s.blocks).description(s.blocks[0], s.description).name(s.blocks[0], s.name);
	return card;
}

// The dialogue of the first count saves, with or without descriptions.
std::string dialogue(size_t count, bool descriptions)
{
	std::string text;
	for (size_t i = 0; i < count; i++) {
		int number = static_cast<int>(i + 1);
		text += report(number, saves[i].blocks.size(), descriptions ? saves[i].description : "",
			       saves[i].name) +
			prompt(number);
	}
	return text;
}

// The card reader's image with only its signature zeroed keeps its
// descriptions.
std::string zeroed_signature(const image &card)
{
	std::string bytes = card.wrapped(wrapping::dex);
	bytes.replace(0, 11, 11, '\0');
	return bytes;
}

std::vector<std::string> replies()
{
	std::vector<std::string> r;
	for (size_t i = 1; i <= saves.size(); i++)
		r.push_back("save" + std::to_string(i) + ".psx\n");
	return r;
}

class kinds : public card_test {};
class cuts : public card_test {};

} // namespace

TEST_F(kinds, any_byte_may_follow_the_signature)
{
	for (unsigned char eleventh : {0x00, 0x20, 0xff}) {
		image card;
		card.bytes[card_layout::signature_length] = eleventh;
		outcome o = run({put(card)});
		EXPECT_EQ(o.out, cp437_banner() + no_saves + done);
		EXPECT_EQ(o.status, 0);
	}
}

static std::string signed_vmp(std::string file)
{
	constexpr size_t seed_at = 0x0C, signature_at = 0x20;
	for (size_t i = 0; i < 20; i++)
		file[seed_at + i] = static_cast<char>(i);
	return file.replace(signature_at, 20, psv::signature_of(file, seed_at, signature_at));
}

TEST_F(kinds, every_wrapping_of_a_card_gives_the_same_saves)
{
	const image card = the_card();
	struct {
		std::string label;
		std::string bytes;
		bool descriptions;
	} cases[] = {
		{"card reader's image", card.wrapped(wrapping::dex), true},
		{"header zeroed", card.wrapped(wrapping::zeroed_header), false},
		{"signature alone zeroed", zeroed_signature(card), true},
		{"raw card", card.wrapped(wrapping::raw), false},
		{"64-byte emulator header", card.wrapped(wrapping::vgs), false},
		// Signed, as a .vmp card must be to be read without a note.
		{"128-byte emulator header", signed_vmp(card.wrapped(wrapping::vmp)), false},
		{"256-byte header that begins PSV", card.wrapped(wrapping::psv_card), false},
		{"the Vita's encrypted card", mcx::file_of(card.wrapped(wrapping::raw)), false},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		outcome o = run({put_bytes(c.bytes, "card" + std::to_string(i))}, replies());
		EXPECT_EQ(o.out, cp437_banner() + dialogue(saves.size(), c.descriptions) + done) << c.label;
		EXPECT_EQ(o.err, "") << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		for (size_t k = 0; k < saves.size(); k++) {
			std::string file = "save" + std::to_string(k + 1) + ".psx";
			EXPECT_EQ(read_file(path(file)), card.save_file(saves[k].blocks)) << c.label << ": " << file;
			std::filesystem::remove(path(file));
		}
	}
}

// Files that look like an image but are none.
TEST_F(kinds, look_alikes_are_refused)
{
	const image card = the_card();
	auto unmarked = [&](wrapping w) {
		std::string bytes = card.wrapped(w);
		bytes[card.header(w).size()] = '\0';
		return bytes;
	};
	std::string other_header = card.wrapped(wrapping::dex);
	other_header.replace(0, 11, "123-456-STX");
	std::string vsp_header = card.wrapped(wrapping::psv_card);
	vsp_header.replace(0, 4, std::string("\0VSP", 4));
	std::string unmarked_mcx = mcx::plain_of(card.wrapped(wrapping::raw));
	unmarked_mcx[mcx::header_length + 1] = 'D';
	std::string partly_zeroed = card.wrapped(wrapping::dex);
	partly_zeroed.replace(0, 2, 2, '\0');
	struct {
		std::string label;
		std::string bytes;
	} cases[] = {
		{"zeroed header, unmarked card", unmarked(wrapping::zeroed_header)},
		{"marked card behind another header", other_header},
		{"signature zeroed but its first two bytes", partly_zeroed},
		{"64-byte header, unmarked card", unmarked(wrapping::vgs)},
		{"128-byte header, unmarked card", unmarked(wrapping::vmp)},
		{"256-byte PSV header, unmarked card", unmarked(wrapping::psv_card)},
		{"an MCX card's length, its decryption unmarked", mcx::encrypted(unmarked_mcx)},
		{"an MCX card's length, not encrypted", mcx::plain_of(card.wrapped(wrapping::raw))},
		// A PS3's single save begins "\0VSP": no card's header.
		{"a card behind a 256-byte header that begins \\0VSP", vsp_header},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		outcome o = run({put_bytes(c.bytes, "card" + std::to_string(i))}, replies());
		EXPECT_EQ(o.out, cp437_banner() + not_an_image) << c.label;
		EXPECT_EQ(o.status, 1) << c.label;
		EXPECT_TRUE(written().empty()) << c.label;
	}
}

// The card cut at each place that matters, in the card reader's image
// (which has descriptions) and behind the other kinds' headers: inside the
// signature, the header and the directory, at and inside a save's blocks,
// inside the later block of a save spread around another, and right after
// the blocks in use, as some sites serve images. The saves before the cut
// are written; the one it falls in is reported and not written.
TEST_F(cuts, an_image_cut_short_ends_where_it_is_cut)
{
	using card_image::data_at;
	using card_image::description_at;
	using card_image::directory_end;
	using card_image::frame_at;
	using card_image::name_at;
	const image card = the_card();
	const size_t block = card_image::block_size;
	// The dialogue up to save k, which the image ends inside.
	auto ends_in = [](size_t k, bool descriptions) {
		const save &s = saves[k - 1];
		return dialogue(k - 1, descriptions) +
		       report(static_cast<int>(k), s.blocks.size(), descriptions ? s.description : "", s.name) +
		       cut_in_save(static_cast<int>(k));
	};
	const std::string dex_done = dialogue(saves.size(), true) + done;
	struct {
		std::string label;
		wrapping kind;
		size_t size;       // the image's bytes that are left
		std::string out;   // after the banner
		size_t written;    // the saves written, from the first
	} cases[] = {
		{"in the signature", wrapping::dex, 7, not_an_image, 0},
		{"one byte short of the signature", wrapping::dex, 10, not_an_image, 0},
		{"after the signature", wrapping::dex, 11, directory_cut, 0},
		{"before the state copy", wrapping::dex, 22, directory_cut, 0},
		{"in the state copy", wrapping::dex, 23, directory_cut, 0},
		{"after the state copy", wrapping::dex, 37, directory_cut, 0},
		{"in a description", wrapping::dex, description_at(1) + 11, directory_cut, 0},
		{"before a name field", wrapping::dex, name_at(1), directory_cut, 0},
		{"in a name field", wrapping::dex, name_at(1) + 6, directory_cut, 0},
		{"in a frame", wrapping::dex, frame_at(3) + 5, directory_cut, 0},
		{"one byte short of the directory", wrapping::dex, directory_end - 1, directory_cut, 0},
		{"at the directory's end", wrapping::dex, directory_end, ends_in(1, true), 0},
		{"before the first save's block", wrapping::dex, data_at(1), ends_in(1, true), 0},
		{"one byte short of the first save's block", wrapping::dex, data_at(2) - 1, ends_in(1, true), 0},
		{"before save 2", wrapping::dex, data_at(2), ends_in(2, true), 1},
		{"inside save 2", wrapping::dex, data_at(3) + 100, ends_in(2, true), 1},
		{"one byte short of save 2", wrapping::dex, data_at(5) - 1, ends_in(2, true), 1},
		{"inside the later block of a spread save", wrapping::dex, data_at(7) + 100, ends_in(3, true), 2},
		{"after the blocks in use", wrapping::dex, data_at(last_block_in_use + 1), dex_done, 4},
		{"raw: the mark alone", wrapping::raw, 2, directory_cut, 0},
		{"raw: in the directory", wrapping::raw, 1000, directory_cut, 0},
		{"raw: in a spread save", wrapping::raw, block * 7 - 1, ends_in(3, false), 2},
		{"raw: after the blocks in use", wrapping::raw, block * (last_block_in_use + 1),
		 dialogue(saves.size(), false) + done, 4},
		{"64-byte header: in the directory", wrapping::vgs, card_layout::vgs_header + 2047, directory_cut, 0},
		{"256-byte PSV header: in the directory", wrapping::psv_card, card_layout::psv_card_header + 2047,
		 directory_cut, 0},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		std::string bytes = card.wrapped(c.kind).substr(0, c.size);
		outcome o = run({put_bytes(bytes, "card" + std::to_string(i))}, replies());
		EXPECT_EQ(o.out, cp437_banner() + c.out) << c.label;
		EXPECT_EQ(o.err, "") << c.label;
		EXPECT_EQ(o.status, c.written == saves.size() ? 0 : 1) << c.label;
		std::set<std::string> files;
		for (size_t k = 1; k <= c.written; k++) {
			std::string file = "save" + std::to_string(k) + ".psx";
			files.insert(file);
			EXPECT_EQ(read_file(path(file)), card.save_file(saves[k - 1].blocks)) << c.label << ": " << file;
		}
		EXPECT_EQ(written(), files) << c.label;
		for (const std::string &f : files)
			std::filesystem::remove(path(f));
	}
}

// The same card in every wrapping the tool reads, files that only look
// like one, and wrapped cards cut short, end to end.
#include "card_test.h"

using card_image::image;
using card_image::wrapping;

namespace {

const std::string not_an_image = "Error. File is not a Dex Drive file.\n";
const std::string directory_cut = "Error. Source file ends inside the card's directory.\n";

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

} // namespace

TEST_F(card_test, every_wrapping_of_a_card_gives_the_same_saves)
{
	const image card = the_card();
	const size_t in_use = card_image::block_size * (last_block_in_use + 1);
	struct {
		std::string label;
		std::string bytes;
		bool descriptions;
	} cases[] = {
		{"card reader's image", card.wrapped(wrapping::dex), true},
		{"cut after the blocks in use", card.wrapped(wrapping::dex, in_use), true},
		{"header zeroed", card.wrapped(wrapping::zeroed_header), false},
		{"signature alone zeroed", zeroed_signature(card), true},
		{"raw card", card.wrapped(wrapping::raw), false},
		{"raw card cut after the blocks in use", card.wrapped(wrapping::raw, in_use), false},
		{"64-byte emulator header", card.wrapped(wrapping::vgs), false},
		{"128-byte emulator header", card.wrapped(wrapping::vmp), false},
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

// Files that look like an image but are none, and wrapped cards cut
// short: each ends as a cut card reader's image does.
TEST_F(card_test, look_alikes_are_refused_and_cut_cards_end_early)
{
	const image card = the_card();
	auto unmarked = [&](wrapping w) {
		std::string bytes = card.wrapped(w);
		bytes[card.header(w).size()] = '\0';
		return bytes;
	};
	std::string other_header = card.wrapped(wrapping::dex);
	other_header.replace(0, 11, "123-456-STX");
	std::string partly_zeroed = card.wrapped(wrapping::dex);
	partly_zeroed.replace(0, 2, 2, '\0');
	const std::string cut_in_save_3 =
	    dialogue(2, false) + report(3, 2, "", saves[2].name) + "Error. Source file ends inside save 3.\n";
	struct {
		std::string label;
		std::string bytes;
		std::string out; // after the banner
		size_t files;    // the saves written, from the first
	} cases[] = {
		{"zeroed header, unmarked card", unmarked(wrapping::zeroed_header), not_an_image, 0},
		{"marked card behind another header", other_header, not_an_image, 0},
		{"signature zeroed but its first two bytes", partly_zeroed, not_an_image, 0},
		{"64-byte header, unmarked card", unmarked(wrapping::vgs), not_an_image, 0},
		{"128-byte header, unmarked card", unmarked(wrapping::vmp), not_an_image, 0},
		{"raw card cut in its directory", card.wrapped(wrapping::raw, 1000), directory_cut, 0},
		{"the mark alone", "MC", directory_cut, 0},
		{"64-byte header cut in the directory", card.wrapped(wrapping::vgs, 2047), directory_cut, 0},
		{"raw card cut in a spread save", card.wrapped(wrapping::raw, card_image::block_size * 7 - 1),
		 cut_in_save_3, 2},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		outcome o = run({put_bytes(c.bytes, "card" + std::to_string(i))}, replies());
		EXPECT_EQ(o.out, cp437_banner() + c.out) << c.label;
		EXPECT_EQ(o.status, 1) << c.label;
		std::set<std::string> files;
		for (size_t k = 1; k <= c.files; k++)
			files.insert("save" + std::to_string(k) + ".psx");
		EXPECT_EQ(written(), files) << c.label;
		for (const std::string &f : files)
			std::filesystem::remove(path(f));
	}
}

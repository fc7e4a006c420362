// Writes the fuzz target's seed cards into a directory: saves in a row,
// saves spread over holes and linked backwards, damaged links, links left
// unset, and images cut inside the directory and inside a spread save;
// cards in each wrapping the tool reads, files that only look like one,
// and raw cards cut in their directory. Every block begins as a real
// save's first block does, with a title and mostly an icon, so whichever
// block a mutation makes a first one shows them. Same bytes on every run.
//
//   make_corpus tests/fuzz/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "card_image.h"

using card_image::block_size;
using card_image::full_width;
using card_image::image;
using card_image::wrapping;

namespace {

// Shift-JIS as the console writes titles.
const std::string ideographic_space = "\x81\x40";
const std::string open_bracket = "\x81\x6D", close_bracket = "\x81\x6E";
const std::string slash = "\x81\x5E", colon = "\x81\x46";
const std::string save_data = "\x83\x5A\x81\x5B\x83\x75\x83\x66\x81\x5B\x83\x5E"; // katakana
const std::string adventure_book = "\x96\x60\x8C\xAF\x82\xCC\x8F\x91";           // kanji and kana
const std::string stage = "\x83\x58\x83\x65\x81\x5B\x83\x57";                    // katakana
const std::string half_width_save = "\xBE\xB0\xCC\xDE";                                // half-width katakana
constexpr size_t title_field = 64;

std::string two_digits(size_t n)
{
	return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// Titles as games write them: a slot and a play time in full-width
// forms, kana and kanji, half-width katakana among ASCII, and one that
// fills its whole field with ideographic spaces, leaving no zero byte.
std::string title_of(size_t b)
{
	switch (b % 5) {
	case 0:
		return full_width("SORVIK QUEST") + open_bracket + full_width(two_digits(b)) + close_bracket + slash +
		       full_width(two_digits(b * 7)) + colon + full_width(two_digits(b * 13 % 60));
	case 1:
		return adventure_book + ideographic_space + full_width(std::to_string(b));
	case 2:
		return save_data + ideographic_space + full_width("LV" + std::to_string(10 + b));
	case 3:
		return half_width_save + " Slot " + std::to_string(b);
	default: {
		std::string title = stage + full_width(two_digits(b));
		while (title.size() < title_field)
			title += ideographic_space;
		return title;
	}
	}
}

// Descriptions as the card reader's software wrote them, in ASCII,
// Windows-1252 and Shift-JIS, and as a later editor did, in UTF-8 of
// two, three and four bytes a character.
std::string description_of(size_t b)
{
	switch (b % 4) {
	case 0:
		return "Fuzz seed block " + std::to_string(b);
	case 1:
		return "Caf\xE9 r\xE9sum\xE9 " + std::to_string(b);
	case 2:
		return adventure_book + " " + std::to_string(b);
	default:
		return "Caf\xC3\xA9 \xE5\x86\x92\xE9\x99\xBA \xF0\x9F\x8E\xAE " + std::to_string(b);
	}
}

// A round icon with a rim, lit from the upper left, in one hue a block;
// outside the rim, transparent.
struct seed_icon {
	uint16_t palette[16];
	unsigned char pixels[128];
};

// Channels of 5 bits, brighter ones held at the brightest.
uint16_t rgb15(unsigned red, unsigned green, unsigned blue)
{
	constexpr unsigned brightest = 31;
	return static_cast<uint16_t>(std::min(red, brightest) | std::min(green, brightest) << 5 |
				     std::min(blue, brightest) << 10);
}

seed_icon icon_of(size_t b)
{
	seed_icon icon = {};
	const unsigned hue[3] = {static_cast<unsigned>(b * 7 % 32), static_cast<unsigned>(b * 13 % 32),
				 static_cast<unsigned>(b * 19 % 32)};
	icon.palette[1] = 0x8000; // opaque black
	for (unsigned i = 2; i < 16; i++)
		icon.palette[i] = rgb15(hue[0] * i / 15 + i, hue[1] * i / 15 + i, hue[2] * i / 15 + i);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++) {
			int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
			int shade = d > 225 ? 0 : d > 169 ? 1 : 15 - (dx + dy + 30) * 13 / 60;
			icon.pixels[y * 8 + x / 2] |= static_cast<unsigned char>(shade << (x % 2 * 4));
		}
	return icon;
}

// Icons of one, two and three frames, and every fourth block none.
image named(const image &card)
{
	image named = card;
	for (size_t b = 1; b <= card_image::blocks; b++) {
		named.name(b, "BXSLUS-" + std::to_string(10000 + 101 * b) + "SAVE" + std::to_string(b) + "GAME")
		    .description(b, description_of(b))
		    .title(b, title_of(b));
		if (b % 4 != 0) {
			seed_icon icon = icon_of(b);
			named.icon(b, static_cast<unsigned char>(0x11 + b % 3), icon.palette, icon.pixels);
		}
	}
	return named;
}

// Saves of one game whose name fields differ only past the 20 bytes that
// name their files, a save that is a copy of the first one, byte for
// byte, and one whose name field holds what no file name may.
image clashing()
{
	image card;
	card.chain({1}).chain({2}).chain({3, 4}).chain({5}).chain({6});
	card = named(card);
	card.name(2, "BXSLUS-10101SAVE1GAME-B").name(3, "BXSLUS-10101SAVE1GAME-C");
	std::copy_n(&card.bytes[card_image::data_at(1)], block_size, &card.bytes[card_image::data_at(5)]);
	std::copy_n(&card.bytes[card_image::name_at(1)], card_image::name_length, &card.bytes[card_image::name_at(5)]);
	return card.name(6, ".BX/SLUS:10606*\xE9?");
}

// The card in this wrapping with its mark cleared.
std::string unmarked(const image &card, wrapping w)
{
	std::string bytes = card.wrapped(w);
	bytes[card.header(w).size()] = '\0';
	return bytes;
}

void write(const std::string &path, const std::string &bytes)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		throw std::runtime_error("cannot write " + path);
	bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	if (std::fclose(f) != 0 || !written)
		throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_corpus <directory>\n");
		return 1;
	}
	const std::string dir = argv[1];
	image spread;
	spread.chain({1}).chain({2, 4}).chain({3}).chain({9, 5}).chain({6, 7, 8, 10, 11, 12});
	image damaged;
	damaged.chain({1, 5}).chain({2, 6}).link(2, 4).chain({3, 4}).chain({7, 8, 9}).link(8, 7);
	damaged.chain({10, 11}).save_size(10, 3 * 8192).chain({12}).link(12, 11);
	image unlinked;
	unlinked.states("QQRSQRRQS");
	for (size_t b = 1; b <= card_image::blocks; b++)
		unlinked.link(b, 0).save_size(b, 0).header_state(b, 0);
	image mixed;
	mixed.chain({1}).chain({2, 3, 4}).chain({5, 7}).chain({6}).chain({8, 9}).state(8, 0xA1).state(9, 0xA3);
	mixed.chain({10, 11}).state(12, 0x52).state(13, 0x53);
	image cut;
	cut.chain({1}).chain({2, 5}).chain({3, 4});
	image packed;
	packed.states("Q" + std::string(13, 'R') + "S");
	// A marked card behind a header that is neither signed nor zeroed.
	std::string other_header = named(spread).wrapped(wrapping::dex);
	other_header.replace(0, 11, "123-456-STX");
	// Sizes count from the card's start.
	const struct {
		const char *file;
		std::string bytes;
	} seeds[] = {
		{"empty-card.gme", image().wrapped(wrapping::dex)},
		{"one-save.gme", named(image().chain({1})).wrapped(wrapping::dex, block_size * 2)},
		{"long-save.gme", named(packed).wrapped(wrapping::dex)},
		{"mixed-saves.gme", named(mixed).wrapped(wrapping::dex, block_size * 12)},
		{"spread-saves.gme", named(spread).wrapped(wrapping::dex)},
		{"damaged-links.gme", named(damaged).wrapped(wrapping::dex)},
		{"unlinked-card.gme", named(unlinked).wrapped(wrapping::dex)},
		{"cut-directory.gme", named(image().states("QRS")).wrapped(wrapping::dex, card_image::frame_length * 3 + 5)},
		{"cut-in-save.gme", named(cut).wrapped(wrapping::dex, block_size * 5 + 100)},
		{"zeroed-header.gme", named(mixed).wrapped(wrapping::zeroed_header, block_size * 12)},
		{"raw-card.mcr", named(spread).wrapped(wrapping::raw)},
		{"vgs-card.vgs", named(damaged).wrapped(wrapping::vgs)},
		{"vmp-card.vmp", named(cut).wrapped(wrapping::vmp, block_size * 5 + 100)},
		{"zeroed-header-unmarked.gme", unmarked(named(mixed), wrapping::zeroed_header)},
		{"other-header.gme", other_header},
		{"vgs-unmarked.vgs", unmarked(named(spread), wrapping::vgs)},
		{"vmp-unmarked.vmp", unmarked(named(spread), wrapping::vmp)},
		{"raw-cut-directory.mcr", named(spread).wrapped(wrapping::raw, card_image::frame_length * 7 + 3)},
		{"mark-alone.mcr", "MC"},
		{"clashing-names.gme", clashing().wrapped(wrapping::dex)},
	};
	try {
		for (const auto &seed : seeds)
			write(dir + "/" + seed.file, seed.bytes);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_corpus: %s\n", e.what());
		return 1;
	}
	return 0;
}

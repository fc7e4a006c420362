// Writes the fuzz target's seed cards into a directory: saves in a row,
// saves spread over holes and linked backwards, damaged links, links left
// unset, and images cut inside the directory and inside a spread save;
// cards in each wrapping the tool reads, files that only look like one,
// and raw cards cut in their directory. Same bytes on every run.
//
//   make_corpus tests/fuzz/corpus
#include <cstdio>
#include <stdexcept>
#include <string>

#include "card_image.h"

using card_image::block_size;
using card_image::image;
using card_image::wrapping;

namespace {

image named(const image &card)
{
	image named = card;
	for (size_t b = 1; b <= card_image::blocks; b++)
		named.name(b, "BXFUZZ-" + std::to_string(100 * b + b) + "SAVE")
		    .description(b, "Fuzz seed block " + std::to_string(b));
	return named;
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

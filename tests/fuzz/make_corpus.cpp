// Writes the fuzz target's seed cards into a directory: saves in a row,
// saves spread over holes and linked backwards, damaged links, links left
// unset, and images cut inside the directory and inside a spread save.
// Same bytes on every run.
//
//   make_corpus tests/fuzz/corpus
#include <cstdio>
#include <string>

#include "card_image.h"

using card_image::image;

namespace {

image named(const image &card)
{
	image named = card;
	for (size_t b = 1; b <= card_image::blocks; b++)
		named.name(b, "BXFUZZ-" + std::to_string(100 * b + b) + "SAVE")
		    .description(b, "Fuzz seed block " + std::to_string(b));
	return named;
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
	const struct {
		const char *file;
		image card;
		size_t size;
	} seeds[] = {
		{"empty-card.gme", image(), card_image::full_size},
		{"one-save.gme", named(image().chain({1})), card_image::data_at(2)},
		{"long-save.gme", named(packed), card_image::full_size},
		{"mixed-saves.gme", named(mixed), card_image::data_at(12)},
		{"spread-saves.gme", named(spread), card_image::full_size},
		{"damaged-links.gme", named(damaged), card_image::full_size},
		{"unlinked-card.gme", named(unlinked), card_image::full_size},
		{"cut-directory.gme", named(image().states("QRS")), card_image::frame_at(3) + 5},
		{"cut-in-save.gme", named(cut), card_image::data_at(5) + 100},
	};
	try {
		for (const auto &seed : seeds)
			seed.card.write(dir + "/" + seed.file, seed.size);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_corpus: %s\n", e.what());
		return 1;
	}
	return 0;
}

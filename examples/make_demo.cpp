// Writes the demo card: invented saves of one and of many blocks, one of
// them spread over two holes, and a deleted save; as the card reader's
// image and, when asked, as the raw card. Same bytes on every run.
//
//   make_demo examples/demo.gme [examples/demo.mcr]
#include <cstdio>

#include "card_image.h"

int main(int argc, char **argv)
{
	if (argc != 2 && argc != 3) {
		std::fprintf(stderr, "usage: make_demo <image> [<raw card>]\n");
		return 1;
	}
	card_image::image card;
	// blocks: 1 | 2 3 4 | 5 . 7 | 6 | 8 9 deleted | 10.. free. The save
	// at 5 and 7 was written into the holes that two deleted saves left
	// around block 6.
	card.chain({1}).chain({2, 3, 4}).chain({5, 7}).chain({6});
	card.chain({8, 9}).state(8, 0xA1).state(9, 0xA3);
	card.description(1, "ORCHARD KEEPER  Day 12  Plums 38")
	    .name(1, "BXDEMO-00101ORCHARD");
	card.description(2, "TIDEWATER RALLY  Cup 3  Track 7  Best lap 1:04.2")
	    .name(2, "BXDEMO-00202TIDEWATR");
	card.description(5, "STARGLASS ODYSSEY  Chapter 4  12:40")
	    .name(5, "BXDEMO-00404STRGLASS");
	card.name(6, "BXDEMO-00505NOTES");
	card.description(8, "LANTERN MAZE  Floor 9")
	    .name(8, "BXDEMO-00303LANTERN");
	try {
		card.write(argv[1]);
		if (argc == 3)
			card_image::write_file(argv[2], card.wrapped(card_image::wrapping::raw));
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_demo: %s\n", e.what());
		return 1;
	}
	return 0;
}

// Writes the demo card: invented saves of one and of many blocks, a
// deleted save and a free block between saves. Same bytes on every run.
//
//   make_demo examples/demo.gme
#include <cstdio>

#include "card_image.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_demo <image>\n");
		return 1;
	}
	card_image::image card;
	// blocks: 1 | 2 3 4 | 5 6 deleted | 7 free | 8 9 | 10 | 11.. free
	card.states("QQRSDDFQSQ").state(6, 0xA3);
	card.description(1, "ORCHARD KEEPER  Day 12  Plums 38")
	    .name(1, "BXDEMO-00101ORCHARD");
	card.description(2, "TIDEWATER RALLY  Cup 3  Track 7  Best lap 1:04.2")
	    .name(2, "BXDEMO-00202TIDEWATR");
	card.description(5, "LANTERN MAZE  Floor 9")
	    .name(5, "BXDEMO-00303LANTERN");
	card.description(8, "STARGLASS ODYSSEY  Chapter 4  12:40")
	    .name(8, "BXDEMO-00404STRGLASS");
	card.name(10, "BXDEMO-00505NOTES");
	try {
		card.write(argv[1]);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_demo: %s\n", e.what());
		return 1;
	}
	return 0;
}

// Writes the demo card: invented saves of one and of many blocks, one of
// them spread over two holes, and a deleted save; as the card reader's
// image and, when asked, as the raw card. Same bytes on every run.
//
//   make_demo examples/demo.gme [examples/demo.mcr]
#include <cstdio>
#include <cstdlib>

#include "card_image.h"

// An icon in shades of one colour (15-bit, blue high), from transparent
// at 0: a ring, a disc, stripes or a diamond.
struct demo_icon {
	uint16_t palette[16];
	unsigned char pixels[128];
};

static int shade(int kind, int x, int y)
{
	int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
	int taxi = std::abs(dx) + std::abs(dy);

	switch (kind) {
	case 0: return d > 100 && d < 200 ? 15 : d <= 100 ? 6 : 0;
	case 1: return d < 225 ? 15 - d / 16 : 0;
	case 2: return (x + y) % 4 < 2 ? 15 : 8;
	default: return taxi < 16 ? 15 - taxi / 2 : 0;
	}
}

static demo_icon icon_of(int kind, uint16_t colour)
{
	demo_icon icon = {};
	for (int i = 1; i < 16; i++)
		icon.palette[i] = static_cast<uint16_t>((colour & 0x1F) * i / 15 | ((colour >> 5 & 0x1F) * i / 15) << 5 |
							((colour >> 10 & 0x1F) * i / 15) << 10);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			icon.pixels[y * 8 + x / 2] |= static_cast<unsigned char>(shade(kind, x, y) << (x % 2 * 4));
	return icon;
}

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
	// Each save's own title and icon, in its first block.
	const struct {
		size_t block;
		const char *title;
		size_t blocks;
		int kind;          // of icon, or -1 for none
		uint16_t colour;
	} heads[] = {
		{1, "ORCHARD KEEPER 12", 1, 0, 0x03E0},
		{2, "TIDEWATER RALLY CUP3", 3, 1, 0x7C00},
		{5, "STARGLASS 4 12:40", 2, 2, 0x7FE0},
		{6, "NOTES", 1, -1, 0},
		{8, "LANTERN MAZE F9", 2, 3, 0x001F},
	};
	for (const auto &h : heads) {
		card.title(h.block, card_image::full_width(h.title));
		if (h.kind >= 0) {
			demo_icon icon = icon_of(h.kind, h.colour);
			card.icon(h.block, 0x11, icon.palette, icon.pixels);
		}
		card.bytes[card_image::data_at(h.block) + 3] = static_cast<unsigned char>(h.blocks);
	}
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

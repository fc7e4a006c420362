// A card whose texts try to be markup, for the page's tests in a parser
// and a browser: a title that would run a script, a name field of every
// character that needs escaping in an attribute, and an icon of every
// palette entry.
#include <cstdio>

#include "card_image.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_page_card CARD\n");
		return 2;
	}
	uint16_t palette[16] = {0};
	unsigned char pixels[128];
	for (int i = 1; i < 16; i++)
		palette[i] = static_cast<uint16_t>((i * 2) | (31 - i * 2) << 5 | (i % 4 * 8) << 10);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x += 2)
			pixels[y * 8 + x / 2] = static_cast<unsigned char>((x + y) % 16 | ((x + 1 + y) % 16) << 4);
	card_image::image card;
	card.states("QF")
		.name(1, "BAXXXX-00000\"'&<")
		.icon(1, 0x11, palette, pixels)
		.title(1, "<img src=x onerror=alert(1)>");
	card.write(argv[1]);
	return 0;
}

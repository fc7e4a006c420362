// A save's icon drawn on the terminal in half blocks: each cell shows
// two pixels, one above the other, so the 16 by 16 icon takes 8 lines of
// 16 cells.
#ifndef SORVIK_ICON_H
#define SORVIK_ICON_H

#include <stdint.h>

constexpr int icon_side = 16;
constexpr int icon_lines = icon_side / 2;

struct icon {
	// As the card holds it: bits 0-4 red, 5-9 green, 10-14 blue; the
	// entry 0x0000 is transparent.
	uint16_t palette[16];
	// 16 rows of 8 bytes, two pixels a byte, the low nibble the left one.
	unsigned char pixels[icon_side * icon_side / 2];
};

// The palette entry whose 16 bits are all zero shows what lies behind.
constexpr uint16_t transparent_entry = 0x0000;

// An entry's colour, each 5-bit channel widened to 8 bits: the terminal,
// the picture files and the JSON palette all take it from here.
struct icon_colour {
	unsigned char red, green, blue;
};

icon_colour colour_of_entry(uint16_t entry);

// The palette index of a pixel of a frame laid out as icon::pixels.
inline int icon_pixel(const unsigned char *frame, int row, int column)
{
	unsigned char pair = frame[row * icon_side / 2 + column / 2];

	return column % 2 == 0 ? pair & 0x0f : pair >> 4;
}

enum class colour_depth { cube_256, true_colour };

// Whether icons are shown at all: standard output is a terminal, the
// locale's character set is UTF-8 (after the caller's setlocale), TERM is
// set, not empty and not "dumb", and NO_COLOR is unset or empty.
bool icons_shown();

// 24-bit colour where COLORTERM is "truecolor" or "24bit", else the
// 256-colour palette's cube and grey ramp.
colour_depth icon_depth();

// Line 0 to 7 of the icon (pixel rows 2 * line and 2 * line + 1) as 16
// cells, from the attributes the terminal starts the line with, which
// must be its defaults: an opaque upper pixel is the foreground of U+2580
// '▀', an opaque lower one its background; under a transparent upper
// pixel, U+2584 '▄' in the lower one's colour; two transparent pixels, a
// space; transparent pixels keep the terminal's own background. The
// attributes are reset at the end (SGR 0), and no line feed is written.
void show_icon_line(const icon &picture, int line, colour_depth depth);

// The icon's width in spaces, for a save without an icon.
void show_no_icon_line();

#endif

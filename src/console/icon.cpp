// A save's icon in half-block cells. Each cell is one escape sequence at
// most, written only where a colour changes from the cell before it, so
// that an icon costs little more than its 128 characters.
#include <langinfo.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/stdout.h"
#include "console/icon.h"

constexpr int channel_bits = 5;
constexpr int channel_mask = (1 << channel_bits) - 1;

// The 256-colour palette past its 16 themed colours: a 6x6x6 cube, then
// a ramp of 24 greys.
constexpr int cube_levels[] = {0, 95, 135, 175, 215, 255};
constexpr int cube_side = 6;
constexpr int cube_first = 16;
constexpr int grey_first = 232;
constexpr int greys = 24;
constexpr int grey_darkest = 8;
constexpr int grey_step = 10;

// SGR parameters; the one after each sets the terminal's own colour.
constexpr int foreground_sgr = 38;
constexpr int background_sgr = 48;
constexpr int own_colour_sgr_offset = 1;

// What a cell's foreground or background is told: an RGB triple in 24
// bits or a palette index, by the depth; or the terminal's own colour,
// which shows through a transparent pixel.
constexpr int own_colour = -1;

struct rgb {
	int red, green, blue;
};

struct pen {
	int foreground, background;
};

constexpr pen own_pen = {own_colour, own_colour};

// 5 bits spread over 8: the top bits repeated below, so that 31 reaches
// 255.
static unsigned char channel(uint16_t entry, int which)
{
	int value = entry >> (channel_bits * which) & channel_mask;

	return static_cast<unsigned char>(value << 3 | value >> 2);
}

icon_colour colour_of_entry(uint16_t entry)
{
	return {channel(entry, 0), channel(entry, 1), channel(entry, 2)};
}

static int square(int x)
{
	return x * x;
}

static int distance(rgb a, rgb b)
{
	return square(a.red - b.red) + square(a.green - b.green) + square(a.blue - b.blue);
}

// The distance adds up over the channels, so the nearest colour of the
// cube is the nearest level on each; the lower level on a tie.
static int nearest_level(int value)
{
	int best = 0;

	for (int i = 1; i < cube_side; i++)
		if (square(value - cube_levels[i]) < square(value - cube_levels[best]))
			best = i;
	return best;
}

// The nearest colour of the cube and the grey ramp; the cube on a tie.
static int palette_index(rgb colour)
{
	int red = nearest_level(colour.red);
	int green = nearest_level(colour.green);
	int blue = nearest_level(colour.blue);
	int best = cube_first + (red * cube_side + green) * cube_side + blue;
	int best_distance = distance(colour, {cube_levels[red], cube_levels[green], cube_levels[blue]});

	for (int k = 0; k < greys; k++) {
		int level = grey_darkest + grey_step * k;
		int d = distance(colour, {level, level, level});
		if (d < best_distance) {
			best = grey_first + k;
			best_distance = d;
		}
	}
	return best;
}

static int colour_of(uint16_t entry, colour_depth depth)
{
	if (entry == transparent_entry)
		return own_colour;
	icon_colour widened = colour_of_entry(entry);
	rgb colour = {widened.red, widened.green, widened.blue};
	if (depth == colour_depth::cube_256)
		return palette_index(colour);
	return colour.red << 16 | colour.green << 8 | colour.blue;
}

static void say_colour(int sgr, int colour, colour_depth depth)
{
	if (colour == own_colour)
		say("%d", sgr + own_colour_sgr_offset);
	else if (depth == colour_depth::true_colour)
		say("%d;2;%d;%d;%d", sgr, colour >> 16, colour >> 8 & 0xff, colour & 0xff);
	else
		say("%d;5;%d", sgr, colour);
}

// One escape sequence for what changes, none when nothing does.
static void change_pen(pen &now, pen wanted, colour_depth depth)
{
	bool foreground = wanted.foreground != now.foreground;
	bool background = wanted.background != now.background;

	if (!foreground && !background)
		return;
	say("\x1b[");
	if (foreground)
		say_colour(foreground_sgr, wanted.foreground, depth);
	if (foreground && background)
		say(";");
	if (background)
		say_colour(background_sgr, wanted.background, depth);
	say("m");
	now = wanted;
}

// A space shows no foreground, so it keeps the one it finds.
static void show_cell(pen &now, int upper, int lower, colour_depth depth)
{
	if (upper == own_colour && lower == own_colour) {
		change_pen(now, {now.foreground, own_colour}, depth);
		say(" ");
	} else if (upper == own_colour) {
		change_pen(now, {lower, own_colour}, depth);
		say("\u2584");
	} else {
		change_pen(now, {upper, lower}, depth);
		say("\u2580");
	}
}

void show_icon_line(const icon &picture, int line, colour_depth depth)
{
	pen now = own_pen;

	for (int column = 0; column < icon_side; column++) {
		int upper = colour_of(picture.palette[icon_pixel(picture.pixels, 2 * line, column)], depth);
		int lower = colour_of(picture.palette[icon_pixel(picture.pixels, 2 * line + 1, column)], depth);
		show_cell(now, upper, lower, depth);
	}
	say("\x1b[0m");
}

void show_no_icon_line()
{
	say("%*s", icon_side, "");
}

static bool set(const char *value)
{
	return value != nullptr && value[0] != '\0';
}

static bool is(const char *value, const char *expected)
{
	return value != nullptr && strcmp(value, expected) == 0;
}

bool icons_shown()
{
	const char *term = getenv("TERM");

	return isatty(STDOUT_FILENO) && is(nl_langinfo(CODESET), "UTF-8") && set(term) &&
	       !is(term, "dumb") && !set(getenv("NO_COLOR"));
}

colour_depth icon_depth()
{
	const char *colorterm = getenv("COLORTERM");

	if (is(colorterm, "truecolor") || is(colorterm, "24bit"))
		return colour_depth::true_colour;
	return colour_depth::cube_256;
}

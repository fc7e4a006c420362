// The icon as a terminal shows it: what show_icon_line writes is fed to
// a terminal emulator, and each cell's character and colours are checked
// against the icon's pixels.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "console/icon.h"
#include "screen.h"

namespace {

const std::string upper_half = "\u2580";
const std::string lower_half = "\u2584";
// Written right after each line, to show where the line ends and with
// which attributes.
const std::string line_end_mark = "|";

// A palette entry as the card holds it, from 5-bit channels.
uint16_t entry(int red, int green, int blue)
{
	return static_cast<uint16_t>(red | green << 5 | blue << 10);
}

void set_pixel(icon &picture, int row, int column, int index)
{
	unsigned char &pair = picture.pixels[row * icon_side / 2 + column / 2];
	pair = column % 2 == 0 ? (pair & 0xf0) | index : (pair & 0x0f) | index << 4;
}

// Everything the calls write to standard output.
std::string written(const std::function<void()> &draw)
{
	fflush(stdout);
	FILE *capture = tmpfile();
	int saved = dup(STDOUT_FILENO);
	dup2(fileno(capture), STDOUT_FILENO);
	draw();
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);
	std::string text;
	rewind(capture);
	for (int c; (c = fgetc(capture)) != EOF;)
		text += static_cast<char>(c);
	fclose(capture);
	return text;
}

// The icon's 8 lines as a terminal shows them, each followed by the mark.
std::unique_ptr<screen> shown(const icon &picture, colour_depth depth)
{
	auto terminal = std::make_unique<screen>(icon_lines + 1, icon_side + 4);
	terminal->feed_written(written([&] {
		for (int line = 0; line < icon_lines; line++) {
			show_icon_line(picture, line, depth);
			printf("%s\n", line_end_mark.c_str());
		}
	}));
	return terminal;
}

const colour own = colour::terminal_own();

struct pair_case {
	uint16_t upper, lower; // palette entries
	std::string glyph;
	colour foreground, background; // foreground unchecked under a space
};

// In 24-bit colour each channel is spread to 8 bits: 31 -> 255, 16 -> 132,
// 10 -> 82, 1 -> 8. Neighbours share a colour in one layer, so that a
// colour kept from the cell before is still right.
const pair_case true_colour_pairs[] = {
	{entry(31, 16, 1), entry(0, 31, 10), upper_half, colour::rgb(255, 132, 8), colour::rgb(0, 255, 82)},
	{entry(31, 16, 1), entry(1, 1, 1), upper_half, colour::rgb(255, 132, 8), colour::rgb(8, 8, 8)},
	{0x0000, entry(1, 1, 1), lower_half, colour::rgb(8, 8, 8), own},
	{0x0000, 0x0000, " ", own, own},
	{entry(31, 31, 31), 0x0000, upper_half, colour::rgb(255, 255, 255), own},
	{entry(31, 31, 31), entry(31, 31, 31), upper_half, colour::rgb(255, 255, 255), colour::rgb(255, 255, 255)},
	// Bit 15 is no colour, and black with it set is not transparent.
	{0x8000, 0xffff, upper_half, colour::rgb(0, 0, 0), colour::rgb(255, 255, 255)},
	{0x0000, 0x0000, " ", own, own},
	{0x0000, entry(0, 31, 10), lower_half, colour::rgb(0, 255, 82), own},
};

// The pairs side by side on every line, from column line + k, so that
// each line differs; their pixels from palette entries 2k+1 and 2k+2;
// everything else transparent.
icon icon_of(const std::vector<pair_case> &pairs)
{
	icon picture{};
	for (size_t k = 0; k < pairs.size(); k++) {
		picture.palette[2 * k + 1] = pairs[k].upper;
		picture.palette[2 * k + 2] = pairs[k].lower;
		for (int line = 0; line < icon_lines; line++) {
			set_pixel(picture, 2 * line, line + k, 2 * k + 1);
			set_pixel(picture, 2 * line + 1, line + k, 2 * k + 2);
		}
	}
	return picture;
}

void expect_pairs(const std::vector<pair_case> &pairs, colour_depth depth)
{
	ASSERT_LE(pairs.size(), 7u); // two palette entries each
	auto terminal = shown(icon_of(pairs), depth);
	for (int line = 0; line < icon_lines; line++)
		for (int column = 0; column < icon_side; column++) {
			SCOPED_TRACE(testing::Message() << "line " << line << ", column " << column);
			screen_cell got = terminal->cell(line, column);
			size_t k = column - line;
			if (column < line || k >= pairs.size()) {
				EXPECT_EQ(got.text, " ");
				EXPECT_EQ(got.background, own);
				continue;
			}
			EXPECT_EQ(got.text, pairs[k].glyph);
			if (pairs[k].glyph != " ") {
				EXPECT_EQ(got.foreground, pairs[k].foreground);
			}
			EXPECT_EQ(got.background, pairs[k].background);
			EXPECT_FALSE(got.reversed);
		}
}

} // namespace

TEST(icon, pairs_in_true_colour)
{
	std::vector<pair_case> all(std::begin(true_colour_pairs), std::end(true_colour_pairs));
	// Two icons, as one holds at most 7 pairs of colours.
	expect_pairs({all.begin(), all.begin() + 5}, colour_depth::true_colour);
	expect_pairs({all.begin() + 5, all.end()}, colour_depth::true_colour);
}

TEST(icon, pairs_in_256_colours_take_the_nearest_of_cube_and_greys)
{
	// Cube levels 0 95 135 175 215 255, greys 8 + 10k at 232 + k.
	expect_pairs({
		// 255 white is the cube's; 0 black too.
		{entry(31, 31, 31), 0x8000, upper_half, colour::palette(231), colour::palette(16)},
		// 82 is 13 from the cube's 95 but 4 from grey 78; 132 is 3 from
		// the cube's 135 and 4 from grey 128.
		{entry(10, 10, 10), entry(16, 16, 16), upper_half, colour::palette(239), colour::palette(102)},
		// 115 lies halfway between 95 and 135, but 3 from grey 118.
		{0x0000, entry(14, 14, 14), lower_half, colour::palette(243), own},
		// 165 41 0: 175 0 0; a grey near 99 107 99: 98.
		{entry(20, 5, 0), entry(12, 13, 12), upper_half, colour::palette(124), colour::palette(241)},
		{entry(31, 0, 0), 0x0000, upper_half, colour::palette(196), own},
		{0x0000, 0x0000, " ", own, own},
	}, colour_depth::cube_256);
}

// Every colour a card can hold, against a search of the whole xterm
// palette past its 16 themed colours; the lower index on a tie.
TEST(icon, every_colour_takes_the_nearest_palette_index)
{
	std::vector<std::array<int, 3>> palette(256);
	const int levels[] = {0, 95, 135, 175, 215, 255};
	for (int i = 16; i < 232; i++)
		palette[i] = {levels[(i - 16) / 36], levels[(i - 16) / 6 % 6], levels[(i - 16) % 6]};
	for (int i = 232; i < 256; i++)
		palette[i] = {8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
	auto nearest = [&](uint16_t e) {
		int best = 0, best_distance = 1 << 30;
		for (int i = 16; i < 256; i++) {
			int d = 0;
			for (int c = 0; c < 3; c++) {
				int v = e >> (5 * c) & 31;
				int diff = (v << 3 | v >> 2) - palette[i][c];
				d += diff * diff;
			}
			if (d < best_distance)
				best = i, best_distance = d;
		}
		return best;
	};

	// 15 colours a line: cell c shows entry c + 1 above and the next below.
	constexpr int per_line = 15;
	constexpr int colours = 0x7fff;
	constexpr int lines = (colours + per_line - 1) / per_line;
	std::vector<icon> pictures(lines);
	for (int n = 0; n < lines; n++) {
		icon &picture = pictures[n];
		for (int c = 0; c < per_line; c++) {
			picture.palette[c + 1] = static_cast<uint16_t>(1 + (n * per_line + c) % colours);
			set_pixel(picture, 0, c, c + 1);
			set_pixel(picture, 1, c, (c + 1) % per_line + 1);
		}
	}
	screen terminal(lines + 1, icon_side + 1);
	terminal.feed_written(written([&] {
		for (const icon &picture : pictures) {
			show_icon_line(picture, 0, colour_depth::cube_256);
			printf("\n");
		}
	}));
	for (int n = 0; n < lines; n++)
		for (int c = 0; c < per_line; c++) {
			const uint16_t *palette = pictures[n].palette;
			screen_cell got = terminal.cell(n, c);
			ASSERT_EQ(got.foreground, colour::palette(nearest(palette[c + 1]))) << "entry " << palette[c + 1];
			ASSERT_EQ(got.background, colour::palette(nearest(palette[(c + 1) % per_line + 1])));
		}
}

// Every line is 16 cells wide and leaves the terminal's own attributes
// behind it, even when its last cell is coloured; so does the blank line
// of a save without an icon.
TEST(icon, lines_are_16_cells_and_end_with_attributes_reset)
{
	icon opaque{};
	for (int i = 0; i < 16; i++)
		opaque.palette[i] = entry(i, 31 - i, 2 * i % 32);
	for (int row = 0; row < icon_side; row++)
		for (int column = 0; column < icon_side; column++)
			set_pixel(opaque, row, column, (row + column) % 15 + 1);
	for (colour_depth depth : {colour_depth::true_colour, colour_depth::cube_256}) {
		auto terminal = shown(opaque, depth);
		for (int line = 0; line < icon_lines; line++) {
			SCOPED_TRACE(testing::Message() << "line " << line);
			for (int column = 0; column < icon_side; column++)
				EXPECT_EQ(terminal->cell(line, column).text, upper_half);
			screen_cell end = terminal->cell(line, icon_side);
			EXPECT_EQ(end.text, line_end_mark);
			EXPECT_EQ(end.foreground, own);
			EXPECT_EQ(end.background, own);
			EXPECT_FALSE(end.reversed);
		}
	}

	screen blank(1, icon_side + 1);
	blank.feed_written(written([] {
		show_no_icon_line();
		printf("%s", line_end_mark.c_str());
	}));
	EXPECT_EQ(blank.row_text(0), std::string(icon_side, ' ') + line_end_mark);
	EXPECT_EQ(blank.cell(0, 0).text, " ");
	EXPECT_EQ(blank.cell(0, icon_side - 1).background, own);
}

namespace {

const char *const unset = nullptr;

struct environment_case {
	bool on_terminal;
	const char *locale, *term, *no_color, *colorterm;
	bool shown, true_colour;
};

const environment_case environments[] = {
	{true, "C.UTF-8", "xterm-256color", unset, unset, true, false},
	{false, "C.UTF-8", "xterm-256color", unset, unset, false, false},
	{true, "C", "xterm-256color", unset, unset, false, false},
	{true, "C.UTF-8", unset, unset, unset, false, false},
	{true, "C.UTF-8", "", unset, unset, false, false},
	{true, "C.UTF-8", "dumb", unset, unset, false, false},
	{true, "C.UTF-8", "xterm", "", unset, true, false},
	{true, "C.UTF-8", "xterm", "1", unset, false, false},
	{true, "C.UTF-8", "xterm", unset, "truecolor", true, true},
	{true, "C.UTF-8", "xterm", unset, "24bit", true, true},
	{true, "C.UTF-8", "xterm", unset, "yes", true, false},
	{true, "C.UTF-8", "xterm", unset, "", true, false},
};

void put_environment(const char *name, const char *value)
{
	if (value == unset)
		unsetenv(name);
	else
		setenv(name, value, 1);
}

// In a child, so that the test's own environment, locale and standard
// output stay as they are; its status holds the two answers.
int asked_in_child(const environment_case &e)
{
	int master, slave, pipe_ends[2];
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(pipe_ends) != 0)
		return -1;
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		put_environment("TERM", e.term);
		put_environment("NO_COLOR", e.no_color);
		put_environment("COLORTERM", e.colorterm);
		if (!setlocale(LC_ALL, e.locale))
			_exit(100);
		dup2(e.on_terminal ? slave : pipe_ends[1], STDOUT_FILENO);
		_exit(icons_shown() | (icon_depth() == colour_depth::true_colour) << 1);
	}
	close(master);
	close(slave);
	close(pipe_ends[0]);
	close(pipe_ends[1]);
	int status;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

} // namespace

TEST(icon, shown_on_a_utf8_terminal_with_colour_and_depth_from_colorterm)
{
	for (const environment_case &e : environments) {
		SCOPED_TRACE(testing::Message() << (e.on_terminal ? "terminal" : "pipe") << " LC_ALL=" << e.locale
						<< " TERM=" << (e.term ? e.term : "(unset)")
						<< " NO_COLOR=" << (e.no_color ? e.no_color : "(unset)")
						<< " COLORTERM=" << (e.colorterm ? e.colorterm : "(unset)"));
		EXPECT_EQ(asked_in_child(e), e.shown | e.true_colour << 1);
	}
}

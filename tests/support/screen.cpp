// The emulator behind the tests' screen: libvterm's screen layer, which
// keeps every cell's characters and pen without callbacks.
#include "screen.h"

#include <vterm.h>

std::ostream &operator<<(std::ostream &out, const colour &c)
{
	switch (c.kind) {
	case colour::own:
		return out << "terminal's own";
	case colour::indexed:
		return out << "palette " << c.index;
	case colour::direct:
		break;
	}
	return out << "rgb(" << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ")";
}

screen::screen(int rows, int columns) : terminal(vterm_new(rows, columns)), columns(columns)
{
	vterm_set_utf8(terminal, 1);
	cells = vterm_obtain_screen(terminal);
	vterm_screen_reset(cells, 1);
}

screen::~screen()
{
	vterm_free(terminal);
}

void screen::feed_raw(const std::string &bytes)
{
	vterm_input_write(terminal, bytes.data(), bytes.size());
}

void screen::feed_written(const std::string &bytes)
{
	std::string sent;
	for (char c : bytes) {
		if (c == '\n')
			sent += '\r';
		sent += c;
	}
	feed_raw(sent);
}

// A default colour is flagged, whatever RGB value libvterm gives it.
static colour colour_of(const VTermColor &c, bool background)
{
	if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c))
		return colour::terminal_own();
	if (VTERM_COLOR_IS_INDEXED(&c))
		return colour::palette(c.indexed.idx);
	return colour::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

static void put_utf8(std::string &out, uint32_t c)
{
	if (c < 0x80) {
		out += char(c);
		return;
	}
	int continuation = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
	static const unsigned char lead[] = {0, 0xc0, 0xe0, 0xf0};
	out += char(lead[continuation] | c >> (6 * continuation));
	for (int i = continuation - 1; i >= 0; i--)
		out += char(0x80 | (c >> (6 * i) & 0x3f));
}

// What libvterm keeps in the cell right of a double-width character.
constexpr uint32_t wide_continuation = 0xffffffff;

screen_cell screen::cell(int row, int column) const
{
	VTermScreenCell got;
	vterm_screen_get_cell(cells, VTermPos{row, column}, &got);
	screen_cell shown;
	shown.continuation = got.chars[0] == wide_continuation;
	for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && got.chars[i] != 0 && !shown.continuation; i++)
		put_utf8(shown.text, got.chars[i]);
	shown.foreground = colour_of(got.fg, false);
	shown.background = colour_of(got.bg, true);
	shown.reversed = got.attrs.reverse;
	return shown;
}

std::string screen::row_text(int row) const
{
	std::string text;
	for (int column = 0; column < columns; column++) {
		screen_cell shown = cell(row, column);
		if (!shown.continuation)
			text += shown.text.empty() ? " " : shown.text;
	}
	return text;
}

// A terminal emulator for the tests (libvterm): bytes go in as a
// terminal receives them, and each cell's character and colours come out,
// so that a test checks what the user sees rather than escape strings.
#ifndef SORVIK_SCREEN_H
#define SORVIK_SCREEN_H

#include <cstdint>
#include <ostream>
#include <string>

struct VTerm;
struct VTermScreen;

// A cell's foreground or background. libvterm's own 256-colour palette
// is not the one terminals use, so palette colours are kept as the index
// the program asked for, and only direct colours as RGB.
struct colour {
	enum kind_of { own, indexed, direct } kind = own; // own: the terminal's default
	int index = 0;                                    // indexed
	uint8_t red = 0, green = 0, blue = 0;             // direct

	static colour terminal_own() { return {}; }
	static colour palette(int index) { return {indexed, index}; }
	static colour rgb(uint8_t r, uint8_t g, uint8_t b) { return {direct, 0, r, g, b}; }
	bool operator==(const colour &) const = default;
};
std::ostream &operator<<(std::ostream &out, const colour &c);

struct screen_cell {
	std::string text; // its characters in UTF-8, "" for a cell never written
	bool continuation = false; // the right half of a double-width character
	colour foreground, background;
	bool reversed = false; // reverse video swaps what the two show
};

class screen {
public:
	screen(int rows, int columns);
	~screen();
	screen(const screen &) = delete;
	screen &operator=(const screen &) = delete;

	// Bytes as the terminal receives them, e.g. read from a pty's master.
	void feed_raw(const std::string &bytes);
	// Bytes as a program writes them: each "\n" becomes "\r\n", as the
	// terminal's line discipline does on the way out (ONLCR).
	void feed_written(const std::string &bytes);

	screen_cell cell(int row, int column) const;
	// The row's characters, unwritten cells as spaces, trailing ones kept;
	// a double-width character once.
	std::string row_text(int row) const;

private:
	VTerm *terminal;
	VTermScreen *cells;
	int columns;
};

#endif

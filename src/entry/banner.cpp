// The banner: a double-line box in code page 437, or the same box in
// UTF-8 where the locale's character set is UTF-8.
#include <stdio.h>
#include <string.h>

#include "base/stdout.h"
#include "console/text.h"
#include "entry/banner.h"

constexpr int left_width = 20;
constexpr int right_width = 42;

// The cells' texts; the array types hold each to its cell's width.
using left_cell = char[left_width + 1];
using right_cell = char[right_width + 1];

// Code page 437 box characters and their UTF-8 forms.
struct box_char {
	unsigned char cp437;
	const char *utf8;
};

static const box_char box_chars[] = {
	{0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xCB, "\u2566"}, {0xBB, "\u2557"},
	{0xBA, "\u2551"}, {0xCC, "\u2560"}, {0xCE, "\u256C"}, {0xB9, "\u2563"},
	{0xC8, "\u255A"}, {0xCA, "\u2569"}, {0xBC, "\u255D"},
};

constexpr unsigned char horizontal = 0xCD;
constexpr unsigned char vertical = 0xBA;

struct frame {
	unsigned char left, divider, right;
};

constexpr frame top_frame = {0xC9, 0xCB, 0xBB};
constexpr frame middle_frame = {0xCC, 0xCE, 0xB9};
constexpr frame bottom_frame = {0xC8, 0xCA, 0xBC};

static bool utf8_box;

// Each line is built whole, then written: a box character takes up to
// three bytes in UTF-8.
constexpr size_t utf8_box_length = 3;
constexpr size_t line_room = utf8_box_length * (left_width + right_width + 3) + 1;
static char line[line_room];
static size_t line_length;

static void put(const char *text)
{
	size_t length = strlen(text);

	memcpy(line + line_length, text, length);
	line_length += length;
}

static void end_line()
{
	line[line_length] = '\0';
	put_text(line);
	put_text("\n");
	line_length = 0;
}

static void put_box(unsigned char cp437)
{
	const char code_page[] = {static_cast<char>(cp437), '\0'};

	if (utf8_box)
		for (const box_char &c : box_chars)
			if (c.cp437 == cp437) {
				put(c.utf8);
				return;
			}
	put(code_page);
}

static void put_frame(frame f)
{
	put_box(f.left);
	for (int i = 0; i < left_width; i++)
		put_box(horizontal);
	put_box(f.divider);
	for (int i = 0; i < right_width; i++)
		put_box(horizontal);
	put_box(f.right);
	end_line();
}

static void put_row(const left_cell &left, const right_cell &right)
{
	put_box(vertical);
	put(left);
	put_box(vertical);
	put(right);
	put_box(vertical);
	end_line();
}

void print_banner()
{
	utf8_box = utf8_texts();
	put_text("\n");
	put_frame(top_frame);
	put_row(" Sorvik Version 0.9 ", " Full multi-block & multi-save support    ");
	put_frame(middle_frame);
	put_row(" Dex Drive unpacker ", " Usage: sorvik <sourcefile>               ");
	put_row("                    ", "                                          ");
	put_row(" One file per save  ", " Each save's name field and its blocks    ");
	put_frame(bottom_frame);
	put_text("\n");
}

// Card texts as they are shown: titles decoded from the console's own
// Shift-JIS, descriptions and name fields, each made safe for the
// terminal and written in the locale's character set.
#ifndef SORVIK_TEXT_H
#define SORVIK_TEXT_H

#include <stddef.h>

#include "console/save_view.h"

// At the start of a run, after the locale is set: whether its character
// set is UTF-8. At its end, the converter is closed if a text needed it.
void start_texts();
void end_texts();
bool utf8_texts();

// Room for any shown text: 255 bytes, each up to 4 bytes of UTF-8.
constexpr size_t shown_room = 4 * 255 + 1;

// A save's texts as they are shown, each empty when the card holds none.
struct shown_texts {
	char description[shown_room];
	char title[shown_room];
	char name[shown_room];
};

void show_texts(const save_view &save, shown_texts &shown);

// The same in UTF-8, whatever the locale, for matching them.
void texts_in_utf8(const save_view &save, shown_texts &shown);

#endif

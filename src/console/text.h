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

// A name field, or a part of one, as texts_in_utf8 shows it.
void name_in_utf8(const card_text &name, char *shown);

// The same for JSON, in UTF-8 whatever the locale: every character as it
// decodes, controls too (the JSON writer escapes them), and U+FFFD for a
// byte that decodes to nothing. The name field alone, cut to any length.
void texts_for_json(const save_view &save, shown_texts &shown);
void name_for_json(const card_text &name, char *shown);

// A text of the system's, such as a path, in valid UTF-8 for JSON: U+FFFD
// for each byte that is not part of a valid form; cut to fit room bytes.
void mended_utf8(const char *text, char *mended, size_t room);

#endif

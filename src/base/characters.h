// Characters that must not reach a terminal as they are, and the UTF-8
// decoding that finds them, for both the card's texts and the paths the
// run shows.
#ifndef SORVIK_CHARACTERS_H
#define SORVIK_CHARACTERS_H

#include <stddef.h>

constexpr char32_t not_decoded = 0xFFFFFFFF;

// One UTF-8 character at text[at], or not_decoded when the bytes there
// are not a whole, shortest, valid form; *used is the bytes it takes, 1
// for bytes that do not decode.
char32_t decode_utf8(const unsigned char *text, size_t length, size_t at, size_t *used);

// The C0 controls, DEL and the C1 controls. Inline, as it is asked of
// every character shown.
inline bool is_control(char32_t c)
{
	return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The first of the format characters, below which no table is looked up.
constexpr char32_t first_format = 0x00AD;

bool in_format_table(char32_t c);

// The characters that change how the text around them is shown without
// showing anything themselves: the right-to-left override reorders the
// rest of a line, a line separator breaks it in some viewers.
inline bool is_format(char32_t c)
{
	return c >= first_format && in_format_table(c);
}

#endif

// The characters held back from a terminal.
#include "base/characters.h"

char32_t decode_utf8(const unsigned char *text, size_t length, size_t at, size_t *used)
{
	unsigned char b = text[at];
	size_t count = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
	static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};

	*used = 1;
	if (count == 0 || at + count > length)
		return not_decoded;
	char32_t c = count == 1 ? b : b & (0x7F >> count);
	for (size_t i = 1; i < count; i++) {
		if ((text[at + i] & 0xC0) != 0x80)
			return not_decoded;
		c = c << 6 | (text[at + i] & 0x3F);
	}
	if (c < smallest[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
		return not_decoded;
	*used = count;
	return c;
}

// General category Cf of Unicode 15.1, but for the zero-width non-joiner
// and joiner (U+200C, U+200D), which Persian, the Indic scripts and emoji
// sequences need to read right; with the line and paragraph separators
// (U+2028, U+2029, of categories Zl and Zp).
static const struct {
	char32_t first, last;
} format_ranges[] = { // in rising order
	{first_format, first_format}, // soft hyphen
	{0x0600, 0x0605},   // Arabic number signs
	{0x061C, 0x061C},   // Arabic letter mark
	{0x06DD, 0x06DD},   // Arabic end of ayah
	{0x070F, 0x070F},   // Syriac abbreviation mark
	{0x0890, 0x0891},   // Arabic pound and piastre marks above
	{0x08E2, 0x08E2},   // Arabic disputed end of ayah
	{0x180E, 0x180E},   // Mongolian vowel separator
	{0x200B, 0x200B},   // zero-width space
	{0x200E, 0x200F},   // left-to-right and right-to-left marks
	{0x2028, 0x2029},   // line and paragraph separators
	{0x202A, 0x202E},   // bidirectional embeddings and overrides
	{0x2060, 0x2064},   // word joiner, invisible operators
	{0x2066, 0x206F},   // bidirectional isolates, deprecated format characters
	{0xFEFF, 0xFEFF},   // zero-width no-break space (byte order mark)
	{0xFFF9, 0xFFFB},   // interlinear annotation
	{0x110BD, 0x110BD}, // Kaithi number sign
	{0x110CD, 0x110CD}, // Kaithi number sign above
	{0x13430, 0x1343F}, // Egyptian hieroglyph format controls
	{0x1BCA0, 0x1BCA3}, // shorthand format controls
	{0x1D173, 0x1D17A}, // musical symbol beams, ties, slurs and phrases
	{0xE0001, 0xE0001}, // language tag
	{0xE0020, 0xE007F}, // tag characters
};

// The ranges rise, so most text leaves at the first range above it.
bool in_format_table(char32_t c)
{
	for (const auto &range : format_ranges) {
		if (c < range.first)
			return false;
		if (c <= range.last)
			return true;
	}
	return false;
}

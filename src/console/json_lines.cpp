// JSON lines, put together here without a library or a formatting call
// and handed to standard output a line at a time: an object a line, its
// keys in a fixed order, no space between the parts, and in its strings
// every character beyond ASCII escaped, as are the quote, the backslash
// and the controls. Texts come here in valid UTF-8.
#include <limits.h>
#include <string.h>

#include "base/characters.h"
#include "base/decimal.h"
#include "base/stdout.h"
#include "console/json_lines.h"
#include "console/text.h"

// A path the system takes is shorter than PATH_MAX bytes, each of which
// may take the 3 of U+FFFD.
static char mended_path[3 * PATH_MAX + 1];

// A line is put together here and goes to standard output whole, or in
// parts where it outgrows the room.
static char line[4096];
static size_t line_length;

static const char hex_digits[] = "0123456789ABCDEF";
// Colours are written as CSS writes them.
static const char hex_lower[] = "0123456789abcdef";
constexpr int palette_size = sizeof(icon::palette) / sizeof(icon::palette[0]);
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t last_in_plane_0 = 0xFFFF;
constexpr char32_t surrogate_base = 0x10000, high_surrogates = 0xD800, low_surrogates = 0xDC00;
constexpr int surrogate_bits = 10;

static void put_raw(const char *bytes, size_t count)
{
	if (line_length + count > sizeof line) {
		put_bytes(line, line_length);
		line_length = 0;
	}
	if (count > sizeof line) {
		put_bytes(bytes, count);
		return;
	}
	memcpy(line + line_length, bytes, count);
	line_length += count;
}

static void end_line()
{
	put_raw("}\n", 2);
	put_bytes(line, line_length);
	line_length = 0;
}

// "\uXXXX", one UTF-16 unit.
static void put_unit(char32_t unit)
{
	char escape[] = {'\\', 'u', hex_digits[unit >> 12 & 0xF], hex_digits[unit >> 8 & 0xF],
			 hex_digits[unit >> 4 & 0xF], hex_digits[unit & 0xF]};

	put_raw(escape, sizeof escape);
}

// The letter of the character's short escape, or 0 for none.
static char short_escape(char32_t c)
{
	switch (c) {
	case '"': return '"';
	case '\\': return '\\';
	case '\b': return 'b';
	case '\f': return 'f';
	case '\n': return 'n';
	case '\r': return 'r';
	case '\t': return 't';
	default: return 0;
	}
}

// The short escapes JSON has, and \u for the other controls and every
// character beyond ASCII; beyond the first plane a pair of surrogates.
static void put_escaped(char32_t c)
{
	char letter = short_escape(c);

	if (letter != 0) {
		char escape[] = {'\\', letter};
		put_raw(escape, sizeof escape);
	} else if (c <= last_in_plane_0) {
		put_unit(c);
	} else {
		put_unit(high_surrogates + ((c - surrogate_base) >> surrogate_bits));
		put_unit(low_surrogates + ((c - surrogate_base) & ((1 << surrogate_bits) - 1)));
	}
}

static bool kept_as_is(unsigned char b)
{
	return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// A string, its runs of plain ASCII copied as they are.
static void put_string_value(const char *text)
{
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
	size_t length = strlen(text), used;

	put_raw("\"", 1);
	for (size_t at = 0; at < length; at += used) {
		used = 0;
		while (at + used < length && kept_as_is(bytes[at + used]))
			used++;
		if (used > 0) {
			put_raw(text + at, used);
			continue;
		}
		char32_t c = decode_utf8(bytes, length, at, &used);
		put_escaped(c == not_decoded ? replacement_character : c);
	}
	put_raw("\"", 1);
}

// ,"KEY": or, first, {"KEY":
static void put_key(const char *key, bool first)
{
	put_raw(first ? "{\"" : ",\"", 2);
	put_raw(key, strlen(key));
	put_raw("\":", 2);
}

static void put_string_field(const char *key, const char *value, bool first = false)
{
	put_key(key, first);
	put_string_value(value);
}

static void put_number_field(const char *key, int32_t value)
{
	char digits[decimal_room];

	put_key(key, false);
	put_raw(digits, static_cast<size_t>(put_decimal(digits, static_cast<unsigned>(value)) - digits));
}

// "#rrggbb" for each entry, or null where it is transparent.
static void put_palette_field(const icon *picture)
{
	put_key("palette", false);
	if (picture == nullptr) {
		put_raw("null", 4);
		return;
	}
	for (int i = 0; i < palette_size; i++) {
		put_raw(i == 0 ? "[" : ",", 1);
		if (picture->palette[i] == transparent_entry) {
			put_raw("null", 4);
			continue;
		}
		icon_colour c = colour_of_entry(picture->palette[i]);
		char colour[] = {'"', '#', hex_lower[c.red >> 4], hex_lower[c.red & 0xF], hex_lower[c.green >> 4],
				 hex_lower[c.green & 0xF], hex_lower[c.blue >> 4], hex_lower[c.blue & 0xF], '"'};
		put_raw(colour, sizeof colour);
	}
	put_raw("]", 1);
}

static const char *path_of(const char *path)
{
	mended_utf8(path, mended_path, sizeof mended_path);
	return mended_path;
}

void show_json_image(const listed_image &image)
{
	put_string_field("image", path_of(image.path), true);
	put_string_field("kind", image.kind);
	put_number_field("saves", image.saves);
	put_number_field("deleted", image.deleted);
	put_number_field("free_blocks", image.free_blocks);
	end_line();
}

void show_json_save(const listed_save &save)
{
	shown_texts texts;
	char product_code[shown_room];

	texts_for_json(*save.view, texts);
	name_for_json(save.product_code, product_code);
	put_string_field("image", path_of(save.image), true);
	put_number_field("save", save.view->number);
	put_number_field("blocks", save.view->blocks);
	put_number_field("first_block", save.first_block);
	put_string_field("name", texts.name);
	put_string_field("product_code", product_code);
	put_string_field("title", texts.title);
	put_string_field("description", texts.description);
	put_string_field("state", save.state);
	put_number_field("icon_frames", save.icon_frames);
	put_palette_field(save.picture);
	end_line();
}

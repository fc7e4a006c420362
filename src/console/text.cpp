// Card texts. A title is Shift-JIS as the console writes it (CP932); the
// full-width letters, digits and signs that most titles are made of are
// decoded here, and anything else by the C library's converter, which is
// opened only when a text needs it, since loading it costs more than a
// whole run. Every character is checked after decoding: control, format
// and private-use characters could drive the terminal, reorder the line
// or show nothing.
#include <iconv.h>
#include <langinfo.h>
#include <stdint.h>
#include <string.h>

#include "base/characters.h"
#include "console/text.h"

constexpr char replacement = '?';
constexpr char32_t replacement_character = 0xFFFD; // in JSON

static bool utf8;
static iconv_t converter = reinterpret_cast<iconv_t>(-1);
static bool converter_tried;

void start_texts()
{
	utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void end_texts()
{
	if (converter != reinterpret_cast<iconv_t>(-1))
		iconv_close(converter);
	converter = reinterpret_cast<iconv_t>(-1);
	converter_tried = false;
}

bool utf8_texts()
{
	return utf8;
}

// How a text is shown: byte for byte, as it is outside a UTF-8 locale
// (every decoded character beyond ASCII as '?'); in UTF-8 for a terminal;
// or in UTF-8 for JSON, every character kept for the JSON writer to
// escape, and U+FFFD for what decodes to nothing.
enum class shown_as { bytes, utf8, json };

// The text being shown and where it has got to.
struct output {
	char *shown;
	size_t length;
	shown_as as;
	size_t room = shown_room;
};

static void put_byte(output &out, char byte)
{
	if (out.length + 1 < out.room)
		out.shown[out.length++] = byte;
}

static void put_utf8(output &out, char32_t c)
{
	if (c < 0x80) {
		put_byte(out, static_cast<char>(c));
	} else if (c < 0x800) {
		put_byte(out, static_cast<char>(0xC0 | c >> 6));
		put_byte(out, static_cast<char>(0x80 | (c & 0x3F)));
	} else if (c < 0x10000) {
		put_byte(out, static_cast<char>(0xE0 | c >> 12));
		put_byte(out, static_cast<char>(0x80 | (c >> 6 & 0x3F)));
		put_byte(out, static_cast<char>(0x80 | (c & 0x3F)));
	} else {
		put_byte(out, static_cast<char>(0xF0 | c >> 18));
		put_byte(out, static_cast<char>(0x80 | (c >> 12 & 0x3F)));
		put_byte(out, static_cast<char>(0x80 | (c >> 6 & 0x3F)));
		put_byte(out, static_cast<char>(0x80 | (c & 0x3F)));
	}
}

static bool is_private_use(char32_t c)
{
	return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// One decoded character as it is shown.
static void put_char(output &out, char32_t c)
{
	if (out.as == shown_as::json)
		put_utf8(out, c == not_decoded ? replacement_character : c);
	else if (c == not_decoded || is_control(c) || is_format(c) || is_private_use(c))
		put_byte(out, replacement);
	else if (c < 0x80)
		put_byte(out, static_cast<char>(c));
	else if (out.as == shown_as::utf8)
		put_utf8(out, c);
	else
		put_byte(out, replacement);
}

static size_t text_length(const unsigned char *text, size_t length)
{
	const void *end = memchr(text, '\0', length);

	return end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - text) : length;
}

static void finish(output &out)
{
	out.shown[out.length] = '\0';
}

// Shift-JIS: the lead bytes of a two-byte character.
static bool is_lead(unsigned char b)
{
	return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr unsigned char half_width_first = 0xA1, half_width_last = 0xDF;
constexpr char32_t half_width_katakana = 0xFF61;
constexpr char32_t ideographic_space = 0x3000;
constexpr char32_t full_width_first = 0xFF01, full_width_last = 0xFF5E;
constexpr char32_t full_width_offset = full_width_first - '!';

// The full-width signs of the first row, each with its second byte.
static const struct {
	unsigned char trail;
	char ascii;
} full_width_signs[] = {
	{0x43, ','}, {0x44, '.'}, {0x46, ':'}, {0x47, ';'}, {0x48, '?'}, {0x49, '!'},
	{0x4D, '`'}, {0x4F, '^'}, {0x51, '_'}, {0x5E, '/'}, {0x5F, '\\'}, {0x60, '~'},
	{0x62, '|'}, {0x69, '('}, {0x6A, ')'}, {0x6D, '['}, {0x6E, ']'}, {0x6F, '{'},
	{0x70, '}'}, {0x7B, '+'}, {0x7C, '-'}, {0x81, '='}, {0x83, '<'}, {0x84, '>'},
	{0x90, '$'}, {0x93, '%'}, {0x94, '#'}, {0x95, '&'}, {0x96, '*'}, {0x97, '@'},
};

// The characters that titles are mostly made of, without the converter;
// not_decoded for any other.
static char32_t decode_common(unsigned char lead, unsigned char trail)
{
	if (lead == 0x81) {
		if (trail == 0x40)
			return ideographic_space;
		for (const auto &sign : full_width_signs)
			if (sign.trail == trail)
				return full_width_offset + static_cast<unsigned char>(sign.ascii);
	}
	if (lead == 0x82) {
		if (trail >= 0x4F && trail <= 0x58)
			return full_width_offset + '0' + (trail - 0x4F);
		if (trail >= 0x60 && trail <= 0x79)
			return full_width_offset + 'A' + (trail - 0x60);
		if (trail >= 0x81 && trail <= 0x9A)
			return full_width_offset + 'a' + (trail - 0x81);
	}
	return not_decoded;
}

// To the C library's wide characters, which it converts to without a
// module of its own, so that a run loads CP932's alone.
static bool open_converter()
{
	if (!converter_tried)
		converter = iconv_open("WCHAR_T", "CP932");
	converter_tried = true;
	return converter != reinterpret_cast<iconv_t>(-1);
}

// One character of count bytes through the converter.
static char32_t convert(const unsigned char *bytes, size_t count)
{
	char in[2];
	wchar_t out[1];
	char *in_at = in;
	char *out_at = reinterpret_cast<char *>(out);
	size_t in_left = count, out_left = sizeof out;

	if (!open_converter())
		return not_decoded;
	memcpy(in, bytes, count);
	iconv(converter, nullptr, nullptr, nullptr, nullptr);
	if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
	    in_left != 0 || out_left != 0)
		return not_decoded;
	return static_cast<char32_t>(out[0]);
}

// The character at text[at]; *used is the bytes it takes. A byte that
// does not decode takes itself alone, and decoding goes on after it.
static char32_t decode_cp932(const unsigned char *text, size_t length, size_t at, size_t *used)
{
	unsigned char b = text[at];

	*used = 1;
	if (b < 0x80)
		return b;
	if (b >= half_width_first && b <= half_width_last)
		return half_width_katakana + (b - half_width_first);
	if (!is_lead(b) || at + 1 >= length)
		return convert(text + at, 1);
	char32_t c = decode_common(b, text[at + 1]);
	if (c == not_decoded)
		c = convert(text + at, 2);
	if (c != not_decoded)
		*used = 2;
	return c;
}

// Full-width forms and the ideographic space read as plain ASCII.
static char32_t narrowed(char32_t c)
{
	if (c == ideographic_space)
		return ' ';
	if (c >= full_width_first && c <= full_width_last)
		return c - full_width_offset;
	return c;
}

static void title_as(const unsigned char *text, size_t length, char *shown, shown_as as)
{
	output out = {shown, 0, as};
	size_t used, kept = 0;

	length = text_length(text, length);
	for (size_t at = 0; at < length; at += used) {
		char32_t c = narrowed(decode_cp932(text, length, at, &used));
		put_char(out, c);
		if (c != ' ')
			kept = out.length;
	}
	out.length = kept; // trailing spaces dropped
	finish(out);
}

// Outside a UTF-8 locale a text is shown byte for byte, as the card holds
// it, but for the bytes that could drive a terminal: the C0 controls,
// DEL, and the C1 range, which some terminals take as 8-bit controls and
// which is the second byte of each C1 control's UTF-8 form.
static void show_bytes(const unsigned char *text, size_t length, char *shown)
{
	output out = {shown, 0, shown_as::bytes};

	for (size_t at = 0; at < length; at++)
		put_byte(out, is_control(text[at]) ? replacement : static_cast<char>(text[at]));
	finish(out);
}

static bool decodes_whole(const unsigned char *text, size_t length,
			  char32_t (*decode)(const unsigned char *, size_t, size_t, size_t *), size_t *widest)
{
	size_t used;

	*widest = 0;
	for (size_t at = 0; at < length; at += used) {
		if (decode(text, length, at, &used) == not_decoded)
			return false;
		if (used > *widest)
			*widest = used;
	}
	return true;
}

// Windows-1252 differs from Latin-1 in 0x80 to 0x9F; its five holes
// there decode to nothing.
static const char16_t windows_1252_high[32] = {
	0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
	0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
	0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

static char32_t decode_windows_1252(const unsigned char *text, size_t, size_t at, size_t *used)
{
	unsigned char b = text[at];

	*used = 1;
	if (b < 0x80 || b >= 0xA0)
		return b;
	char16_t c = windows_1252_high[b - 0x80];
	return c != 0 ? c : not_decoded;
}

static void show_decoded(const unsigned char *text, size_t length, char *shown,
			 char32_t (*decode)(const unsigned char *, size_t, size_t, size_t *), shown_as as)
{
	output out = {shown, 0, as};
	size_t used;

	for (size_t at = 0; at < length; at += used)
		put_char(out, decode(text, length, at, &used));
	finish(out);
}

// In a UTF-8 locale: as it is when it is UTF-8; else as Shift-JIS when
// the whole field decodes so and holds a two-byte character; else as
// the Windows code page that the card reader's software wrote with.
static void description_as(const unsigned char *text, size_t length, char *shown, shown_as as)
{
	size_t widest;

	length = text_length(text, length);
	if (as == shown_as::bytes)
		show_bytes(text, length, shown);
	else if (decodes_whole(text, length, decode_utf8, &widest))
		show_decoded(text, length, shown, decode_utf8, as);
	else if (decodes_whole(text, length, decode_cp932, &widest) && widest == 2)
		show_decoded(text, length, shown, decode_cp932, as);
	else
		show_decoded(text, length, shown, decode_windows_1252, as);
}

// ASCII on every card: in a UTF-8 locale a byte of 0x80 or more could
// only break the output.
static void name_as(const unsigned char *text, size_t length, char *shown, shown_as as)
{
	output out = {shown, 0, as};

	length = text_length(text, length);
	if (as == shown_as::bytes) {
		show_bytes(text, length, shown);
		return;
	}
	for (size_t at = 0; at < length; at++)
		if (as == shown_as::json)
			put_char(out, text[at] >= 0x80 ? not_decoded : text[at]);
		else
			put_byte(out, text[at] >= 0x80 || is_control(text[at]) ? replacement : static_cast<char>(text[at]));
	finish(out);
}

static void texts_as(const save_view &save, shown_texts &shown, shown_as as)
{
	shown.description[0] = shown.title[0] = '\0';
	if (save.description.bytes != nullptr)
		description_as(save.description.bytes, save.description.length, shown.description, as);
	if (save.title.bytes != nullptr)
		title_as(save.title.bytes, save.title.length, shown.title, as);
	name_as(save.name.bytes, save.name.length, shown.name, as);
}

void show_texts(const save_view &save, shown_texts &shown)
{
	texts_as(save, shown, utf8 ? shown_as::utf8 : shown_as::bytes);
}

void texts_in_utf8(const save_view &save, shown_texts &shown)
{
	texts_as(save, shown, shown_as::utf8);
}

void texts_for_json(const save_view &save, shown_texts &shown)
{
	texts_as(save, shown, shown_as::json);
}

void name_in_utf8(const card_text &name, char *shown)
{
	name_as(name.bytes, name.length, shown, shown_as::utf8);
}

void name_for_json(const card_text &name, char *shown)
{
	name_as(name.bytes, name.length, shown, shown_as::json);
}

void mended_utf8(const char *text, char *mended, size_t room)
{
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
	output out = {mended, 0, shown_as::json, room};
	size_t length = strlen(text), used;

	for (size_t at = 0; at < length; at += used)
		put_char(out, decode_utf8(bytes, length, at, &used));
	finish(out);
}

// A save's texts as the report and the listing show them: titles decoded
// from the console's Shift-JIS, descriptions in whichever encoding they
// were written, name fields; each under a UTF-8 locale and the C locale.
#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstring>
#include <string>

#include "base/characters.h"
#include "console/text.h"

namespace {

constexpr size_t title_field = 64;
constexpr size_t description_field = 256;
constexpr size_t name_field = 54;

// What follows the title in the block, a trail byte and a letter: a
// title read past its field would show them.
const std::string after_title = "\x60Z";

// The locale for what follows, as the tool's start sets it up.
void use_locale(const char *locale)
{
	ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr) << locale;
	start_texts();
}

class texts : public testing::Test {
protected:
	void TearDown() override
	{
		end_texts();
		setlocale(LC_CTYPE, "C");
	}
};

// A field as the card holds it: the bytes, then zeros to its length,
// then more of the block.
std::string field(const std::string &bytes, size_t length, const std::string &after = "")
{
	std::string f = bytes.substr(0, length);
	return f + std::string(length - f.size(), '\0') + after;
}

card_text text_of(const std::string &f, size_t length)
{
	return {reinterpret_cast<const unsigned char *>(f.data()), length};
}

shown_texts shown(const std::string &title, const std::string &description, const std::string &name)
{
	std::string t = field(title, title_field, after_title);
	std::string d = field(description, description_field);
	std::string n = field(name, name_field);
	save_view save{};
	save.title = text_of(t, title_field);
	save.description = text_of(d, description_field);
	save.name = text_of(n, name_field);
	shown_texts out;
	show_texts(save, out);
	return out;
}

std::string title_shown(const std::string &title) { return shown(title, "", "NAME").title; }
std::string description_shown(const std::string &description) { return shown("", description, "NAME").description; }
std::string name_shown(const std::string &name) { return shown("", "", name).name; }

// Characters of the Basic Multilingual Plane, which every Shift-JIS
// character is in.
std::string utf8_of(char32_t c)
{
	if (c < 0x80)
		return std::string(1, static_cast<char>(c));
	if (c < 0x800)
		return {static_cast<char>(0xc0 | c >> 6), static_cast<char>(0x80 | (c & 0x3f))};
	return {static_cast<char>(0xe0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3f)),
		static_cast<char>(0x80 | (c & 0x3f))};
}

struct title_case {
	std::string label;
	std::string bytes; // Shift-JIS, as the console writes it
	std::string in_utf8, in_c;
};

const title_case titles[] = {
	// ＦＦ７／ＳＡＶＥ０２／３１：２９
	{"full-width letters, digits and signs",
	 "\x82\x65\x82\x65\x82\x56\x81\x5e\x82\x72\x82\x60\x82\x75\x82\x64\x82\x4f\x82\x51\x81\x5e\x82\x52"
	 "\x82\x50\x81\x46\x82\x51\x82\x58",
	 "FF7/SAVE02/31:29", "FF7/SAVE02/31:29"},
	// ＦＦ８［０３］／６９：３７ａｚ
	{"full-width brackets and small letters",
	 "\x82\x65\x82\x65\x82\x57\x81\x6d\x82\x4f\x82\x52\x81\x6e\x81\x5e\x82\x55\x82\x58\x81\x46\x82\x52"
	 "\x82\x56\x82\x81\x82\x9a",
	 "FF8[03]/69:37az", "FF8[03]/69:37az"},
	// Every full-width sign, two of them only in the converter's rows.
	{"every full-width sign",
	 "\x81\x49\xee\xfc\x81\x94\x81\x90\x81\x93\x81\x95\xfa\x56\x81\x69\x81\x6a\x81\x96\x81\x7b\x81\x43"
	 "\x81\x7c\x81\x44\x81\x5e\x81\x46\x81\x47\x81\x83\x81\x81\x81\x84\x81\x48\x81\x97\x81\x6d\x81\x5f"
	 "\x81\x6e\x81\x4f\x81\x51\x81\x4d\x81\x6f\x81\x62\x81\x70\x81\x60",
	 "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
	// ００：１５　Ｃｅｌｌ　　 and two plain spaces: trailing ones of both
	// kinds dropped.
	{"ideographic spaces",
	 "\x82\x4f\x82\x4f\x81\x46\x82\x50\x82\x54\x81\x40\x82\x62\x82\x85\x82\x8c\x82\x8c\x81\x40\x81\x40  ",
	 "00:15 Cell", "00:15 Cell"},
	// 　Ａ: a leading one is kept.
	{"a leading ideographic space", "\x81\x40\x82\x60", " A", " A"},
	// セーブ　あ日本
	{"kana and kanji", "\x83\x5a\x81\x5b\x83\x75\x81\x40\x82\xa0\x93\xfa\x96\x7b",
	 "\u30bb\u30fc\u30d6 \u3042\u65e5\u672c", "??? ???"},
	{"half-width katakana", "\xb6\xc0\xb6\xc5 \xa1\xdf", "\uff76\uff80\uff76\uff85 \uff61\uff9f", "???? ??"},
	// Single bytes that are no character; an unassigned pair; a lead
	// byte before a byte that cannot follow it, which is read on its own.
	{"bytes that do not decode", "A\x80" "B\xa0" "C\xfd\xfe\xff" "D\x85\x40" "E\x82" "9",
	 "A?B?C???D?@E?9", "A?B?C???D?@E?9"},
	{"a lead byte at the end", "AB\x82", "AB?", "AB?"},
	// Its trail byte lies past the field.
	{"a lead byte ending a full field", std::string(63, 'A') + "\x82", std::string(63, 'A') + "?",
	 std::string(63, 'A') + "?"},
	// 32 times Ｚ.
	{"64 bytes without a zero", [] {
		 std::string z;
		 for (int i = 0; i < 32; i++)
			 z += "\x82\x79";
		 return z;
	 }(), std::string(32, 'Z'), std::string(32, 'Z')},
	{"control bytes", "A\x01" "B\x1b[2J\x7f\tC\x1f", "A?B?[2J??C?", "A?B?[2J??C?"},
	// The first and last characters of the user-defined rows.
	{"private-use characters", "A\xf0\x40" "B\xf9\xfc", "A?B?", "A?B?"},
	{"no title", "", "", ""},
};

} // namespace

TEST_F(texts, titles_in_utf8_and_in_the_c_locale)
{
	for (const char *locale : {"C.UTF-8", "C"}) {
		use_locale(locale);
		bool utf8 = std::strcmp(locale, "C") != 0;
		for (const title_case &c : titles)
			EXPECT_EQ(title_shown(c.bytes), utf8 ? c.in_utf8 : c.in_c) << c.label << " in " << locale;
	}
}

// Without a title at all, as when the image ends before the save's
// first block.
TEST_F(texts, a_title_the_image_does_not_hold_is_empty)
{
	use_locale("C.UTF-8");
	std::string name = field("NAME", name_field);
	save_view save{};
	save.name = text_of(name, name_field);
	shown_texts out;
	show_texts(save, out);
	EXPECT_STREQ(out.title, "");
	EXPECT_STREQ(out.description, "");
	EXPECT_STREQ(out.name, "NAME");
}

// The rows that most titles are made of are decoded without the
// converter: each of their characters must read as the converter reads
// it.
TEST_F(texts, the_common_rows_read_as_the_converter_reads_them)
{
	use_locale("C.UTF-8");
	iconv_t converter = iconv_open("UTF-32LE", "CP932");
	ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
	int checked = 0;
	for (int lead : {0x81, 0x82})
		for (int trail = 0x40; trail <= 0xfc; trail++) {
			char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
			char32_t c = 0;
			char *in_at = in, *out_at = reinterpret_cast<char *>(&c);
			size_t in_left = 2, out_left = sizeof c;
			iconv(converter, nullptr, nullptr, nullptr, nullptr);
			if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1))
				continue;
			// Each character followed by a letter, so that a space is
			// not trailing.
			if (c == 0x3000)
				c = ' ';
			else if (c >= 0xff01 && c <= 0xff5e)
				c -= 0xff01 - '!';
			EXPECT_EQ(title_shown(std::string(in, 2) + "A"), utf8_of(c) + "A")
			    << std::hex << lead << " " << trail;
			checked++;
		}
	iconv_close(converter);
	EXPECT_GT(checked, 280); // of their 2 x 188 cells, most hold a character
}

namespace {

struct text_case {
	std::string label;
	std::string bytes, shown;
};

} // namespace

// In a UTF-8 locale every description reaches the terminal as UTF-8,
// whichever encoding it was written in.
TEST_F(texts, descriptions_in_utf8_shift_jis_and_windows_1252)
{
	const text_case cases[] = {
		{"UTF-8 as it is", "Caf\xc3\xa9 \xe2\x98\x95 \xef\xbc\xa6", "Caf\u00e9 \u2615 \uff26"},
		{"UTF-8 with controls", "A\xc2\x9b" "2J\x1b[0m\x7f", "A?2J?[0m?"},
		// An override, an isolate, a line separator and a tag; the
		// joiners of an emoji sequence kept.
		{"UTF-8 with format characters", "a\u202eb\u2067c\u2028d\U000e0067e\U0001f469\u200d\U0001f4bb",
		 "a?b?c?d?e\U0001f469\u200d\U0001f4bb"},
		{"Windows-1252 with a soft hyphen", "Caf\xe9 co\xadop", "Caf\u00e9 co?op"},
		// セーブデータ　ＦＦ７: a description keeps its full-width forms.
		{"Shift-JIS", "\x83\x5a\x81\x5b\x83\x75\x83\x66\x81\x5b\x83\x5e\x81\x40\x82\x65\x82\x65\x82\x56",
		 "\u30bb\u30fc\u30d6\u30c7\u30fc\u30bf\u3000\uff26\uff26\uff17"},
		// ｾｰﾌﾞ日本
		{"Shift-JIS with half-width katakana", "\xbe\xb0\xcc\xde\x93\xfa\x96\x7b",
		 "\uff7e\uff70\uff8c\uff9e\u65e5\u672c"},
		{"Shift-JIS with a private-use character", "\xf0\x40\x93\xfa", "?\u65e5"},
		// \xe9m would be a kanji, but the last \xe9 has no trail byte.
		{"Windows-1252", "Pok\xe9mon Caf\xe9", "Pok\u00e9mon Caf\u00e9"},
		{"Windows-1252's own signs", "\x93quoted\x94 \x80" "5 \x85", "\u201cquoted\u201d \u20ac5 \u2026"},
		// Shift-JIS would read \x81B as one character, but not \x8d\x1b.
		{"Windows-1252's holes and controls", "A\x81" "B\x8d\x1b", "A?B??"},
		// Half-width katakana alone hold no two-byte character.
		{"single bytes that Shift-JIS would read as katakana", "\xb6\xc0", "\u00b6\u00c0"},
	};
	use_locale("C.UTF-8");
	for (const text_case &c : cases)
		EXPECT_EQ(description_shown(c.bytes), c.shown) << c.label;
}

// Outside a UTF-8 locale a description is shown byte for byte, but for
// its controls.
TEST_F(texts, descriptions_in_the_c_locale_keep_their_bytes)
{
	const text_case cases[] = {
		{"Windows-1252", "Pok\xe9mon Caf\xe9", "Pok\xe9mon Caf\xe9"},
		// Its lead bytes in the C1 range among them.
		{"Shift-JIS", "\x83\x5a\x81\x5b\x83\x75\x93\xfa\xe9\x6d", "?Z?[?u?\xfa\xe9m"},
		{"controls", "A\x1b[2J\x9b" "1\x7f", "A?[2J?1?"},
	};
	use_locale("C");
	for (const text_case &c : cases)
		EXPECT_EQ(description_shown(c.bytes), c.shown) << c.label;
}

// ASCII on every card: in a UTF-8 locale each byte beyond it is '?',
// even where the bytes would be UTF-8; outside one the bytes are kept.
TEST_F(texts, name_fields_beyond_ascii)
{
	const struct {
		std::string label, bytes, in_utf8, in_c;
	} cases[] = {
		{"Latin-1 and stray bytes", "BESLES-\xe9\x80\xff" "01", "BESLES-???01", "BESLES-\xe9?\xff" "01"},
		{"UTF-8", "Caf\xc3\xa9", "Caf??", "Caf\xc3\xa9"},
		{"controls", "N\tM\x1b]0;x\x07", "N?M?]0;x?", "N?M?]0;x?"},
		{"a full field", std::string(54, 'N'), std::string(54, 'N'), std::string(54, 'N')},
	};
	for (const char *locale : {"C.UTF-8", "C"}) {
		use_locale(locale);
		bool utf8 = std::strcmp(locale, "C") != 0;
		for (const auto &c : cases)
			EXPECT_EQ(name_shown(c.bytes), utf8 ? c.in_utf8 : c.in_c) << c.label << " in " << locale;
	}
}

// The format characters held back: every one of category Cf in Unicode
// 15.1, whose 170 the standard counts, but for the two joiners, and with
// the line and paragraph separators; none around them.
TEST(format_characters, are_category_cf_but_the_joiners_with_the_separators)
{
	int count = 0;
	for (char32_t c = 0; c <= 0x10ffff; c++)
		count += is_format(c);
	EXPECT_EQ(count, 170 - 2 + 2);
	const struct {
		char32_t c;
		bool format;
	} cases[] = {
		{0x00ac, false}, {0x00ad, true}, {0x00ae, false}, {0x0605, true}, {0x0606, false},
		{0x061c, true}, {0x06dd, true}, {0x070f, true}, {0x0891, true}, {0x08e2, true},
		{0x180e, true}, {0x200b, true}, {0x200c, false}, {0x200d, false}, {0x200e, true},
		{0x200f, true}, {0x2027, false}, {0x2028, true}, {0x2029, true}, {0x202e, true},
		{0x202f, false}, {0x2060, true}, {0x2064, true}, {0x2065, false}, {0x2066, true},
		{0x2069, true}, {0x206f, true}, {0x2070, false}, {0xfeff, true}, {0xfff8, false},
		{0xfff9, true}, {0xfffb, true}, {0xfffc, false}, {0x110bd, true}, {0x110cd, true},
		{0x1342f, false}, {0x13430, true}, {0x1343f, true}, {0x13440, false}, {0x1bca3, true},
		{0x1d173, true}, {0x1d17a, true}, {0x1d17b, false}, {0xe0000, false}, {0xe0001, true},
		{0xe0002, false}, {0xe0020, true}, {0xe007f, true}, {0xe0080, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(is_format(c.c), c.format) << std::hex << static_cast<unsigned>(c.c);
}

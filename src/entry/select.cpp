// Choosing saves by a text in their names, titles or descriptions, each
// matched in its UTF-8 form, full-width letters as ASCII, whatever the
// locale, so that the same command takes the same saves everywhere.

#include "base/fail.h"
#include "console/text.h"
#include "entry/select.h"

static const char *texts[most_texts];
static int text_count;
static const char *left_out[most_texts];
static int left_out_count;
static int taken;
static bool deleted_too;
static int passed_over;

void start_selection()
{
	text_count = 0;
	left_out_count = 0;
	taken = 0;
	deleted_too = false;
	passed_over = 0;
}

void take_deleted()
{
	deleted_too = true;
}

bool selection_given()
{
	return text_count > 0;
}

bool deleted_taken()
{
	return deleted_too;
}

int deleted_passed_over()
{
	int count = passed_over;

	passed_over = 0;
	return count;
}

// A text typed in full-width letters matches as the card's titles are
// shown: U+FF01 to U+FF5E (EF BC 81 to EF BD 9E) and the ideographic
// space (E3 80 80) become ASCII. The text only shrinks, in place.
static void narrow(char *text)
{
	const unsigned char *from = reinterpret_cast<const unsigned char *>(text);
	char *to = text;

	while (*from != '\0') {
		if (from[0] == 0xEF && (from[1] == 0xBC || from[1] == 0xBD) && from[2] >= 0x80 && from[2] <= 0xBF) {
			unsigned code = 0xFF00 + (from[1] - 0xBC) * 0x40 + (from[2] - 0x80);
			if (code >= 0xFF01 && code <= 0xFF5E) {
				*to++ = static_cast<char>(code - 0xFF01 + '!');
				from += 3;
				continue;
			}
		}
		if (from[0] == 0xE3 && from[1] == 0x80 && from[2] == 0x80) {
			*to++ = ' ';
			from += 3;
			continue;
		}
		*to++ = static_cast<char>(*from++);
	}
	*to = '\0';
}

bool select_text(char *text)
{
	if (text_count == most_texts)
		return false;
	narrow(text);
	texts[text_count++] = text;
	return true;
}

bool exclude_text(char *text)
{
	if (left_out_count == most_texts)
		return false;
	narrow(text);
	left_out[left_out_count++] = text;
	return true;
}

static char folded(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static bool starts_with(const char *text, const char *part)
{
	for (; *part != '\0'; text++, part++)
		if (folded(*text) != folded(*part))
			return false;
	return true;
}

static bool holds(const char *text, const char *part)
{
	for (; *text != '\0'; text++)
		if (starts_with(text, part))
			return true;
	return part[0] == '\0';
}

static bool matches(const shown_texts &shown, const char *part)
{
	return holds(shown.name, part) || holds(shown.title, part) || holds(shown.description, part);
}

static bool matches_any(const shown_texts &shown, const char *const *parts, int count)
{
	for (int i = 0; i < count; i++)
		if (matches(shown, parts[i]))
			return true;
	return false;
}

bool excluded(const save_view &save)
{
	shown_texts shown;

	if (left_out_count == 0)
		return false;
	texts_in_utf8(save, shown);
	return matches_any(shown, left_out, left_out_count);
}

bool selected(const save_view &save)
{
	shown_texts shown;

	if (save.deleted && !deleted_too) {
		passed_over++;
		return false;
	}
	if (text_count == 0 && left_out_count == 0)
		return true;
	texts_in_utf8(save, shown);
	if (matches_any(shown, left_out, left_out_count))
		return false;
	if (text_count == 0)
		return true;
	if (!matches_any(shown, texts, text_count))
		return false;
	taken++;
	return true;
}

bool selection_took_any()
{
	if (text_count == 0 || taken > 0)
		return true;
	tell("no save matches the selection");
	return false;
}

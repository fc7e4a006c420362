// Choosing saves by a text in their names, titles or descriptions, each
// matched in its UTF-8 form, full-width letters as ASCII, whatever the
// locale, so that the same command takes the same saves everywhere.
#include <stdio.h>

#include "console/text.h"
#include "entry/select.h"

constexpr int most_texts = 32;

static const char *texts[most_texts];
static int text_count;
static int taken;
static bool deleted_too;
static int passed_over;

void start_selection()
{
	text_count = 0;
	taken = 0;
	deleted_too = false;
	passed_over = 0;
}

void take_deleted()
{
	deleted_too = true;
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

bool select_text(const char *text)
{
	if (text_count == most_texts)
		return false;
	texts[text_count++] = text;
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

bool selected(const save_view &save)
{
	shown_texts shown;

	if (save.deleted && !deleted_too) {
		passed_over++;
		return false;
	}
	if (text_count == 0)
		return true;
	texts_in_utf8(save, shown);
	for (int i = 0; i < text_count; i++)
		if (matches(shown, texts[i])) {
			taken++;
			return true;
		}
	return false;
}

bool selection_took_any()
{
	if (text_count == 0 || taken > 0)
		return true;
	fprintf(stderr, "sorvik: no save matches the selection\n");
	return false;
}

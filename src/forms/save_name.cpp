// File names from name fields: one path component, never "." or "..",
// never hidden, and one that every file system a card's saves go to takes.
#include <string.h>

#include "base/decimal.h"
#include "forms/save_name.h"

static const char refused_by_fat[] = "/\\:*?\"<>|";
static const char empty_stem[] = "save";
constexpr char stand_in = '_';

static bool kept(char c, bool first)
{
	unsigned char b = static_cast<unsigned char>(c);

	return b >= ' ' && b < 0x7F && strchr(refused_by_fat, c) == nullptr && !(first && c == '.');
}

void stem_of(const char *name_field, char *stem)
{
	size_t length = 0;

	while (length < save_name_length && name_field[length] != '\0') {
		stem[length] = kept(name_field[length], length == 0) ? name_field[length] : stand_in;
		length++;
	}
	stem[length] = '\0';
	if (length == 0)
		put_string(stem, empty_stem);
}

void file_name(const char *stem, const char *extension, unsigned attempt, char *name)
{
	char *end = put_string(name, stem);

	if (attempt > 1)
		end = put_decimal(put_string(end, "-"), attempt);
	if (extension[0] != '\0')
		put_string(put_string(end, "."), extension);
}

// Folder names from image paths: one path component that every file
// system a card's saves go to takes, and the same for every run.
#include <string.h>

#include "base/extension.h"
#include "write/image_stem.h"

static const char refused_by_fat[] = "/\\:*?\"<>|";
constexpr char stand_in = '_';
constexpr unsigned char delete_character = 0x7F;

// Paths that name a descriptor, not a file.
static const char *const descriptor_names[] = {"/dev/fd/", "/proc/self/fd/", "/dev/stdin"};

// The length of the valid UTF-8 character at text, or 0; the zero byte
// that ends the text is never a continuation byte.
static size_t character_length(const unsigned char *text)
{
	unsigned char lead = text[0];
	unsigned char low = 0x80, high = 0xBF;
	size_t length;

	if (lead < 0x80)
		return 1;
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		low = lead == 0xE0 ? 0xA0 : low;  // no overlong form
		high = lead == 0xED ? 0x9F : high; // no surrogate
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		low = lead == 0xF0 ? 0x90 : low;
		high = lead == 0xF4 ? 0x8F : high; // up to U+10FFFF
	} else {
		return 0;
	}
	if (text[1] < low || text[1] > high)
		return 0;
	for (size_t i = 2; i < length; i++)
		if (text[i] < 0x80 || text[i] > 0xBF)
			return 0;
	return length;
}

static bool kept(unsigned char c)
{
	return c >= ' ' && c != delete_character && strchr(refused_by_fat, c) == nullptr;
}

static bool names_descriptor(const char *path)
{
	if (strcmp(path, "-") == 0)
		return true;
	for (const char *name : descriptor_names)
		if (strncmp(path, name, strlen(name)) == 0)
			return true;
	return strncmp(path, "/proc/", 6) == 0 && strstr(path, "/fd/") != nullptr;
}

bool image_stem(const char *path, char *stem)
{
	const char *slash = strrchr(path, '/');
	const char *name = slash != nullptr ? slash + 1 : path;

	if (names_descriptor(path) || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
		return false;
	const char *extension = last_extension(name);
	size_t length = extension != nullptr ? static_cast<size_t>(extension - 1 - name) : strlen(name);
	const unsigned char *from = reinterpret_cast<const unsigned char *>(name);
	size_t at = 0;
	while (at < length && at < image_stem_room - 1) {
		size_t used = character_length(from + at);
		if (used > 1 && at + used <= length && at + used < image_stem_room) {
			memcpy(stem + at, from + at, used);
			at += used;
			continue;
		}
		stem[at] = used == 1 && kept(from[at]) ? name[at] : stand_in;
		at++;
	}
	stem[at] = '\0';
	return true;
}

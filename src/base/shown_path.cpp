// Paths shown. A file or a pipe gets the path's bytes but for the
// controls that would break its lines; a terminal would also take C1
// controls as commands and reorder the line at a format character.
#include <langinfo.h>
#include <string.h>
#include <unistd.h>

#include "base/characters.h"
#include "base/shown_path.h"

constexpr char replacement = '?';

static bool utf8;
static bool stdout_terminal;
static bool stderr_terminal;

void start_shown_paths()
{
	utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
	stdout_terminal = isatty(STDOUT_FILENO);
	stderr_terminal = isatty(STDERR_FILENO);
}

static bool on_terminal(FILE *stream)
{
	return (stream == stdout && stdout_terminal) || (stream == stderr && stderr_terminal);
}

// Whether the character or byte at text[at] is shown as it is; *used is
// the bytes it takes.
static bool shown_as_is(const unsigned char *text, size_t length, size_t at, bool terminal, size_t *used)
{
	unsigned char b = text[at];

	*used = 1;
	if (b < 0x80)
		return !is_control(b);
	if (!terminal)
		return true;
	if (!utf8)
		return !is_control(b);
	char32_t c = decode_utf8(text, length, at, used);
	return c != not_decoded && !is_control(c) && !is_format(c);
}

// The bytes shown as they are go out in runs.
int write_path(FILE *stream, const char *path)
{
	const unsigned char *text = reinterpret_cast<const unsigned char *>(path);
	size_t length = strlen(path), kept = 0, used;
	bool terminal = on_terminal(stream);
	int result = 0;

	for (size_t at = 0; at < length; at += used) {
		if (shown_as_is(text, length, at, terminal, &used))
			continue;
		if (fwrite(path + kept, 1, at - kept, stream) != at - kept || putc(replacement, stream) == EOF)
			result = EOF;
		kept = at + used;
	}
	if (fwrite(path + kept, 1, length - kept, stream) != length - kept)
		result = EOF;
	return result;
}

void show_path(FILE *stream, const char *path, char *shown, size_t room)
{
	const unsigned char *text = reinterpret_cast<const unsigned char *>(path);
	size_t length = strlen(path), filled = 0, used;
	bool terminal = on_terminal(stream);

	for (size_t at = 0; at < length; at += used) {
		bool as_is = shown_as_is(text, length, at, terminal, &used);
		size_t taken = as_is ? used : 1;
		if (filled + taken >= room)
			break;
		if (as_is)
			memcpy(shown + filled, path + at, used);
		else
			shown[filled] = replacement;
		filled += taken;
	}
	shown[filled] = '\0';
}

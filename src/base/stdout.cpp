// Standard output. The first write error is kept where it happens: on a
// terminal each line is written at once, and later calls can change
// errno before the flush that reports it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "base/decimal.h"
#include "base/fail.h"
#include "base/shown_path.h"
#include "base/stdout.h"

constexpr int standard_descriptors = 3;

static int first_error;

// Each message on standard error is put together from parts (the path as
// shown, then its text) and goes out whole, in one write at its line
// feed, so that the messages of runs side by side do not mix.
static char error_buffer[BUFSIZ];
// Standard output's buffer is the run's own, as the C library would make
// it (line by line on a terminal), so that no allocation sizes it: room
// for a line that holds two paths, and for the folder mode an image's
// lines, so that they go out in one write. Its pages are only touched as
// far as the text reaches.
constexpr size_t line_room = 4 * PATH_MAX;
constexpr size_t lines_an_image = 15; // a card's saves, at most
static char output_buffer[line_room * lines_an_image];
// Lines held until their image is done (write_held_lines); a message on
// standard error writes them first.
static bool holding_lines;

void start_standard_streams()
{
	for (int fd = 0; fd < standard_descriptors; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
			open("/dev/null", O_RDONLY);
	setvbuf(stderr, error_buffer, _IOLBF, sizeof error_buffer);
	setvbuf(stdout, output_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, line_room);
	first_error = 0;
	clearerr(stdout);
}

// A call that failed is noted with its errno, before later calls change
// it; on a pipe a failed write shows in the call whose text filled the
// buffer.
static void note(int result)
{
	if (result < 0 && first_error == 0)
		first_error = errno;
}

void say(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	note(vprintf(format, args));
	va_end(args);
}

void put_text(const char *text)
{
	note(fputs(text, stdout));
}

void put_bytes(const char *bytes, size_t count)
{
	if (fwrite(bytes, 1, count, stdout) != count)
		note(-1);
}

void put_number(int32_t number)
{
	char digits[decimal_room];

	put_decimal(digits, static_cast<unsigned>(number));
	put_text(digits);
}

void write_lines_by_image()
{
	holding_lines = !isatty(STDOUT_FILENO);
	setvbuf(stdout, output_buffer, holding_lines ? _IOFBF : _IOLBF, sizeof output_buffer);
}

void write_held_lines()
{
	if (holding_lines && first_error == 0)
		note(fflush(stdout));
}

void put_path(const char *path)
{
	note(write_path(stdout, path));
}

int settle_stdout()
{
	note(fflush(stdout));
	int error = first_error;
	if (error != 0) {
		// What could not be written is dropped, not tried again at exit.
		__fpurge(stdout);
		clearerr(stdout);
		first_error = 0;
	}
	return error;
}

void flush_stdout()
{
	note(fflush(stdout));
	if (first_error != 0)
		stdout_failure(first_error);
}

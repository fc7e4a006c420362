// Standard output. The first write error is kept where it happens: on a
// terminal each line is written at once, and later calls can change
// errno before the flush that reports it.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/stdout.h"

constexpr int standard_descriptors = 3;

static int first_error;

void start_standard_streams()
{
	for (int fd = 0; fd < standard_descriptors; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
			open("/dev/null", O_RDONLY);
	first_error = 0;
	clearerr(stdout);
}

static void note_error()
{
	if (first_error == 0 && ferror(stdout))
		first_error = errno;
}

void say(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	note_error();
}

void flush_stdout()
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return;
	note_error();
	stdout_failure(first_error);
}

// Standard output. The first write error is kept where it happens: on a
// terminal each line is written at once, and later calls can change
// errno before the flush that reports it.
#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "run/fail.h"
#include "run/stdout.h"

static int first_error;

static void note_error()
{
	if (first_error == 0 && ferror(stdout))
		first_error = errno;
}

void vsay(const char *format, va_list args)
{
	vprintf(format, args);
	note_error();
}

void say(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsay(format, args);
	va_end(args);
}

// A message about standard output cannot go there.
void flush_stdout()
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return;
	note_error();
	fprintf(stderr, "Error writing standard output: %s\n", strerror(first_error));
	longjmp(failure_exit, 1);
}

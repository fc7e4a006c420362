// The failure exits: undo, message, then back to the entry point.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/fail.h"
#include "base/interrupt.h"

static jmp_buf *failure_exit;

void set_failure_exit(jmp_buf *exit)
{
	failure_exit = exit;
}

[[noreturn]] static void unwind()
{
	longjmp(*failure_exit, 1);
}

// The message is the run's last word on standard output, and the status
// is 1 whether or not it can be written.
void fail(const char *format, ...)
{
	va_list args;

	undo_now();
	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	unwind();
}

// A report of the system's own reason on standard error, the errno of the
// call that failed taken before the undo step's own calls change it.
static void report_error(const char *what, int error)
{
	undo_now();
	fprintf(stderr, "%s: %s\n", what, strerror(error));
}

void seek_failure(seek_side side, int error)
{
	report_error("Fseek failed", error);
	if (side == seek_side::image)
		fail("Error reading input file\n");
	fail("Error writing output file\n");
}

void read_failure(int error)
{
	report_error("Fread failed", error);
	fail("Error reading input file\n");
}

void write_failure()
{
	fail("Error writing output file.\n");
}

void terminal_failure(const char *what, int error)
{
	report_error(what, error);
	unwind();
}

// A message about standard output cannot go there.
void stdout_failure(int error)
{
	report_error("Error writing standard output", error);
	unwind();
}

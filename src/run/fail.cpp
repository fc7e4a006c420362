// The failure exits: the message, then back to the entry point.
#include <stdarg.h>
#include <stdio.h>

#include "run/fail.h"
#include "run/stdout.h"

// Any value but failed_input, such as the 0 set at the start of a run, makes seek_failure blame
// the output.
int32_t failed_file;
jmp_buf failure_exit;

void fail(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsay(format, args);
	va_end(args);
	longjmp(failure_exit, 1);
}

void seek_failure()
{
	// Before fail, whose printing could change errno.
	perror("Fseek failed");
	if (failed_file == failed_input)
		fail("Error reading input file\n");
	fail("Error writing output file\n");
}

void read_failure()
{
	perror("Fread failed");
	fail("Error reading input file\n");
}

void write_failure()
{
	fail("Error writing output file.\n");
}

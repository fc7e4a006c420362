// The failure exits: undo, message, then back to the entry point.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "base/shown_path.h"
#include "base/stdout.h"

static jmp_buf *failure_exit;
static jmp_buf *run_exit;
static const char *voice_image;

jmp_buf *set_failure_exit(jmp_buf *exit)
{
	jmp_buf *before = failure_exit;

	failure_exit = exit;
	return before;
}

void speak_for_image(const char *image)
{
	voice_image = image;
}

[[noreturn]] static void unwind()
{
	longjmp(*failure_exit, 1);
}

// "sorvik: FILE: ", the start of a message on standard error, after the
// lines held for standard output.
static void start_message(const char *file)
{
	write_held_lines();
	fputs("sorvik: ", stderr);
	write_path(stderr, file);
	fputs(": ", stderr);
}

// On standard output, the message is the run's last word there, and the
// status is 1 whether or not it can be written.
static void vcomplain(const char *format, va_list args)
{
	if (voice_image == nullptr) {
		vprintf(format, args);
		return;
	}
	start_message(voice_image);
	vfprintf(stderr, format, args);
}

void complain(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vcomplain(format, args);
	va_end(args);
}

void fail(const char *format, ...)
{
	va_list args;

	undo_now();
	va_start(args, format);
	vcomplain(format, args);
	va_end(args);
	unwind();
}

void tell_reason(const char *file, int error)
{
	tell_note(file, strerror(error));
}

void tell_note(const char *file, const char *note)
{
	start_message(file);
	fprintf(stderr, "%s\n", note);
}

void fail_with_note(const char *file, const char *note)
{
	undo_now();
	tell_note(file, note);
	unwind();
}

static void vtell(const char *format, va_list args)
{
	write_held_lines();
	fputs("sorvik: ", stderr);
	vfprintf(stderr, format, args);
	fputc('\n', stderr);
}

void tell(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vtell(format, args);
	va_end(args);
}

void give_up(const char *format, ...)
{
	va_list args;

	undo_now();
	va_start(args, format);
	vtell(format, args);
	va_end(args);
	unwind();
}

void set_run_exit(jmp_buf *exit)
{
	run_exit = exit;
}

void fail_run_saying(const char *file, const char *why)
{
	undo_now();
	tell_note(file, why);
	longjmp(*run_exit, 1);
}

void fail_run(const char *file, int error)
{
	fail_run_saying(file, strerror(error));
}

// A report of the system's own reason on standard error, the errno of the
// call that failed taken before the undo step's own calls change it.
static void report_error(const char *what, int error)
{
	undo_now();
	write_held_lines();
	if (voice_image != nullptr)
		start_message(voice_image);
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

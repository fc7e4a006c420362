// The ways a run ends early. Each first runs the undo step that is armed
// (see interrupt.h), so that nothing unfinished outlives a message that
// cannot be written, then prints its message and unwinds to the point
// that the entry set, which closes what is open and ends with status 1.
#ifndef SORVIK_FAIL_H
#define SORVIK_FAIL_H

#include <setjmp.h>

// Where every failure unwinds to; set by the entry before anything can
// fail.
void set_failure_exit(jmp_buf *exit);

// A message on standard output.
[[noreturn]] void fail(const char *format, ...)
	__attribute__((format(printf, 1, 2)));

// The file whose positioning failed.
enum class seek_side { image, output };

// Each takes the errno of the call that failed.
[[noreturn]] void seek_failure(seek_side side, int error);
[[noreturn]] void read_failure(int error);
[[noreturn]] void write_failure();
// what: "Error setting the terminal" or "Error restoring the terminal".
[[noreturn]] void terminal_failure(const char *what, int error);
[[noreturn]] void stdout_failure(int error);

#endif

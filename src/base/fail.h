// The ways a run ends early. Each first runs the undo step that is armed
// (see interrupt.h), so that nothing unfinished outlives a message that
// cannot be written, then prints its message and unwinds to the point
// that the entry set, which closes what is open and ends with status 1
// (or, in a listing, goes on with the next image). Each path in a message
// is shown as write_path shows it.
#ifndef SORVIK_FAIL_H
#define SORVIK_FAIL_H

#include <setjmp.h>

// Where every failure unwinds to; set by the entry before anything can
// fail. Returns the point set before.
jmp_buf *set_failure_exit(jmp_buf *exit);

// Messages go to standard output, or, for an image named here (in a
// listing), to standard error as "sorvik: IMAGE: MESSAGE"; null gives
// them back to standard output.
void speak_for_image(const char *image);

[[noreturn]] void fail(const char *format, ...)
	__attribute__((format(printf, 1, 2)));

// A message in the same voice that ends nothing.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The system's reason why a file could not be used, on standard error:
// "sorvik: FILE: REASON".
void tell_reason(const char *file, int error);
// And a reason of the tool's own: "sorvik: FILE: NOTE".
void tell_note(const char *file, const char *note);

// The same note, ending what the failure exit ends (an image in a
// listing, or the run).
[[noreturn]] void fail_with_note(const char *file, const char *note);

// A reason of the tool's own on standard error: "sorvik: MESSAGE" and the
// line end.
void tell(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same reason, ending the run.
[[noreturn]] void give_up(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A file the run cannot write ends the whole run, whichever image it is
// on, with its reason; it unwinds to the run's own exit point.
void set_run_exit(jmp_buf *exit);
[[noreturn]] void fail_run(const char *file, int error);
// The same with the run's own reason: "sorvik: FILE: WHY".
[[noreturn]] void fail_run_saying(const char *file, const char *why);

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

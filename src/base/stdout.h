// The standard streams: the run's dialogue and listings go to standard
// output through say(); the failure exits write their own messages.
#ifndef SORVIK_STDOUT_H
#define SORVIK_STDOUT_H

#include <stddef.h>
#include <stdint.h>

// At the start of a run: any of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null for reading only, so that no file the run opens
// takes its number, while a write to it still fails; standard error is
// written a line at a time; and the first standard-output error is
// forgotten.
void start_standard_streams();

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Plain text and numbers, for what is shown of every save: formatted
// output would cost more than the rest of a save.
void put_text(const char *text);
void put_number(int32_t number);
// Bytes as they are, for text that is not a C string.
void put_bytes(const char *bytes, size_t count);
// A path, as write_path shows it.
void put_path(const char *path);

// From here on lines are held until write_held_lines, and go out in one
// write, for lines that tell what is done an image at a time; on a
// terminal each line is written once it is complete. Before anything is
// said.
void write_lines_by_image();
// Writes the lines held, if any: at the end of an image, and before any
// message on standard error, so that the two keep their order.
void write_held_lines();

// Flushes standard output; returns the error of the first write that
// failed, or 0, and forgets it with what was left unwritten, for a run
// that tells of it in its own words.
int settle_stdout();

// Flushes standard output; a run whose output is lost ends here, with
// the error of the first write that failed.
void flush_stdout();

#endif

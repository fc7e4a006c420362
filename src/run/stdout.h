// Standard output, where every message of the run goes.
#ifndef SORVIK_STDOUT_H
#define SORVIK_STDOUT_H

#include <stdarg.h>

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsay(const char *format, va_list args);

// Flushes standard output; a run whose output is lost ends here, with
// the error of the first write that failed.
void flush_stdout();

#endif

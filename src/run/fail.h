// The ways a run ends early. Each prints its message and unwinds to the
// entry point, which closes what is open and ends the run with status 1.
#ifndef SORVIK_FAIL_H
#define SORVIK_FAIL_H

#include <setjmp.h>
#include <stdint.h>

// Which stream a failed seek was on.
constexpr int32_t failed_input = 1;
constexpr int32_t failed_output = 2;

extern int32_t failed_file;
extern jmp_buf failure_exit;

[[noreturn]] void fail(const char *format, ...)
	__attribute__((format(printf, 1, 2)));
[[noreturn]] void seek_failure();
[[noreturn]] void read_failure();
[[noreturn]] void write_failure();

#endif

// What the run shows of a save.
#ifndef SORVIK_SHOW_H
#define SORVIK_SHOW_H

#include <stddef.h>
#include <stdint.h>

// The save's report: its number and size, its description (none when it
// is empty) and its name field, each text up to its first zero byte and
// at most its length, control bytes shown as '?'.
void show_report(int32_t number, int32_t blocks, const char *description,
		 size_t description_length, const char *name_field, size_t name_length);

#endif

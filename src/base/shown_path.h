// Paths as the run's lines and messages show them. The files written keep
// their exact names; only what is shown of a name changes.
#ifndef SORVIK_SHOWN_PATH_H
#define SORVIK_SHOWN_PATH_H

#include <stdio.h>

// At the start of a run, after the locale is set: whether standard output
// and standard error are terminals, and whether the locale's character
// set is UTF-8.
void start_shown_paths();

// Writes the path to the stream with its C0 controls and DEL as '?', so
// that a tab or a line feed cannot split a line. On a terminal its C1
// controls, format characters and bytes that are not UTF-8 are '?' too
// (outside a UTF-8 locale, the bytes of the C1 range), as ls shows names.
// Returns EOF when a write fails.
int write_path(FILE *stream, const char *path);

// The same into shown, for a message made with a format that names more
// than its file; cut to room - 1 bytes.
void show_path(FILE *stream, const char *path, char *shown, size_t room);

#endif

// The single-save file being written: opened, refused, written, finished
// or discarded here alone.
#ifndef SORVIK_OUTPUT_H
#define SORVIK_OUTPUT_H

#include <stdint.h>

#include "forms/save_file.h"

// At the start of a run: no file written yet.
void start_outputs();

enum class opened { file, the_image, written_before };

struct opening {
	opened result;
	int32_t save_number; // the save whose file it is, for written_before
};

// Opens path for writing. An existing regular file is replaced by a new
// file in its folder once that is whole (close_output), or, where a rename
// cannot do that, emptied and written in place. A path that leads to the
// image, or to a file that this run has written, is refused and left
// untouched. Ends the run when the file cannot be opened or used, with
// the reply and the reason on standard error.
opening open_output(const char *path);

void write_output(const save_file &file);

// Closes the file, which then takes the place of the file it replaces,
// and counts as the file of this save.
void close_output(int32_t save_number);

// After a failure, whose undo step has already removed an unfinished
// file of the run's own: closes what is still open.
void drop_output();

#endif

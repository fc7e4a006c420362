// A single-save file's bytes, in one of the forms that other tools load:
// the save's name field then its blocks (.psx), its directory frame as a
// card holds it for this save at block 1 then its blocks (.mcs), or its
// blocks alone (a raw save).
#ifndef SORVIK_SAVE_FILE_H
#define SORVIK_SAVE_FILE_H

#include <stddef.h>

#include "card/contents.h"
#include "card/layout.h"

enum class file_format { psx, mcs, raw };

struct save_file {
	unsigned char head[frame_length]; // before the blocks
	size_t head_length;
	const unsigned char *blocks;
	size_t size; // of the blocks
};

save_file file_of(const save_contents &contents, file_format format);

// The extension of its name in a folder; empty for a raw save, which is
// named as its name field alone.
const char *extension_of(file_format format);

// Writes the file to fd whole; returns 0, or the errno of the write that
// failed.
int write_save_file(int fd, const save_file &file);

#endif

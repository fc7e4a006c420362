// A save's contents: its name field and its blocks, read whole before it
// is written, so a save that the image does not hold whole is never
// written.
#ifndef SORVIK_CONTENTS_H
#define SORVIK_CONTENTS_H

#include <stddef.h>

#include "card/walk.h"

struct save_contents {
	const char *name_field;           // name_length bytes
	const unsigned char *first_block; // null when the image ends before it
	const unsigned char *blocks;      // the save's blocks in file order
	size_t size;                      // of the blocks
};

// Reads every block of the save; false when the image ends inside one.
// The blocks stay where they are until the next save is read.
bool read_contents(const save &s, save_contents &contents);

#endif

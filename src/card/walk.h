// The walk over the card's directory, which decides which blocks form
// each save and numbers the saves in card order: the live saves, then
// the deleted ones, numbered on from them. It hands them over one by one,
// as values, and knows nothing of what is done with them.
#ifndef SORVIK_WALK_H
#define SORVIK_WALK_H

#include <stdint.h>

#include "card/directory.h"

struct save {
	int32_t number;       // from 1, in card order, live saves first
	int32_t block_count;
	int32_t blocks[card_blocks]; // from 1, in the order of the save's file
	bool deleted;
	// A deleted save is whole when nothing says that later saves took
	// any of its blocks; a live save always is.
	bool whole;
};

// The states of the blocks of one kind of save.
struct save_states {
	unsigned char first, middle, last;
};

struct walk {
	const card_directory *directory;
	int32_t holder[card_blocks + 1]; // each block's save, by its first block, or 0
	const save_states *states;       // of the saves being walked
	int32_t next_block;              // the block the walk looks at next
	int32_t next_number;
};

walk start_walk(const card_directory &directory);

// The next save, or false when the card holds no more.
bool next_save(walk &w, save &s);

#endif

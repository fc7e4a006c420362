// The walk over the card's directory, which decides which blocks form
// each save and numbers the saves in card order. It hands them over one
// by one, as values, and knows nothing of what is done with them.
#ifndef SORVIK_WALK_H
#define SORVIK_WALK_H

#include <stdint.h>

#include "card/directory.h"

struct save {
	int32_t number;       // from 1, in card order
	int32_t block_count;
	int32_t blocks[card_blocks]; // from 1, in the order of the save's file
};

struct walk {
	const card_directory *directory;
	int32_t holder[card_blocks + 1]; // each block's save, by its first block, or 0
	int32_t next_block;              // the block the walk looks at next
	int32_t next_number;
};

walk start_walk(const card_directory &directory);

// The next save, or false when the card holds no more.
bool next_save(walk &w, save &s);

#endif

// The walk over the card's directory. Every FIRST block begins a save,
// and saves are numbered in card order; every other block is stepped
// over. A save whose links are sound is its chain, in link order. Those
// chains are found before any save is extracted, so that no other save
// takes their blocks: every other save is its first block, the MIDDLE
// blocks right after it and one LAST after those, stopping before a
// block that another save holds. No block is in two saves.
#include <string.h>

#include "card/card.h"
#include "card/output.h"

// For each block, the first block of the save that holds it, or 0.
static int32_t holder[card_blocks + 1];

static void take_block(int32_t first, int32_t block)
{
	holder[block] = first;
	cursor.blocks[cursor.block_count++] = block;
}

static void release_blocks()
{
	for (int32_t i = 0; i < cursor.block_count; i++)
		holder[cursor.blocks[i]] = 0;
}

// Takes the blocks that the links from first reach. Returns whether they
// are sound: each link names a MIDDLE or LAST block that no save holds
// yet, they end at a LAST block, or at first itself for a save of one
// block, and first's size field counts the blocks reached.
static bool follow_links(int32_t first)
{
	int32_t block = first;
	unsigned char state;
	uint16_t link;

	cursor.block_count = 0;
	for (;;) {
		take_block(first, block);
		if (block != first && block_state(block) == LAST)
			break;
		link = block_link(block);
		if (link == no_link && block == first)
			break;
		if (link >= card_blocks)
			return false;
		block = link + 1;
		state = block_state(block);
		if (holder[block] != 0 || (state != MIDDLE && state != LAST))
			return false;
	}
	return block_save_size(first) ==
	       static_cast<uint32_t>(block_size * cursor.block_count);
}

// Sound chains are taken in card order, each out of reach of the later
// ones; a save whose links are not sound gives back what it took.
static void take_sound_chains()
{
	for (int32_t block = 1; block <= card_blocks; block++)
		if (block_state(block) == FIRST && !follow_links(block))
			release_blocks();
}

// A sound chain again, now that its blocks are held: its size field
// says how many links to follow.
static void chain_of(int32_t first)
{
	cursor.block_count = static_cast<int32_t>(block_save_size(first) / block_size);
	cursor.blocks[0] = first;
	for (int32_t i = 1; i < cursor.block_count; i++)
		cursor.blocks[i] = block_link(cursor.blocks[i - 1]) + 1;
}

static bool is_open(int32_t block, unsigned char state)
{
	return block <= card_blocks && holder[block] == 0 &&
	       block_state(block) == state;
}

// A save whose links are not sound lies block after block.
static void run_of(int32_t first)
{
	int32_t next = first + 1;

	cursor.block_count = 0;
	take_block(first, first);
	while (is_open(next, MIDDLE))
		take_block(first, next++);
	if (is_open(next, LAST))
		take_block(first, next);
}

// One step: extracts the save that begins at this block, or steps over it.
void walk_step()
{
	int32_t block = cursor.state_index++;

	if (block_state(block) != FIRST)
		return;
	// Before its turn, only a sound chain holds its first block.
	if (holder[block] == block)
		chain_of(block);
	else
		run_of(block);
	report_save();
	write_save();
	close_output();
}

void walk_card()
{
	memset(holder, 0, sizeof holder);
	take_sound_chains();
	while (cursor.state_index <= card_blocks)
		walk_step();
}

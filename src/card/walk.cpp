// Every FIRST block begins a save, and saves are numbered in card order;
// every other block is stepped over. A save whose links are sound is its
// chain, in link order. Those chains are found before any save is handed
// over, so that no other save takes their blocks: every other save is its
// first block, the MIDDLE blocks right after it and one LAST after those,
// stopping before a block that another save holds. No block is in two
// saves.
#include "card/walk.h"

static void take_block(walk &w, save &s, int32_t first, int32_t block)
{
	w.holder[block] = first;
	s.blocks[s.block_count++] = block;
}

static void release_blocks(walk &w, const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++)
		w.holder[s.blocks[i]] = 0;
}

// Takes the blocks that the links from first reach. Returns whether they
// are sound: each link names a MIDDLE or LAST block that no save holds
// yet, they end at a LAST block, or at first itself for a save of one
// block, and first's size field counts the blocks reached.
static bool follow_links(walk &w, save &s, int32_t first)
{
	const card_directory &d = *w.directory;
	int32_t block = first;

	s.block_count = 0;
	for (;;) {
		take_block(w, s, first, block);
		if (block != first && d.state(block) == LAST)
			break;
		uint16_t link = d.link(block);
		if (link == no_link && block == first)
			break;
		if (link >= card_blocks)
			return false;
		block = link + 1;
		unsigned char state = d.state(block);
		if (w.holder[block] != 0 || (state != MIDDLE && state != LAST))
			return false;
	}
	return d.save_size(first) == static_cast<uint32_t>(block_size * s.block_count);
}

// Sound chains are taken in card order, each out of reach of the later
// ones; a save whose links are not sound gives back what it took.
walk start_walk(const card_directory &directory)
{
	walk w = {&directory, {}, 1, 1};
	save s;

	for (int32_t block = 1; block <= card_blocks; block++)
		if (directory.state(block) == FIRST && !follow_links(w, s, block))
			release_blocks(w, s);
	return w;
}

// A sound chain again, now that its blocks are held: its size field says
// how many links to follow.
static void chain_of(const walk &w, save &s, int32_t first)
{
	const card_directory &d = *w.directory;

	s.block_count = static_cast<int32_t>(d.save_size(first) / block_size);
	s.blocks[0] = first;
	for (int32_t i = 1; i < s.block_count; i++)
		s.blocks[i] = d.link(s.blocks[i - 1]) + 1;
}

static bool is_open(const walk &w, int32_t block, unsigned char state)
{
	return block <= card_blocks && w.holder[block] == 0 && w.directory->state(block) == state;
}

// A save whose links are not sound lies block after block.
static void run_of(walk &w, save &s, int32_t first)
{
	int32_t next = first + 1;

	s.block_count = 0;
	take_block(w, s, first, first);
	while (is_open(w, next, MIDDLE))
		take_block(w, s, first, next++);
	if (is_open(w, next, LAST))
		take_block(w, s, first, next);
}

bool next_save(walk &w, save &s)
{
	while (w.next_block <= card_blocks) {
		int32_t block = w.next_block++;
		if (w.directory->state(block) != FIRST)
			continue;
		// Before its turn, only a sound chain holds its first block.
		if (w.holder[block] == block)
			chain_of(w, s, block);
		else
			run_of(w, s, block);
		s.number = w.next_number++;
		return true;
	}
	return false;
}

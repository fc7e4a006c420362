// Every first block begins a save, and saves are numbered in card order;
// every other block is stepped over. A save whose links are sound is its
// chain, in link order. Those chains are found before any save is handed
// over, so that no other save takes their blocks: every other save is its
// first block, the middle blocks right after it and one last after those,
// stopping before a block that another save holds. No block is in two
// saves. Deleting a save only marks its blocks, so the deleted saves are
// found the same way, after the live ones and never in a block that one
// of those holds.
#include "card/walk.h"

static constexpr save_states live = {FIRST, MIDDLE, LAST};
static constexpr save_states deleted = {0xA1, 0xA2, 0xA3};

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

static bool counts_blocks(const walk &w, const save &s)
{
	return w.directory->save_size(s.blocks[0]) == static_cast<uint32_t>(block_size * s.block_count);
}

// Takes the blocks that the links from first reach. Returns whether they
// are sound: each link names a middle or last block that no save holds
// yet, they end at a last block, or at first itself for a save of one
// block, and first's size field counts the blocks reached.
static bool follow_links(walk &w, save &s, int32_t first)
{
	const card_directory &d = *w.directory;
	int32_t block = first;

	s.block_count = 0;
	for (;;) {
		take_block(w, s, first, block);
		if (block != first && d.state(block) == w.states->last)
			break;
		uint16_t link = d.link(block);
		if (link == no_link && block == first)
			break;
		if (link >= card_blocks)
			return false;
		block = link + 1;
		unsigned char state = d.state(block);
		if (w.holder[block] != 0 || (state != w.states->middle && state != w.states->last))
			return false;
	}
	return counts_blocks(w, s);
}

// Sound chains are taken in card order, each out of reach of the later
// ones; a save whose links are not sound gives back what it took.
static void take_sound_chains(walk &w)
{
	save s;

	for (int32_t block = 1; block <= card_blocks; block++)
		if (w.directory->state(block) == w.states->first && w.holder[block] == 0 &&
		    !follow_links(w, s, block))
			release_blocks(w, s);
}

walk start_walk(const card_directory &directory)
{
	walk w = {&directory, {}, &live, 1, 1};

	take_sound_chains(w);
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
	while (is_open(w, next, w.states->middle))
		take_block(w, s, first, next++);
	if (is_open(w, next, w.states->last))
		take_block(w, s, first, next);
}

// A run of blocks reached with links that point elsewhere may hold a
// neighbouring deleted save's block; only cleared links vouch for a run,
// and only one that ends at its last block: a run cut short by a lost
// last block would count another save's middle block as its own.
static bool run_vouched_for(const walk &w, const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++)
		if (w.directory->link(s.blocks[i]) != no_link)
			return false;
	return s.block_count == 1 || w.directory->state(s.blocks[s.block_count - 1]) == w.states->last;
}

// The live saves walked, the deleted ones come next.
static bool next_states(walk &w)
{
	if (w.states == &deleted)
		return false;
	w.states = &deleted;
	w.next_block = 1;
	take_sound_chains(w);
	return true;
}

bool next_save(walk &w, save &s)
{
	do {
		while (w.next_block <= card_blocks) {
			int32_t block = w.next_block++;
			if (w.directory->state(block) != w.states->first)
				continue;
			// Before its turn, only a sound chain holds its first block.
			bool sound = w.holder[block] == block;
			if (sound)
				chain_of(w, s, block);
			else
				run_of(w, s, block);
			s.number = w.next_number++;
			s.deleted = w.states == &deleted;
			s.whole = !s.deleted || sound || (counts_blocks(w, s) && run_vouched_for(w, s));
			return true;
		}
	} while (next_states(w));
	return false;
}

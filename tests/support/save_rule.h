// The saves that a card's directory holds, worked out from its frames
// alone, for the tests and the fuzz target to check the tool against.
// Plain arrays and no library, so the fuzz target can use it as it is.
#ifndef SORVIK_SAVE_RULE_H
#define SORVIK_SAVE_RULE_H

#include <stdint.h>

#include "card_layout.h"

namespace save_rule {

constexpr int card_blocks = card_layout::blocks;
constexpr int frame_length = static_cast<int>(card_layout::frame_length);
using card_layout::block_size;
using card_layout::first;
using card_layout::last;
using card_layout::middle;

// Deleting a save only marks its blocks with states of their own.
constexpr unsigned char deleted_first = card_layout::deleted;
constexpr unsigned char deleted_middle = 0xA2;
constexpr unsigned char deleted_last = 0xA3;

// The states that the blocks of one kind of save bear.
struct states {
	unsigned char first, middle, last;
};

constexpr states live_states = {first, middle, last};
constexpr states deleted_states = {deleted_first, deleted_middle, deleted_last};

struct save {
	int count;
	int blocks[card_blocks]; // block numbers from 1, in the order of the file
	bool deleted;
	// Whether the save can be brought back: a live one always; a deleted
	// one when its size field counts its blocks and its links were sound
	// or are all cleared.
	bool whole;
};

struct card {
	int count;
	save saves[card_blocks]; // in the order of their first blocks
};

// The directory's 16 frames; frame b describes block b.
struct frames {
	const unsigned char *directory;

	unsigned char state(int b) const { return directory[frame_length * b + static_cast<int>(card_layout::frame_state)]; }
	uint32_t size(int b) const { return bytes(b, card_layout::frame_size, 4); }
	uint32_t link(int b) const { return bytes(b, card_layout::frame_link, 2); }

	uint32_t bytes(int b, size_t offset, int length) const
	{
		uint32_t value = 0;
		for (int i = length - 1; i >= 0; i--)
			value = value << 8 | directory[frame_length * b + static_cast<int>(offset) + i];
		return value;
	}
};

inline bool counts_its_blocks(const frames &f, const save &s)
{
	return f.size(s.blocks[0]) == block_size * static_cast<uint32_t>(s.count);
}

// The blocks that the links from b reach, when they are sound; count 0
// when they are not.
inline save chain_from(const frames &f, int b, const bool *held, const states &kind = live_states)
{
	save s = {};
	bool seen[card_blocks + 1] = {};
	int at = b;

	for (;;) {
		s.blocks[s.count++] = at;
		seen[at] = true;
		if (at != b && f.state(at) == kind.last)
			break;
		uint32_t link = f.link(at);
		if (link == card_layout::no_link && at == b)
			break;
		if (link > card_blocks - 1)
			return {};
		int next = static_cast<int>(link) + 1;
		if (seen[next] || held[next] || (f.state(next) != kind.middle && f.state(next) != kind.last))
			return {};
		at = next;
	}
	if (!counts_its_blocks(f, s))
		return {};
	return s;
}

// Links pointing elsewhere may have led into a neighbour's blocks; only
// cleared ones vouch for blocks found in a row.
inline bool links_cleared(const frames &f, const save &s)
{
	for (int i = 0; i < s.count; i++)
		if (f.link(s.blocks[i]) != card_layout::no_link)
			return false;
	return true;
}

// The saves of one kind, after those already in c, none in a held block:
// sound chains first, in card order; then every other save as its first
// block and the middle blocks and one last right after it that no save
// holds.
inline void add_saves(const frames &f, const states &kind, bool *held, card &c)
{
	save chains[card_blocks + 1] = {};
	bool deleted = kind.first == deleted_first;

	for (int b = 1; b <= card_blocks; b++) {
		if (f.state(b) != kind.first)
			continue;
		chains[b] = chain_from(f, b, held, kind);
		for (int i = 0; i < chains[b].count; i++)
			held[chains[b].blocks[i]] = true;
	}
	for (int b = 1; b <= card_blocks; b++) {
		if (f.state(b) != kind.first)
			continue;
		save &s = c.saves[c.count++];
		if (chains[b].count > 0) {
			s = chains[b];
			s.deleted = deleted;
			s.whole = true;
			continue;
		}
		s.blocks[s.count++] = b;
		held[b] = true;
		int next = b + 1;
		for (; next <= card_blocks && !held[next] && f.state(next) == kind.middle; next++)
			s.blocks[s.count++] = next;
		if (next <= card_blocks && !held[next] && f.state(next) == kind.last)
			s.blocks[s.count++] = next;
		for (int i = 0; i < s.count; i++)
			held[s.blocks[i]] = true;
		s.deleted = deleted;
		// A row that stops short of its last block may have run on into
		// another save's middle blocks.
		bool ends_at_last = s.count == 1 || f.state(s.blocks[s.count - 1]) == kind.last;
		s.whole = !deleted || (counts_its_blocks(f, s) && links_cleared(f, s) && ends_at_last);
	}
}

// The live saves.
inline card saves_of(const unsigned char *directory)
{
	frames f = {directory};
	bool held[card_blocks + 2] = {};
	card c = {};

	add_saves(f, live_states, held, c);
	return c;
}

// The live saves, then the deleted ones in no block that a live save
// holds: every save the card holds, numbered in this order. No block is
// in two saves, so they fit.
inline card all_saves_of(const unsigned char *directory)
{
	frames f = {directory};
	bool held[card_blocks + 2] = {};
	card c = {};

	add_saves(f, live_states, held, c);
	add_saves(f, deleted_states, held, c);
	return c;
}

} // namespace save_rule

#endif

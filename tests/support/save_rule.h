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

struct save {
	int count;
	int blocks[card_blocks]; // block numbers from 1, in the order of the file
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

// The blocks that the links from b reach, when they are sound; count 0
// when they are not.
inline save chain_from(const frames &f, int b, const bool *held)
{
	save s = {};
	bool seen[card_blocks + 1] = {};
	int at = b;

	for (;;) {
		s.blocks[s.count++] = at;
		seen[at] = true;
		if (at != b && f.state(at) == last)
			break;
		uint32_t link = f.link(at);
		if (link == card_layout::no_link && at == b)
			break;
		if (link > card_blocks - 1)
			return {};
		int next = static_cast<int>(link) + 1;
		if (seen[next] || held[next] || (f.state(next) != middle && f.state(next) != last))
			return {};
		at = next;
	}
	if (f.size(b) != block_size * static_cast<uint32_t>(s.count))
		return {};
	return s;
}

// Sound chains first, in card order; then every other save as its first
// block and the MIDDLE blocks and one LAST right after it that no save
// holds.
inline card saves_of(const unsigned char *directory)
{
	frames f = {directory};
	bool held[card_blocks + 2] = {};
	save chains[card_blocks + 1] = {};
	card c = {};

	for (int b = 1; b <= card_blocks; b++) {
		if (f.state(b) != first)
			continue;
		chains[b] = chain_from(f, b, held);
		for (int i = 0; i < chains[b].count; i++)
			held[chains[b].blocks[i]] = true;
	}
	for (int b = 1; b <= card_blocks; b++) {
		if (f.state(b) != first)
			continue;
		save &s = c.saves[c.count++];
		if (chains[b].count > 0) {
			s = chains[b];
			continue;
		}
		s.blocks[s.count++] = b;
		held[b] = true;
		int next = b + 1;
		for (; next <= card_blocks && !held[next] && f.state(next) == middle; next++)
			s.blocks[s.count++] = next;
		if (next <= card_blocks && !held[next] && f.state(next) == last)
			s.blocks[s.count++] = next;
		for (int i = 0; i < s.count; i++)
			held[s.blocks[i]] = true;
	}
	return c;
}

} // namespace save_rule

#endif

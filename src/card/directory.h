// The card's directory: one frame for each block, read as the card holds
// it. A value of its own, so the walk can be given any directory.
#ifndef SORVIK_DIRECTORY_H
#define SORVIK_DIRECTORY_H

#include <stdint.h>

#include "card/layout.h"

struct card_directory {
	unsigned char frames[directory_length];

	unsigned char state(int32_t block) const { return *field(block, frame_state_offset); }
	uint32_t save_size(int32_t block) const { return little_endian(block, frame_size_offset, 4); }
	uint16_t link(int32_t block) const
	{
		return static_cast<uint16_t>(little_endian(block, frame_link_offset, 2));
	}
	const char *name_field(int32_t block) const
	{
		return reinterpret_cast<const char *>(field(block, frame_name_offset));
	}
	// The blocks that a new save may take.
	int32_t free_blocks() const
	{
		int32_t count = 0;

		for (int32_t block = 1; block <= card_blocks; block++)
			count += state(block) >= FREE && state(block) <= LAST_FREE;
		return count;
	}

private:
	const unsigned char *field(int32_t block, int32_t offset) const
	{
		return frames + frame_length * block + offset;
	}

	uint32_t little_endian(int32_t block, int32_t offset, int count) const
	{
		const unsigned char *bytes = field(block, offset);
		uint32_t value = 0;

		while (count-- > 0)
			value = value << 8 | bytes[count];
		return value;
	}
};

#endif

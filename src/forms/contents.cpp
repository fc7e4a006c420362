// The blocks of the save being written: where they follow each other in
// an image held whole, where they are; else one read each.
#include "forms/contents.h"
#include "forms/image_read.h"

static unsigned char save_data[card_blocks * block_size];

static bool in_order(const save &s)
{
	for (int32_t i = 1; i < s.block_count; i++)
		if (s.blocks[i] != s.blocks[0] + i)
			return false;
	return true;
}

bool read_contents(const save &s, save_contents &contents)
{
	const unsigned char *in_place = in_order(s) ? blocks_in_place(s.blocks[0], s.block_count) : nullptr;
	int32_t whole = 0;

	if (in_place == nullptr)
		while (whole < s.block_count && read_block(s.blocks[whole], save_data + block_size * whole))
			whole++;
	else
		whole = s.block_count;
	contents.name_field = image_directory().name_field(s.blocks[0]);
	contents.blocks = in_place != nullptr ? in_place : save_data;
	contents.first_block = whole > 0 ? contents.blocks : nullptr;
	contents.size = static_cast<size_t>(block_size) * static_cast<size_t>(s.block_count);
	return whole == s.block_count;
}

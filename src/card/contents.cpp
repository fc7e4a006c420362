// The blocks of the save being written, one read each.
#include "card/contents.h"
#include "card/image.h"

// Gathers a save's blocks into one static buffer in file order, stopping at the first failed read.
static unsigned char save_data[card_blocks * block_size];

bool read_contents(const save &s, save_contents &contents)
{
	for (int32_t i = 0; i < s.block_count; i++)
		if (!read_block(s.blocks[i], save_data + block_size * i))
			return false;
	contents.name_field = image_directory().name_field(s.blocks[0]);
	contents.blocks = save_data;
	contents.size = static_cast<size_t>(block_size) * static_cast<size_t>(s.block_count);
	return true;
}

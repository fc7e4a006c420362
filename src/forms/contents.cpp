// The blocks of the save being written, one read each.
#include "forms/contents.h"
#include "forms/image_read.h"

static unsigned char save_data[card_blocks * block_size];

bool read_contents(const save &s, save_contents &contents)
{
	int32_t whole = 0;

	while (whole < s.block_count && read_block(s.blocks[whole], save_data + block_size * whole))
		whole++;
	contents.name_field = image_directory().name_field(s.blocks[0]);
	contents.first_block = whole > 0 ? save_data : nullptr;
	contents.blocks = save_data;
	contents.size = static_cast<size_t>(block_size) * static_cast<size_t>(s.block_count);
	return whole == s.block_count;
}

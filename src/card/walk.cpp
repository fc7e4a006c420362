// The walk over the card's block states. Every block is visited; a save is
// a FIRST block, the MIDDLE blocks right after it, and the LAST block right
// after those if there is one. Any other block is stepped over, so each
// save is read from its own first block wherever it lies on the card.
#include "card/card.h"
#include "card/output.h"

static bool state_is(int32_t index, unsigned char state)
{
	return index < card_blocks && state_bytes[index] == state;
}

static void take_block()
{
	cursor.state_index++;
	cursor.block_count++;
	cursor.save_size += block_size;
}

// One step: extracts the save that starts here, or steps over one block.
void walk_step()
{
	if (!state_is(cursor.state_index, FIRST)) {
		move_cursor(1);
		cursor.state_index++;
		return;
	}
	cursor.state_index++;
	while (state_is(cursor.state_index, MIDDLE))
		take_block();
	if (state_is(cursor.state_index, LAST))
		take_block();
	report_save();
	write_save();
	close_output();
}

void walk_card()
{
	while (cursor.state_index < card_blocks)
		walk_step();
}

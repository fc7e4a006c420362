// The walk's grouping of blocks into saves, on its own: the extraction is
// stood in for by a record of the cursor at each save.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card/card.h"

namespace {

std::vector<save_cursor> extracted;

int block_of(int32_t offset, int32_t first, int32_t stride)
{
	return (offset - first) / stride + 1;
}

} // namespace

// What the real pair does to the cursor: report_save moves it past the
// save, write_save makes the next save one block again.
void report_save()
{
	extracted.push_back(cursor);
	move_cursor(cursor.block_count);
	cursor.save_number++;
}

void write_save()
{
	cursor.block_count = 1;
	cursor.save_size = block_size;
}

void close_output() {}

TEST(walk, every_first_block_begins_one_save_of_its_own_chain)
{
	const unsigned char values[] = {FIRST, MIDDLE, LAST, FREE, 0xA1};
	constexpr int varied = 7, kinds = 5;
	int combinations = 1;
	for (int i = 0; i < varied; i++)
		combinations *= kinds;

	for (int n = 0; n < combinations; n++) {
		unsigned char states[card_blocks];
		for (int i = 0, rest = n; i < card_blocks; i++, rest /= kinds)
			states[i] = i < varied ? values[rest % kinds] : FREE;
		memcpy(state_bytes, states, card_blocks);
		extracted.clear();
		reset_cursor();
		walk_card();

		std::vector<int> firsts;
		for (int i = 0; i < card_blocks; i++)
			if (states[i] == FIRST)
				firsts.push_back(i + 1);
		ASSERT_EQ(extracted.size(), firsts.size()) << n;
		int end_of_last = 0;
		for (size_t k = 0; k < extracted.size(); k++) {
			const save_cursor &c = extracted[k];
			int b = block_of(c.data_offset, first_data_offset, block_size);
			ASSERT_EQ(b, firsts[k]) << n;
			ASSERT_EQ(block_of(c.description_offset, first_description_offset, description_stride), b) << n;
			ASSERT_EQ(block_of(c.name_offset, first_name_offset, name_stride), b) << n;
			ASSERT_EQ(c.save_number, static_cast<int>(k) + 1) << n;
			ASSERT_EQ(c.save_size, block_size * c.block_count) << n;
			ASSERT_GT(b, end_of_last) << n;
			int last = b + c.block_count - 1;
			ASSERT_LE(last, card_blocks) << n;
			for (int block = b + 1; block < last; block++)
				ASSERT_EQ(states[block - 1], MIDDLE) << n;
			if (last > b) {
				ASSERT_TRUE(states[last - 1] == MIDDLE || states[last - 1] == LAST) << n;
			}
			// The chain is taken whole: it ends at its LAST or where the
			// MIDDLE blocks stop.
			bool closed = states[last - 1] == LAST && last > b;
			if (!closed && last < card_blocks) {
				ASSERT_TRUE(states[last] != MIDDLE && states[last] != LAST) << n;
			}
			end_of_last = last;
		}
		ASSERT_EQ(cursor.state_index, card_blocks) << n;
	}
}

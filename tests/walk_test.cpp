// The walk's grouping of blocks into saves, on its own: random
// directories walked as the driver walks the image's, each save, live or
// deleted, checked against the rule worked out from the frames alone.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "card/walk.h"
#include "card_layout.h"
#include "save_rule.h"

namespace {

// The directories are built from the tests' own layout, not the tool's.
namespace layout = card_layout;

void put(card_directory &d, int block, size_t offset, uint32_t value, int length)
{
	for (int i = 0; i < length; i++)
		d.frames[layout::frame_length * static_cast<size_t>(block) + offset + static_cast<size_t>(i)] =
		    static_cast<unsigned char>(value >> (8 * i));
}

unsigned char state_of(const card_directory &d, int block)
{
	return d.frames[layout::frame_length * static_cast<size_t>(block) + layout::frame_state];
}

void set_frame(card_directory &d, int block, unsigned char state, uint32_t size, uint32_t link)
{
	put(d, block, layout::frame_state, state, 1);
	put(d, block, layout::frame_size, size, 4);
	put(d, block, layout::frame_link, link, 2);
}

// A card as a console leaves it after saves were written into the first
// free or deleted blocks in card order and some deleted (their states
// marked, their links sometimes cleared), so saves lie spread over the
// holes and later ones take deleted saves' blocks; then some fields are
// damaged at random.
void random_directory(card_directory &d, std::mt19937 &random)
{
	constexpr unsigned char deleted_mark = save_rule::deleted_first - layout::first;
	std::vector<std::vector<int>> saves;
	memset(d.frames, 0, sizeof d.frames);
	for (int b = 1; b <= layout::blocks; b++)
		set_frame(d, b, layout::free_block, 0, layout::no_link);
	for (int op = random() % 16; op > 0; op--) {
		if (!saves.empty() && random() % 5 < 2) {
			std::vector<int> &gone = saves[random() % saves.size()];
			bool clear_links = random() % 3 == 0;
			for (int b : gone) {
				put(d, b, layout::frame_state, state_of(d, b) + deleted_mark, 1);
				if (clear_links)
					put(d, b, layout::frame_link, layout::no_link, 2);
			}
			gone.clear();
			continue;
		}
		std::vector<int> save;
		for (int b = 1, want = 1 + random() % 6; b <= layout::blocks && want > 0; b++)
			if (state_of(d, b) >= layout::free_block)
				save.push_back(b), want--;
		for (size_t i = 0; i < save.size(); i++)
			set_frame(d, save[i], i == 0 ? layout::first : i + 1 < save.size() ? layout::middle : layout::last,
				  i == 0 ? layout::block_size * save.size() : 0,
				  i + 1 < save.size() ? save[i + 1] - 1 : layout::no_link);
		saves.push_back(save);
	}
	const unsigned char states[] = {layout::first, layout::middle, layout::last, layout::free_block,
					save_rule::deleted_first, save_rule::deleted_middle, save_rule::deleted_last, 0x00};
	for (int n = random() % 4; n > 0; n--) {
		int b = 1 + random() % layout::blocks;
		switch (random() % 3) {
		case 0: put(d, b, layout::frame_state, states[random() % std::size(states)], 1); break;
		case 1: put(d, b, layout::frame_link, random() % 2 ? random() % 17 : random(), 2); break;
		case 2:
			put(d, b, layout::frame_size, random() % 2 ? layout::block_size * (random() % 16) : random(), 4);
			break;
		}
	}
}

} // namespace

// Whatever the rule: live saves in card order of their first blocks,
// then deleted ones in card order of theirs, and no block in two saves.
TEST(walk, every_first_block_begins_one_save_and_sound_chains_keep_their_blocks)
{
	std::mt19937 random(20261222);
	card_directory d;
	int spread = 0, damaged = 0, deleted_chains = 0, deleted_rows = 0, not_whole = 0;

	for (int n = 0; n < 100000; n++) {
		random_directory(d, random);
		std::vector<save> handed;
		walk w = start_walk(d);
		for (save s; next_save(w, s);)
			handed.push_back(s);
		save s;
		ASSERT_FALSE(next_save(w, s)) << n << ": the walk goes on after its end";

		save_rule::card expected = save_rule::all_saves_of(d.frames);
		ASSERT_EQ(handed.size(), static_cast<size_t>(expected.count)) << n;
		std::set<int> used;
		int previous_first = 0;
		bool deleted_yet = false;
		for (size_t k = 0; k < handed.size(); k++) {
			const save &c = handed[k];
			const save_rule::save &e = expected.saves[k];
			ASSERT_EQ(c.number, static_cast<int>(k) + 1) << n;
			ASSERT_EQ(std::vector<int>(c.blocks, c.blocks + c.block_count),
				  std::vector<int>(e.blocks, e.blocks + e.count)) << n << " save " << k + 1;
			ASSERT_EQ(c.deleted, e.deleted) << n << " save " << k + 1;
			ASSERT_EQ(c.whole, e.whole) << n << " save " << k + 1;
			ASSERT_TRUE(c.deleted || !deleted_yet) << n << ": a live save after a deleted one";
			if (c.deleted && !deleted_yet)
				previous_first = 0; // card order starts again
			deleted_yet = c.deleted;
			ASSERT_EQ(state_of(d, c.blocks[0]), c.deleted ? save_rule::deleted_first : layout::first) << n;
			ASSERT_GT(c.blocks[0], previous_first) << n;
			previous_first = c.blocks[0];
			for (int i = 0; i < c.block_count; i++)
				ASSERT_TRUE(used.insert(c.blocks[i]).second) << n << " block " << c.blocks[i];
			bool counted = d.save_size(c.blocks[0]) ==
				       static_cast<uint32_t>(layout::block_size * static_cast<uint32_t>(c.block_count));
			// A save that may be brought back has as many blocks as it
			// says.
			ASSERT_TRUE(!c.whole || !c.deleted || counted) << n << " save " << k + 1;
			spread += c.blocks[c.block_count - 1] != c.blocks[0] + c.block_count - 1;
			damaged += !counted;
			if (c.deleted) {
				bool in_a_row = d.link(c.blocks[0]) == layout::no_link && c.block_count > 1;
				deleted_chains += c.whole && !in_a_row && c.block_count > 1;
				deleted_rows += c.whole && in_a_row;
				not_whole += !c.whole;
			}
		}
		for (int b = 1; b <= layout::blocks; b++)
			ASSERT_TRUE((state_of(d, b) != layout::first && state_of(d, b) != save_rule::deleted_first) ||
				    used.count(b)) << n << " block " << b;
	}
	// The cards exercise both rules, for live and deleted saves alike:
	// saves spread over holes, saves whose size field does not count
	// their blocks, deleted saves of several blocks whole by their
	// links or by cleared links in a row, and deleted saves that later
	// saves took blocks of.
	EXPECT_GT(spread, 10000);
	EXPECT_GT(damaged, 10000);
	EXPECT_GT(deleted_chains, 5000);
	EXPECT_GT(deleted_rows, 2000);
	EXPECT_GT(not_whole, 5000);
}

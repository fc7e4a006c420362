// The card being built. Its blocks stay in one buffer until the card is
// written; the directory is changed frame by frame, each frame sealed
// with its XOR, and every other byte of a base is left as it was.
#include <string.h>

#include "forms/forms.h"
#include "forms/image_read.h"
#include "write/card_builder.h"

// A blank card's directory block: the card's mark in frame 0, the save
// blocks' frames, the broken-sector list, and a copy of frame 0 last.
constexpr int32_t first_broken_sector_frame = card_blocks + 1;
constexpr int32_t broken_sector_frames = 20;
constexpr int32_t broken_sector_bytes = 4; // 0xFF where no sector is listed
constexpr int32_t frames_in_block = block_size / frame_length;
constexpr unsigned char deleted_offset = DELETED_FIRST - FIRST; // 0xA1 is a deleted 0x51

static unsigned char card[card_length];
// The card is zero until a run builds one, as a static buffer is; only a
// card built before in the same process (the fuzz target's runs) is
// cleared for a fresh one.
static bool card_used;
static char descriptions[card_blocks][description_stride];
// What was put into each block, for the check before the card is written.
static unsigned char expected[card_blocks + 1][block_size];
static char base_header[dex_card_offset];
// The base's blocks as they were read, for the saves it keeps.
static unsigned char base_card[card_length];
static const image_kind *base_kind;
static unsigned char header[dex_card_offset];
static card_directory directory;

static unsigned char *frame(int32_t index)
{
	return card + frame_length * index;
}

static unsigned char *block_bytes(int32_t block)
{
	return card + static_cast<size_t>(block_size) * block;
}

static void seal(unsigned char *f)
{
	unsigned char sum = 0;

	for (int32_t i = 0; i < frame_checksum_offset; i++)
		sum ^= f[i];
	f[frame_checksum_offset] = sum;
}

static const char no_name[name_length] = {};

// A frame that holds only its state and its link.
static void put_bare_frame(int32_t index, unsigned char state, uint16_t link)
{
	put_frame(frame(index), state, 0, link, no_name);
}

static void put_description(int32_t block, const char *text)
{
	char *slot = descriptions[block - 1];

	memset(slot, 0, description_stride);
	memcpy(slot, text, strnlen(text, description_length));
}

void start_fresh_card()
{
	if (card_used)
		memset(card, 0, sizeof card);
	card_used = true;
	memset(descriptions, 0, sizeof descriptions);
	base_kind = nullptr;
	memcpy(frame(0), card_mark, card_mark_length);
	seal(frame(0));
	for (int32_t b = 1; b <= card_blocks; b++)
		put_bare_frame(b, FREE, no_link);
	for (int32_t i = 0; i < broken_sector_frames; i++) {
		put_bare_frame(first_broken_sector_frame + i, 0xFF, no_link);
		memset(frame(first_broken_sector_frame + i), 0xFF, broken_sector_bytes);
		seal(frame(first_broken_sector_frame + i));
	}
	memcpy(frame(frames_in_block - 1), frame(0), frame_length);
}

void start_card_from_image()
{
	card_used = true;
	read_card(card);
	memcpy(base_card, card, card_length);
	for (int32_t b = 1; b <= card_blocks; b++)
		put_description(b, image_description(b));
	base_kind = image_kind_read();
	memcpy(base_header, image_header(), static_cast<size_t>(base_kind->card_offset));
}

const card_directory &card_being_built()
{
	memcpy(directory.frames, card, directory_length);
	return directory;
}

static bool is_deleted(unsigned char state)
{
	return state >= DELETED_FIRST && state <= DELETED_LAST;
}

int32_t free_blocks_on_card()
{
	int32_t count = 0;

	for (int32_t b = 1; b <= card_blocks; b++)
		if (frame(b)[frame_state_offset] == FREE || is_deleted(frame(b)[frame_state_offset]))
			count++;
	return count;
}

void short_name_of(const char *name_field, short_name &name)
{
	size_t length = strnlen(name_field, short_name_length);

	memcpy(name, name_field, length);
	name[length] = '\0';
}

bool find_named(const short_name &name, save &found)
{
	walk w = start_walk(card_being_built());
	short_name other;

	while (next_save(w, found)) {
		short_name_of(directory.name_field(found.blocks[0]), other);
		if (!found.deleted && strcmp(name, other) == 0)
			return true;
	}
	return false;
}

void contents_on_card(const save &s, save_contents &contents)
{
	static unsigned char gathered[card_blocks * block_size];

	for (int32_t i = 0; i < s.block_count; i++)
		memcpy(gathered + static_cast<size_t>(block_size) * i, block_bytes(s.blocks[i]), block_size);
	contents.name_field = reinterpret_cast<const char *>(frame(s.blocks[0]) + frame_name_offset);
	contents.first_block = gathered;
	contents.blocks = gathered;
	contents.size = static_cast<size_t>(block_size) * static_cast<size_t>(s.block_count);
}

bool holds_bytes(const save &on_card, const save_contents &contents)
{
	if (static_cast<size_t>(on_card.block_count) * block_size != contents.size)
		return false;
	for (int32_t i = 0; i < on_card.block_count; i++)
		if (memcmp(block_bytes(on_card.blocks[i]), contents.blocks + static_cast<size_t>(block_size) * i,
			   block_size) != 0)
			return false;
	return true;
}

static void set_state_and_link(int32_t block, unsigned char state, uint16_t link)
{
	unsigned char *f = frame(block);

	f[frame_state_offset] = state;
	put_little_endian(f + frame_link_offset, link, 2);
	seal(f);
}

void free_on_card(const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++)
		set_state_and_link(s.blocks[i], FREE, no_link);
	put_description(s.blocks[0], "");
}

// Deleting marks the frames alone, as the console does: the state says
// deleted, and the size, links and name stay for a restore.
void mark_deleted_on_card(const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++) {
		unsigned char *f = frame(s.blocks[i]);
		if (f[frame_state_offset] >= FIRST && f[frame_state_offset] <= LAST)
			f[frame_state_offset] = static_cast<unsigned char>(f[frame_state_offset] + deleted_offset);
		seal(f);
	}
}

// A save made live is linked as the console writes a save of its blocks,
// so that one that reads by links alone finds all of it.
void make_live_on_card(const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++) {
		int32_t b = s.blocks[i];
		bool last = i + 1 == s.block_count;
		unsigned char *f = frame(b);
		f[frame_state_offset] = i == 0 ? FIRST : last ? LAST : MIDDLE;
		put_little_endian(f + frame_link_offset, last ? no_link : static_cast<uint16_t>(s.blocks[i + 1] - 1), 2);
		if (i == 0)
			put_little_endian(f + frame_size_offset, static_cast<uint32_t>(block_size * s.block_count), 4);
		seal(f);
		memcpy(expected[b], block_bytes(b), block_size);
	}
}

// The blocks of the whole deleted saves.
static void mark_held(bool (&held)[card_blocks + 1])
{
	walk w = start_walk(card_being_built());
	save s;

	while (next_save(w, s))
		for (int32_t i = 0; s.deleted && s.whole && i < s.block_count; i++)
			held[s.blocks[i]] = true;
}

// A card without a deleted block, as a fresh one, needs no walk for them.
static bool any_deleted()
{
	for (int32_t b = 1; b <= card_blocks; b++)
		if (is_deleted(frame(b)[frame_state_offset]))
			return true;
	return false;
}

// The blocks a save may take, best first: the free ones, then deleted
// blocks that no whole deleted save holds, then the rest, each lowest
// first, so that a deleted save that could still be brought back is
// overwritten last.
static int32_t blocks_in_order(int32_t (&order)[card_blocks])
{
	bool held[card_blocks + 1] = {};
	int32_t count = 0;

	if (any_deleted())
		mark_held(held);
	for (int tier = 0; tier < 3; tier++)
		for (int32_t b = 1; b <= card_blocks; b++) {
			unsigned char state = frame(b)[frame_state_offset];
			bool fits = tier == 0 ? state == FREE : is_deleted(state) && held[b] == (tier == 2);
			if (fits)
				order[count++] = b;
		}
	return count;
}

void place_on_card(const save_contents &contents, const char *description, save &placed)
{
	int32_t order[card_blocks];
	int32_t count = static_cast<int32_t>(contents.size / block_size);

	blocks_in_order(order);
	placed = {0, count, {}, false, true};
	for (int32_t i = 0; i < count; i++) {
		int32_t b = order[i];
		uint16_t link = i + 1 < count ? static_cast<uint16_t>(order[i + 1] - 1) : no_link;
		placed.blocks[i] = b;
		if (i == 0)
			put_frame(frame(b), FIRST, static_cast<uint32_t>(contents.size), link, contents.name_field);
		else
			put_bare_frame(b, i + 1 < count ? MIDDLE : LAST, link);
		put_description(b, "");
		memcpy(block_bytes(b), contents.blocks + static_cast<size_t>(block_size) * i, block_size);
		memcpy(expected[b], block_bytes(b), block_size);
	}
	put_description(order[0], description);
}

// As a console reads a save: from its first frame, by links alone.
static bool linked_as_placed(const save &placed, const card_directory &d)
{
	int32_t count = placed.block_count;

	if (d.state(placed.blocks[0]) != FIRST || d.save_size(placed.blocks[0]) != static_cast<uint32_t>(block_size * count))
		return false;
	for (int32_t i = 0; i < count; i++) {
		int32_t b = placed.blocks[i];
		bool last = i + 1 == count;
		uint16_t link = last ? no_link : static_cast<uint16_t>(placed.blocks[i + 1] - 1);
		if ((i > 0 && d.state(b) != (last ? LAST : MIDDLE)) || d.link(b) != link ||
		    memcmp(block_bytes(b), expected[b], block_size) != 0)
			return false;
	}
	return true;
}

void walk_built_card(walked_card &walked)
{
	walk w = start_walk(card_being_built());
	save s;

	memset(walked.live_at, 0, sizeof walked.live_at);
	while (next_save(w, s))
		if (!s.deleted) {
			walked.at[s.blocks[0]] = s;
			walked.live_at[s.blocks[0]] = true;
		}
}

// And as the tool's own walk reads it.
bool placed_as_expected(const save &placed, const walked_card &walked)
{
	const save &s = walked.at[placed.blocks[0]];

	return walked.live_at[placed.blocks[0]] && s.block_count == placed.block_count &&
	       memcmp(s.blocks, placed.blocks, sizeof s.blocks[0] * static_cast<size_t>(s.block_count)) == 0 &&
	       linked_as_placed(placed, directory);
}

bool kept_as_it_was(const save &kept)
{
	for (int32_t i = 0; i < kept.block_count; i++) {
		int32_t b = kept.blocks[i];
		if (memcmp(frame(b), base_card + frame_length * b, frame_length) != 0 ||
		    memcmp(block_bytes(b), base_card + static_cast<size_t>(block_size) * b, block_size) != 0)
			return false;
	}
	return true;
}

card_file_parts file_of_card(const image_kind &kind)
{
	card_for_header c = {card, descriptions[0], base_header, base_kind};

	if (kind.file_length != 0)
		return {kind.put_file(c), kind.file_length, card, 0};
	kind.put_header(header, c);
	return {header, static_cast<size_t>(kind.card_offset), card, card_length};
}

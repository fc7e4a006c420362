// A save as the console sees it, put together from the card's fields.
#include <string.h>

#include "card/first_block.h"
#include "entry/select.h"
#include "entry/view.h"
#include "forms/image_read.h"

static_assert(sizeof(icon::pixels) == icon_frame_length, "the icon is its first frame");

static const icon *icon_of(const unsigned char *block, icon &picture)
{
	// The null test comes first because has_icon reads the block, which is null when the image
	// ends before it.
	if (block == nullptr || !has_icon(block))
		return nullptr;
	for (int i = 0; i < palette_entries; i++)
		picture.palette[i] = palette_entry(block, i);
	memcpy(picture.pixels, icon_frame_of(block), icon_frame_length);
	return &picture;
}

// Null when the run takes no deleted saves; when it does, a live save gets an empty text instead,
// so the two cases stay apart.
static const char *mark_of(const save &s)
{
	if (!deleted_taken())
		return nullptr;
	if (!s.deleted)
		return "";
	return s.whole ? "deleted" : "deleted, overwritten";
}

save_view view_of(const save &s, const save_contents &contents, icon &picture)
{
	// Blocks count from 1: a save starting in block 3 has the third description slot.
	int32_t first = s.blocks[0];
	const unsigned char *block = contents.first_block;

	// The icon points into the caller's picture and the title into the save's blocks, so use the
	// view before picture goes or another save is read.
	return {
		s.number,
		s.block_count,
		{reinterpret_cast<const unsigned char *>(image_description(first)), description_length},
		{block != nullptr ? title_of(block) : nullptr, title_length},
		{reinterpret_cast<const unsigned char *>(contents.name_field), name_length},
		icon_of(block, picture),
		s.deleted,
		mark_of(s),
	};
}

// The JSON listing: each image's counts, then the saves it takes, as the
// listing takes them.
#include "card/first_block.h"
#include "card/walk.h"
#include "console/json_lines.h"
#include "entry/each_image.h"
#include "entry/list.h"
#include "forms/contents.h"
#include "forms/image_read.h"

// A single-save file has no blocks free, whatever its stand-in card says.
listed_image image_counts(const char *path)
{
	int32_t free_blocks = image_is_save_file() ? 0 : image_directory().free_blocks();
	listed_image image = {path, image_kind_name(), 0, 0, free_blocks};
	save s;

	// Counted without asking the selection, so saves and deleted can come to more than the save
	// lines that follow.
	walk w = start_walk(image_directory());
	while (next_save(w, s))
		if (s.deleted)
			image.deleted++;
		else
			image.saves++;
	return image;
}

static const char *state_of(const save &s)
{
	// The whole flag is asked only of deleted saves: a live one is "live" whatever it says.
	if (!s.deleted)
		return "live";
	return s.whole ? "deleted" : "overwritten";
}

static listed_save listed(const char *path, const save &s, const save_contents &contents, const save_view &view)
{
	const unsigned char *block = contents.first_block;

	// The result borrows path, view and the name field instead of copying them, so it must not
	// outlive them; show_save uses it up within one call. The name goes by its fixed length, not
	// by a terminator.
	return {
		path,
		&view,
		s.blocks[0],
		state_of(s),
		{reinterpret_cast<const unsigned char *>(contents.name_field), product_code_length},
		block != nullptr ? icon_frame_count(block) : 0,
		view.picture,
	};
}

static void show_save(const char *image, const save &s, const save_contents &contents, const save_view &view)
{
	show_json_save(listed(image, s, contents, view));
}

static bool list_saves(const char *path, int)
{
	// image_counts takes a walk of its own to the end before list_taken starts another.
	show_json_image(image_counts(path));
	return list_taken(path, show_save);
}

int list_json(char **images, int count)
{
	return for_each_image(images, count, list_saves);
}

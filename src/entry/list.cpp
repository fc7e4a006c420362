// The listing: every save of each image, in card order, as the walk finds
// them, and nothing written.
#include "base/fail.h"
#include "card/walk.h"
#include "console/listing.h"
#include "entry/each_image.h"
#include "entry/list.h"
#include "entry/select.h"
#include "entry/view.h"
#include "forms/contents.h"
#include "forms/image_read.h"

static image_names listed_names;

static bool names_shown(int count)
{
	if (listed_names == image_names::for_many)
		return count > 1;
	return listed_names == image_names::always;
}

// A save that the image does not hold whole is listed all the same, from
// its directory frame.
bool list_taken(const char *image, show_taken show)
{
	bool whole = true;
	save s;
	save_contents contents;
	icon picture;

	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		bool held = read_contents(s, contents);
		save_view view = view_of(s, contents, picture);
		if (!selected(view))
			continue;
		show(image, s, contents, view);
		if (!held)
			complain("Error. Source file ends inside save %i.\n", s.number);
		whole = whole && held;
	}
	return whole;
}

static void show_line(const char *image, const save &, const save_contents &, const save_view &view)
{
	show_listed(view, image);
}

static bool list_saves(const char *path, int count)
{
	return list_taken(names_shown(count) ? path : nullptr, show_line);
}

int list_images(char **images, int count, image_names names)
{
	listed_names = names;
	return for_each_image(images, count, list_saves);
}

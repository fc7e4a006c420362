// The listing: every save of each image, in card order, as the walk finds
// them, and nothing written.
#include "base/fail.h"
#include "card/contents.h"
#include "card/image.h"
#include "card/walk.h"
#include "console/listing.h"
#include "entry/each_image.h"
#include "entry/list.h"
#include "entry/select.h"
#include "entry/view.h"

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
	return list_taken(count > 1 ? path : nullptr, show_line);
}

int list_images(char **images, int count)
{
	return for_each_image(images, count, list_saves);
}

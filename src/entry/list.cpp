// The listing: every save of each image, in card order, as the walk finds
// them. A failing image is reported and the next one read.
#include <setjmp.h>

#include "base/fail.h"
#include "card/contents.h"
#include "card/image.h"
#include "card/walk.h"
#include "console/listing.h"
#include "entry/card_start.h"
#include "entry/list.h"
#include "entry/view.h"

static jmp_buf image_failure;

// Returns false when a save is not held whole: it is listed all the same,
// from its directory frame.
static bool list_saves(const char *shown_path)
{
	bool whole = true;
	save s;
	save_contents contents;
	icon picture;

	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		bool held = read_contents(s, contents);
		show_listed(view_of(s, contents, picture), shown_path);
		if (!held)
			complain("Error. Source file ends inside save %i.\n", s.number);
		whole = whole && held;
	}
	return whole;
}

static bool list_image(const char *path, const char *shown_path)
{
	int error = open_image(path);

	if (error != 0) {
		tell_reason(path, error);
		return false;
	}
	check_card_start();
	return list_saves(shown_path);
}

int list_images(char **images, int count)
{
	jmp_buf *outer = set_failure_exit(&image_failure);
	volatile int status = 0;

	for (int i = 0; i < count; i++) {
		speak_for_image(images[i]);
		if (setjmp(image_failure) != 0)
			status = 1;
		else if (!list_image(images[i], count > 1 ? images[i] : nullptr))
			status = 1;
		close_image();
	}
	speak_for_image(nullptr);
	set_failure_exit(outer);
	return status;
}

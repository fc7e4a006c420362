// The modes that take many images: each one on its own, so that one
// failing image does not stop the others.
#include <setjmp.h>

#include "base/fail.h"
#include "card/image.h"
#include "entry/card_start.h"
#include "entry/each_image.h"

static jmp_buf image_failure;

static bool open_one(const char *path)
{
	int error = open_image(path);

	if (error != 0) {
		tell_reason(path, error);
		return false;
	}
	check_card_start(path, "neither a memory-card image nor a save file\n");
	return true;
}

int for_each_image(char **images, int count, bool (*one)(const char *path, int count))
{
	jmp_buf *outer = set_failure_exit(&image_failure);
	volatile int status = 0;

	for (int i = 0; i < count; i++) {
		speak_for_image(images[i]);
		if (setjmp(image_failure) != 0)
			status = 1;
		else if (!open_one(images[i]) || !one(images[i], count))
			status = 1;
		close_image();
	}
	speak_for_image(nullptr);
	set_failure_exit(outer);
	return status;
}

// The start of every image, told and checked the same way in every mode.
#include "base/fail.h"
#include "card/image.h"
#include "entry/card_start.h"
#include "forms/image_read.h"

void check_card_start(const char *path, const char *no_form)
{
	card_start start = read_card_start();

	switch (start) {
	case card_start::read:
		if (source_note() != nullptr)
			tell_note(path, source_note());
		return;
	// fail does not come back, so this case and the next two need no break.
	case card_start::not_an_image:
		fail("%s", no_form);
	case card_start::directory_cut:
		fail("Error. Source file ends inside the card's directory.\n");
	case card_start::refused:
		// On standard error in every mode, as the file's own fault.
		speak_for_image(path);
		fail("%s\n", source_note());
	}
}

void tell_image_reason(const char *path, int error)
{
	if (error == image_too_large)
		tell_note(path, "larger than any memory-card image or save file");
	else if (error == image_stream_device)
		tell_note(path, "a device under a card file's name; give a card reader by its device's own name");
	else
		tell_reason(path, error);
}

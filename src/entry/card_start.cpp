#include "base/fail.h"
#include "card/image.h"
#include "entry/card_start.h"

void check_card_start()
{
	switch (read_card_start()) {
	case card_start::read:
		return;
	case card_start::not_an_image:
		fail("Error. File is not a Dex Drive file.\n");
	case card_start::directory_cut:
		fail("Error. Source file ends inside the card's directory.\n");
	}
}

void tell_image_reason(const char *path, int error)
{
	if (error == image_too_large)
		tell("%s: larger than any memory-card image or save file", path);
	else
		tell_reason(path, error);
}

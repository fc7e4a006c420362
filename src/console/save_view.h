// A save as the console shows it: its number and size, and its texts and
// icon as the card holds them.
#ifndef SORVIK_SAVE_VIEW_H
#define SORVIK_SAVE_VIEW_H

#include <stddef.h>
#include <stdint.h>

#include "console/icon.h"

// A text as the card holds it, up to its first zero byte.
struct card_text {
	const unsigned char *bytes; // null when the image does not hold it
	size_t length;
};

struct save_view {
	int32_t number;
	int32_t blocks;
	card_text description;
	card_text title;
	card_text name;
	const icon *picture; // null for a save without an icon
	bool deleted;
	// The listing's last field: "", "deleted" or "deleted, overwritten";
	// null when deleted saves are not shown.
	const char *mark;
};

#endif

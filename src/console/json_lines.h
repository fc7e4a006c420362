// The JSON listing: one JSON object a line, every character beyond
// ASCII escaped, so that no card text can drive a terminal.
#ifndef SORVIK_JSON_LINES_H
#define SORVIK_JSON_LINES_H

#include <stdint.h>

#include "console/save_view.h"

// An image as its card is, whatever the selection takes.
struct listed_image {
	const char *path;
	const char *kind;
	int saves, deleted;
	int32_t free_blocks;
};

// A save taken, with what the line adds to the console's view of it.
struct listed_save {
	const char *image;
	const save_view *view;
	int32_t first_block;
	const char *state; // "live", "deleted" or "overwritten"
	card_text product_code;
	int icon_frames;
	const icon *picture; // its palette, or null for a save without an icon
};

void show_json_image(const listed_image &image);
void show_json_save(const listed_save &save);

#endif

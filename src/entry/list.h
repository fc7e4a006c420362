// The listing: -l, one line a save, nothing written.
#ifndef SORVIK_LIST_H
#define SORVIK_LIST_H

#include "console/json_lines.h"
#include "console/save_view.h"
#include "entry/options.h"
#include "forms/contents.h"

// Lists the saves of each image, with nothing written, each line after
// the image's path as names tells; returns the run's status: 1 when any
// image failed or does not hold a save whole.
int list_images(char **images, int count, image_names names);

// Shows each save of the open image that the selection takes, as the
// listing finds them; false when the image does not hold one whole.
using show_taken = void (*)(const char *image, const save &s, const save_contents &contents,
			    const save_view &view);
bool list_taken(const char *image, show_taken show);

// The same as JSON lines, each image's own line before its saves'; in a
// tool built without the JSON library, a message that says so, and 1.
int list_json(char **images, int count);

// The open image as its card is, whatever the selection takes.
listed_image image_counts(const char *path);

#endif

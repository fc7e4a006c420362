#ifndef SORVIK_LIST_H
#define SORVIK_LIST_H

#include "entry/options.h"

// Lists the saves of each image, with nothing written, each line after
// the image's path as names tells; returns the run's status: 1 when any
// image failed or does not hold a save whole.
int list_images(char **images, int count, image_names names);

#endif

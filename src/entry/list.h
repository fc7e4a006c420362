#ifndef SORVIK_LIST_H
#define SORVIK_LIST_H

// Lists the saves of each image, with nothing written; returns the run's
// status: 1 when any image failed or does not hold a save whole.
int list_images(char **images, int count);

#endif

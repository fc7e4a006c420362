// The images of a listing or a folder run, one after another.
#ifndef SORVIK_EACH_IMAGE_H
#define SORVIK_EACH_IMAGE_H

// Runs one on each image, opened and its card start checked, with the
// messages about it on standard error as "sorvik: IMAGE: MESSAGE"; an
// image that fails is reported and the next one read. one returns false
// when something of the image could not be done. Returns the status: 1
// when any image failed.
int for_each_image(char **images, int count, bool (*one)(const char *path, int count));

#endif

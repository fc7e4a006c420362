#ifndef SORVIK_CARD_START_H
#define SORVIK_CARD_START_H

// Reads the image's header and directory; an image of no kind, or one
// that ends inside the directory, fails.
void check_card_start();

// Why the image could not be opened, on standard error.
void tell_image_reason(const char *path, int error);

#endif

// The start of an image as every mode reads it.
#ifndef SORVIK_CARD_START_H
#define SORVIK_CARD_START_H

// Reads the image's header and directory, or the single-save file; an
// image of no kind fails with no_form, one that ends inside the directory
// or a save file refused fails with its reason. A save file read all the
// same says what is wrong with it on standard error.
void check_card_start(const char *path, const char *no_form);

// Why the image could not be opened, on standard error.
void tell_image_reason(const char *path, int error);

#endif

// The image being read: opened here, only ever for reading, and read by
// position, so nothing it does moves a shared file offset.
#ifndef SORVIK_IMAGE_H
#define SORVIK_IMAGE_H

#include <stdint.h>

#include "card/directory.h"
#include "card/identity.h"

// 0, or the system's reason why the path cannot be opened for reading
// (EISDIR for a directory). An image that cannot be positioned (a pipe)
// ends the run here.
int open_image(const char *path);
void close_image();

enum class card_start { read, not_an_image, directory_cut };

// Reads the header and the card's directory, and tells the image's kind.
card_start read_card_start();

const card_directory &image_directory();

// The kind that read_card_start told, by its name.
const char *image_kind_name();

// Save block b's description, up to description_length bytes and ended
// by a zero byte if it is shorter; empty when the kind has none.
const char *image_description(int32_t block);

// Reads block b whole; false when the image ends inside it.
bool read_block(int32_t block, unsigned char *data);

// The image's identity from its open descriptor, or null when the
// system could not tell it.
const file_identity *image_identity();

#endif

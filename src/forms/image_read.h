// The open image (card/image.h) told by its bytes: a card of one of the
// kinds (card_kind.h), or a single-save file of one of the forms
// (save_file.h), which the walk then finds as save 1 of a card without
// descriptions.
#ifndef SORVIK_IMAGE_READ_H
#define SORVIK_IMAGE_READ_H

#include <stdint.h>

#include "card/directory.h"

enum class card_start { read, not_an_image, directory_cut, refused };

// Reads the header and the card's directory, and tells the image's kind.
card_start read_card_start();

// After read_card_start, for a single-save file: why it is refused, or
// what is wrong with one read all the same; null when nothing is.
const char *source_note();

const card_directory &image_directory();

// The kind that read_card_start told, by its name.
const char *image_kind_name();
// Whether the image is a single-save file, which has no room for another.
bool image_is_save_file();
// Whether it is a raw save whose name, from its file's name, does not
// begin as the console's names do.
bool image_named_from_file();

// Save block b's description, up to description_length bytes and ended
// by a zero byte if it is shorter; empty when the kind has none.
const char *image_description(int32_t block);

// Reads block b whole; false when the image ends inside it.
bool read_block(int32_t block, unsigned char *data);
// The count blocks from block b on, in place in an image held whole;
// null where the image is read by position or ends inside them.
const unsigned char *blocks_in_place(int32_t block, int32_t count);

// Reads the whole card, its bytes past the image's end as zero.
void read_card(unsigned char *card);

// Whether the image read is a card, not a single-save file.
bool image_is_card();

// The kind that read_card_start told, and the header it read.
const struct image_kind *image_kind_read();
const char *image_header();

#endif

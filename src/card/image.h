// The image being read: opened here, only ever for reading, and read by
// position, so nothing it does moves a shared file offset.
#ifndef SORVIK_IMAGE_H
#define SORVIK_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "card/directory.h"
#include "card/identity.h"

// Not an errno: a stream that holds more than any image.
constexpr int image_too_large = -1;

// 0, or the system's reason why the path cannot be opened for reading
// (EISDIR for a directory), or image_too_large. "-" is standard input.
// An image that cannot be positioned (a pipe) is read whole here, and a
// read that fails ends the run.
int open_image(const char *path);
void close_image();

enum class card_start { read, not_an_image, directory_cut, refused };

// Reads the header and the card's directory, and tells the image's kind;
// an image of no card kind may be a single-save file (save_file.h), which
// the walk then finds as save 1 of a card without descriptions.
card_start read_card_start();

// After read_card_start, for a single-save file: why it is refused, or
// what is wrong with one read all the same; null when nothing is.
const char *source_note();

const card_directory &image_directory();

// The kind that read_card_start told, by its name.
const char *image_kind_name();
// Whether the image is a single-save file, which has no room for another.
bool image_is_save_file();
// Whether the image is a raw save named from its file's name, whose name
// does not begin as the console's do ('B', then 'A', 'E' or 'I').
bool image_named_from_file();

// Save block b's description, up to description_length bytes and ended
// by a zero byte if it is shorter; empty when the kind has none.
const char *image_description(int32_t block);

// Reads block b whole; false when the image ends inside it.
bool read_block(int32_t block, unsigned char *data);

// Reads the whole card, its bytes past the image's end as zero.
void read_card(unsigned char *card);

// Whether the image read is a card, not a single-save file.
bool image_is_card();

// The kind that read_card_start told, and the header it read.
const struct image_kind *image_kind_read();
const char *image_header();

// The image's identity from its open descriptor, or null when the
// system could not tell it.
const file_identity *image_identity();

// Every image opened from here on is read whole by its first reads, a
// regular file as a stream is, so that no later read meets another
// version of it.
void read_whole_images();
// An image read whole: its length and its bytes, the header's included.
size_t image_length();
const unsigned char *image_bytes();
// The open image's status when it was opened, or null.
const struct stat *image_status();
// Whether the image read whole is still the version that was read: the
// same size and times, to the nanosecond.
bool image_unchanged();
// Whether two statuses are of one version of one file.
bool same_version(const struct stat &a, const struct stat &b);

#endif

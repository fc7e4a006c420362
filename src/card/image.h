// The image's bytes, from a file or a stream: opened here, only ever for
// reading, read by position or held whole, so that nothing it does moves
// a shared file offset. What the bytes are is told in forms/image_read.h.
#ifndef SORVIK_IMAGE_H
#define SORVIK_IMAGE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "card/identity.h"
#include "card/layout.h"

// Not an errno: a stream that holds more than any image.
constexpr int image_too_large = -1;
// Nor this: a device that cannot be positioned (a terminal, a serial
// line) that was not told apart as a card reader before the run was
// confined, since its name is a card file's. Read as a file, it would
// hold the run on a silent line.
constexpr int image_stream_device = -2;

// 0, or the system's reason why the path cannot be opened for reading
// (EISDIR for a directory), or image_too_large or image_stream_device.
// "-" is standard input.
// A file no larger than the largest single save, and an image that cannot
// be positioned (a pipe), are read whole here; a read that fails ends the
// run.
int open_image(const char *path);
// The same for a regular file in the folder open at folder, never through
// a symbolic link; EINVAL for a file of another type.
int open_image_in(int folder, const char *name);
void close_image();

// Reads length bytes from offset; what the image does not hold past its
// end is cleared, so no earlier read shows through. Returns the bytes
// the image held there.
size_t read_image(off_t offset, void *buffer, size_t length);

// The image's last path component, which names a raw save.
const char *image_file_name();

// Every image opened from here on is read whole by its first reads, a
// regular file as a stream is, so that no later read meets another
// version of it.
void read_whole_images();
// An image held whole: its length and its bytes, the header's included.
bool image_held_whole();
size_t image_length();
const unsigned char *image_bytes();

// The image's identity from its open descriptor, or null when the
// system could not tell it.
const file_identity *image_identity();
// The open image's status when it was opened, or null.
const struct stat *image_status();
// Whether the image held whole is still the version that was read: the
// same size and times, to the nanosecond.
bool image_unchanged();
// Whether two statuses are of one version of one file.
bool same_version(const struct stat &a, const struct stat &b);

#endif

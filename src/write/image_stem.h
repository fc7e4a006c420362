// The folder that takes an image's saves when each image has its own,
// named from the image's file name.
#ifndef SORVIK_IMAGE_STEM_H
#define SORVIK_IMAGE_STEM_H

#include <limits.h>
#include <stddef.h>

// A file name and its zero byte.
constexpr size_t image_stem_room = NAME_MAX + 1;

// The image's file name without its last extension (a name's leading
// dots begin none), its valid UTF-8 kept and each byte of C0, DEL, / and
// of what FAT refuses, and each byte that is not valid UTF-8, as '_'.
// False for a path that has no file name of its own: -, a descriptor's
// name (/dev/fd/N, /dev/stdin) or one that ends in a folder.
bool image_stem(const char *path, char *stem);

#endif

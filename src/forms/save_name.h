// The names a save's file may take in a folder, from its name field.
#ifndef SORVIK_SAVE_NAME_H
#define SORVIK_SAVE_NAME_H

#include <stddef.h>

// The name field's first 20 bytes, up to its first zero byte, so that a
// file keeps the save's own name; "save" when that is empty.
constexpr size_t save_name_length = 20;
// A name, its "-N" and its extension, and the zero byte.
constexpr size_t file_name_room = save_name_length + 16 + 16;

// The stem of every name the save's file may take: each byte that is not
// printable ASCII, each of / \ : * ? " < > | (which FAT refuses) and a
// leading '.' become '_'. stem has file_name_room bytes.
void stem_of(const char *name_field, char *stem);

// The attempt-th name to try (from 1): STEM.EXT, STEM-2.EXT, STEM-3.EXT,
// ...; EXT after a '.' unless it is empty. name has file_name_room bytes.
void file_name(const char *stem, const char *extension, unsigned attempt, char *name);

#endif

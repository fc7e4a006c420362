// The dialogue: each save reported, its file named by the user.
#ifndef SORVIK_UNPACK_H
#define SORVIK_UNPACK_H

#include "card/walk.h"
#include "forms/save_file.h"

// One save out of the image: its report, the prompt for its file's name,
// and the file.
void unpack_save(const save &s, file_format format);

#endif

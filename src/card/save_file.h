// A single-save file's bytes: the save's name field, then its blocks.
#ifndef SORVIK_SAVE_FILE_H
#define SORVIK_SAVE_FILE_H

#include "card/contents.h"

// Writes them to fd whole; returns 0, or the errno of the write that
// failed.
int write_save_file(int fd, const save_contents &contents);

#endif

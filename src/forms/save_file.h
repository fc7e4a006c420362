// A single-save file, in one of the forms that other tools and consoles
// load, both ways: its bytes as the tool writes them, and a file of one
// of those forms read as the source of a run. Each form is a file of its
// own (psx.cpp, mcs.cpp, raw.cpp, psv.cpp).
#ifndef SORVIK_SAVE_FILE_H
#define SORVIK_SAVE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "card/layout.h"
#include "forms/contents.h"

enum class file_format { psx, mcs, raw, psv };


struct save_file {
	unsigned char head[head_room]; // before the blocks
	size_t head_length;
	const unsigned char *blocks;
	size_t size; // of the blocks
};

save_file file_of(const save_contents &contents, file_format format);

// The extension of its name in a folder; empty for a raw save, which is
// named as its name field alone.
const char *extension_of(file_format format);

// The stem of the save's names in a folder, from its name field, as
// file_name (save_name.h) takes it; file_name_room bytes.
void stem_in_form(const char *name_field, file_format format, char *stem);

// The one name a PS3 imports a .psv under, without its extension: the
// product code as it is, then each further byte of the name's first 20
// up to its first zero in hex; file_name_room bytes.
void ps3_stem(const char *name_field, char *stem);

// Writes the file to fd whole; returns 0, or the errno of the write that
// failed.
int write_save_file(int fd, const save_file &file);


// A single-save file read as a source: one save, its blocks from byte
// blocks_at of the file on.
struct save_source {
	size_t blocks_at;
	int32_t block_count;
	char name_field[name_length];
	// Why the file is refused, or what is wrong with one read all the
	// same; null when nothing is.
	const char *note;
	const char *kind; // its form's, as the JSON listing names it
	// A raw save whose name, from its file's name, does not begin as the
	// console's names do.
	bool named_from_file;
};

enum class source_form { none, read, refused };

// The form of a file whose bytes (size of them) are all here, told by its
// bytes and size in this order: .psv, .mcs, .psx, raw. name is the file's
// own name, its last path component, which names a raw save less its
// extension .bin, .raw, .sav or .srm.
source_form read_save_file(const unsigned char *file, size_t size, const char *name, save_source &source);

#endif

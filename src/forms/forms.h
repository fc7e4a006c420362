// What each form of single-save file does, one file each: it puts the
// head before the save's blocks, and tells whether a file's bytes are of
// its form (a form that knows the file as its own but cannot read it
// says why in the source's note). save_file.cpp lists them.
#ifndef SORVIK_FORMS_H
#define SORVIK_FORMS_H

#include "forms/save_file.h"

struct form {
	file_format format;
	const char *extension;
	void (*put_head)(const save_contents &contents, save_file &file);
	source_form (*read)(const unsigned char *file, size_t size, const char *name, save_source &source);
	void (*stem)(const char *name_field, char *stem);
	const char *kind; // a source of this form, as the JSON listing names it
};

extern const form psx_form, mcs_form, raw_form, psv_form;

// Little-endian fields, as every form and the card hold them.
void put_little_endian(unsigned char *field, uint32_t value, int count);
uint32_t little_endian(const unsigned char *field, int count);

// The save's frame as a card holds it, with the checksum that makes the
// XOR of all its bytes zero; name_field has name_length bytes.
void put_frame(unsigned char *frame, unsigned char state, uint32_t size, uint16_t link, const char *name_field);

// The number of blocks in a file of size bytes whose head is head_length
// long; 0 unless the rest is 1 to 15 whole blocks.
int32_t blocks_after(size_t size, size_t head_length);

#endif

// The memory-card image as the tool reads it: where its fields lie, the
// block states, the save cursor that steps through the card, and the
// run-wide buffers and streams.
#ifndef SORVIK_CARD_H
#define SORVIK_CARD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Block states, one byte per save block.
constexpr unsigned char FIRST = 0x51;  // 'Q': first block of a save
constexpr unsigned char MIDDLE = 0x52; // 'R': inside a save
constexpr unsigned char LAST = 0x53;   // 'S': last block of a multi-block save
constexpr unsigned char FREE = 0xA0;   // not in use

// Image layout. Offsets count from the start of the file; each save block
// b (from 1) has its own description, name field and data block.
constexpr char dex_signature[] = "123-456-STD";
constexpr int32_t signature_offset = 0;
constexpr size_t signature_length = sizeof dex_signature - 1;
constexpr int32_t state_offset = 22;
constexpr int card_blocks = 15;
constexpr int32_t first_description_offset = 64;
constexpr int32_t description_stride = 256;
constexpr size_t description_length = 255;
constexpr int32_t first_name_offset = 4042;
constexpr int32_t name_stride = 128;
constexpr size_t name_length = 54;
constexpr int32_t first_data_offset = 12096;
constexpr int32_t block_size = 8192;

// Where the current save lies and how large it is, and where the walk
// stands on the card.
struct save_cursor {
	int32_t description_offset;
	int32_t name_offset;
	int32_t data_offset;
	int32_t save_number;
	int32_t block_count;
	int32_t save_size;
	int32_t state_index;
};

extern save_cursor cursor;

// The signature and state buffers have room past the bytes read, which
// stay zero: the signature is always a terminated string.
constexpr size_t signature_room = 16;
constexpr size_t state_room = 16;

extern char signature[signature_room];
extern unsigned char state_bytes[state_room];
extern char description[description_length + 1];
extern char name_field[name_length];
extern unsigned char save_data[card_blocks * block_size];

extern FILE *image_stream;
extern FILE *output_stream;

// layout.cpp
void reset_cursor();
size_t read_image(int32_t offset, void *buffer, size_t length);
bool read_signature();
void read_state_bytes();
void move_cursor(int32_t blocks);

// extract.cpp
void report_save();
void write_save();

// walk.cpp
void walk_step();
void walk_card();

#endif

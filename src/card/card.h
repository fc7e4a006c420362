// The memory-card image as the tool reads it: where its fields lie, the
// block states, the save cursor that holds the current save, and the
// run-wide buffers and streams.
#ifndef SORVIK_CARD_H
#define SORVIK_CARD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Block states, the first byte of each block's directory frame.
constexpr unsigned char FIRST = 0x51;  // 'Q': first block of a save
constexpr unsigned char MIDDLE = 0x52; // 'R': inside a save
constexpr unsigned char LAST = 0x53;   // 'S': last block of a multi-block save
constexpr unsigned char FREE = 0xA0;   // not in use

// The card reader's header, at offsets from the start of the file: the
// signature, and a description for each save block b (from 1).
constexpr char dex_signature[] = "123-456-STD";
constexpr int32_t signature_offset = 0;
constexpr size_t signature_length = sizeof dex_signature - 1;
constexpr char zeroed_signature[signature_length] = {};
constexpr int32_t dex_card_offset = 3904; // the card behind the header
constexpr int32_t first_description_offset = 64;
constexpr int32_t description_stride = 256;
constexpr size_t description_length = 255;

// The card: 16 blocks, block 0 its directory, which begins with the mark
// "MC". Frame b of the directory describes save block b (1 to 15); its
// fields lie at these offsets within the frame, little-endian.
constexpr char card_mark[] = "MC";
constexpr size_t card_mark_length = sizeof card_mark - 1;
constexpr int card_blocks = 15;
constexpr int32_t block_size = 8192;
constexpr int32_t frame_length = 128;
constexpr size_t directory_length = frame_length * (card_blocks + 1);
constexpr int32_t frame_state_offset = 0;
constexpr int32_t frame_size_offset = 4;   // a save's bytes, in its first block
constexpr int32_t frame_link_offset = 8;   // next block - 1, or no_link
constexpr int32_t frame_name_offset = 10;
constexpr size_t name_length = 54;
constexpr uint16_t no_link = 0xFFFF;

// Emulators put their own header of this length before the card.
constexpr int32_t vgs_header_length = 64;
constexpr int32_t vmp_header_length = 128;

// The kinds of image, told apart by their first bytes and tried in this
// order: the card reader's own (its signature sometimes zeroed), the raw
// card alone, and the card behind an emulator's header. Only the card
// reader's header holds descriptions.
struct image_kind {
	const char *magic;
	size_t magic_length;
	int32_t card_offset;
	bool descriptions;
	bool marked; // the card must begin with its mark
};

constexpr image_kind image_kinds[] = {
	{dex_signature, signature_length, dex_card_offset, true, false},
	{zeroed_signature, signature_length, dex_card_offset, true, true},
	{card_mark, card_mark_length, 0, false, true},
	{"VgsM", 4, vgs_header_length, false, true},
	{"\0PMV", 4, vmp_header_length, false, true},
};

// The save being extracted: its number, and its blocks in the order its
// file holds them. The walk stands on the block state_index (from 1).
struct save_cursor {
	int32_t save_number;
	int32_t block_count;
	int32_t blocks[card_blocks];
	int32_t state_index;
};

extern save_cursor cursor;

// The signature buffer has room past the bytes read, which stay zero.
constexpr size_t signature_room = 16;

extern char signature[signature_room];
extern unsigned char directory[directory_length];
extern char description[description_length + 1];
extern char name_field[name_length];
extern unsigned char save_data[card_blocks * block_size];

extern FILE *image_stream;
extern FILE *output_stream;

// layout.cpp
void reset_cursor();
size_t read_image(int32_t offset, void *buffer, size_t length);
bool read_image_kind();
bool read_directory();
bool card_is_marked();
unsigned char block_state(int32_t block);
uint32_t block_save_size(int32_t block);
uint16_t block_link(int32_t block);
void read_description(int32_t block);
void read_name_field(int32_t block);
bool read_block(int32_t block, unsigned char *data);

// extract.cpp
void report_save();
void write_save();

// walk.cpp
void walk_step();
void walk_card();

#endif

// The memory-card image as the tool reads it: the kinds of image, where
// their fields lie, and the block states.
#ifndef SORVIK_LAYOUT_H
#define SORVIK_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

// Block states, the first byte of each block's directory frame.
constexpr unsigned char FIRST = 0x51;  // 'Q': first block of a save
constexpr unsigned char MIDDLE = 0x52; // 'R': inside a save
constexpr unsigned char LAST = 0x53;   // 'S': last block of a multi-block save
constexpr unsigned char FREE = 0xA0;   // not in use
// Deleted blocks (0xA1 to 0xA3) are as free to a new save as FREE.
constexpr unsigned char LAST_FREE = 0xA3;

// The card reader's header, at offsets from the start of the file: the
// signature, and a description for each save block b (from 1).
constexpr char dex_signature[] = "123-456-STD";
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
constexpr size_t product_code_length = 12; // the name field's first bytes
constexpr uint16_t no_link = 0xFFFF;
// The byte that makes the XOR of a frame's 128 bytes zero.
constexpr int32_t frame_checksum_offset = frame_length - 1;
// A deleted save's blocks: first, middle (0xA2) and last, as a card
// marks them on deleting.
constexpr unsigned char DELETED_FIRST = 0xA1;
constexpr unsigned char DELETED_LAST = 0xA3;
// The whole card: its directory block and the save blocks.
constexpr size_t card_length = static_cast<size_t>(block_size) * (card_blocks + 1);

// Other programs put a header of their own before the card.
constexpr int32_t vgs_header_length = 64;
constexpr int32_t vmp_header_length = 128;
constexpr int32_t psv_card_header_length = 256;

// Every kind's header and the card's directory lie in the image's first
// bytes (in its plain file's, for a kind encrypted whole), read at once.
constexpr size_t image_start_length = dex_card_offset + directory_length;

// The card reader's image, its header and the whole card, is the largest
// of all.
constexpr size_t largest_image_length = dex_card_offset + static_cast<size_t>(block_size) * (card_blocks + 1);

// The longest head that a single-save file puts before the save's blocks
// (a PS3 export's header), and so the largest single-save file of any
// form: a PS3 export of a save that fills the card.
constexpr size_t head_room = 0x84;
constexpr size_t largest_save_file = head_room + static_cast<size_t>(block_size) * card_blocks;

#endif

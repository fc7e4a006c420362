// The memory card's layout as the tests know it, written once for the
// image builder, the save rule and the fuzz target. It is kept apart from
// the tool's own layout header on purpose: what the tool is checked
// against must not come from the tool. Plain constants and no library, so
// the fuzz target can use it as it is.
#ifndef SORVIK_CARD_LAYOUT_H
#define SORVIK_CARD_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

namespace card_layout {

// The card: 16 blocks of 8192 bytes; block 0 is its directory, which
// begins with the mark and holds one 128-byte frame per block. Save blocks
// count from 1.
constexpr int blocks = 15;
constexpr uint32_t block_size = 8192;
constexpr size_t frame_length = 128;
constexpr size_t directory_length = frame_length * (blocks + 1);
constexpr char card_mark[] = "MC";
constexpr size_t mark_length = sizeof card_mark - 1;

// A frame's fields, at these offsets within it, little-endian.
constexpr size_t frame_state = 0;
constexpr size_t frame_size = 4; // a save's bytes, in its first block
constexpr size_t frame_link = 8; // the next block minus 1, or no_link
constexpr size_t frame_name = 10;
constexpr size_t name_length = 54;
constexpr uint16_t no_link = 0xFFFF;

// A save's first block begins with the save's own header: its mark, the
// icon's frame count, its size in blocks, the title (Shift-JIS), the
// icon's palette and its first frame.
constexpr char save_mark[] = "SC";
constexpr size_t icon_flag_at = 2;
constexpr unsigned char one_icon_frame = 0x11;
constexpr size_t block_count_at = 3;
constexpr size_t title_at = 4;
constexpr size_t title_length = 64;
constexpr size_t palette_at = 96;
constexpr size_t icon_frame_at = 128;

// Block states.
constexpr unsigned char first = 0x51;
constexpr unsigned char middle = 0x52;
constexpr unsigned char last = 0x53;
constexpr unsigned char free_block = 0xA0;
constexpr unsigned char deleted = 0xA1;

// The card reader's image: its signature, the header's stale copy of the
// states, a description for each save block b at description_offset +
// description_stride * (b - 1), and the card behind the header.
constexpr char signature[] = "123-456-STD";
constexpr size_t signature_length = sizeof signature - 1;
constexpr size_t state_copy_offset = 22;
constexpr size_t description_offset = 64;
constexpr size_t description_stride = 256;
constexpr size_t dex_card = 3904;

// Emulators' headers before the card, and their magic.
constexpr char vgs_magic[] = "VgsM";
constexpr size_t vgs_header = 64;
constexpr char vmp_magic[] = "\0PMV";
constexpr size_t vmp_header = 128;
constexpr size_t magic_length = 4; // of either
// A card behind a 256-byte header that begins with these three bytes.
constexpr char psv_card_magic[] = "PSV";
constexpr size_t psv_card_magic_length = sizeof psv_card_magic - 1;
constexpr size_t psv_card_header = 256;

} // namespace card_layout

#endif

// A save's first block begins with the save's own header, as the console
// writes it: its title and its icon. Offsets within the block.
#ifndef SORVIK_FIRST_BLOCK_H
#define SORVIK_FIRST_BLOCK_H

#include <stddef.h>
#include <stdint.h>

constexpr int32_t mark_offset = 0; // "SC" in a save that the console shows
constexpr int32_t icon_flag_offset = 2;
constexpr int32_t title_offset = 4; // Shift-JIS, to the first zero byte
constexpr size_t title_length = 64;
constexpr int32_t palette_offset = 96; // 16 entries of 16 bits, little-endian
constexpr int palette_entries = 16;
constexpr int32_t icon_frame_offset = 128; // the first frame, 4 bits a pixel
constexpr size_t icon_frame_length = 128;

// Icons of one, two or three frames; any other flag means none, and so
// does a block without the mark.
constexpr unsigned char save_mark[] = {'S', 'C'};
constexpr unsigned char first_icon_flag = 0x11, last_icon_flag = 0x13;

inline const unsigned char *title_of(const unsigned char *block)
{
	return block + title_offset;
}

inline bool has_icon(const unsigned char *block)
{
	return block[mark_offset] == save_mark[0] && block[mark_offset + 1] == save_mark[1] &&
	       block[icon_flag_offset] >= first_icon_flag && block[icon_flag_offset] <= last_icon_flag;
}

// 1 to 3, or 0 for none.
inline int icon_frame_count(const unsigned char *block)
{
	return has_icon(block) ? block[icon_flag_offset] - first_icon_flag + 1 : 0;
}

inline uint16_t palette_entry(const unsigned char *block, int index)
{
	const unsigned char *entry = block + palette_offset + 2 * index;

	return static_cast<uint16_t>(entry[0] | entry[1] << 8);
}

inline const unsigned char *icon_frame_of(const unsigned char *block)
{
	return block + icon_frame_offset;
}

#endif

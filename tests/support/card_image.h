// Builds memory-card images in memory, for the tests and the demo card,
// with each block's directory frame written as a card writes it.
#ifndef SORVIK_CARD_IMAGE_H
#define SORVIK_CARD_IMAGE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "card_layout.h"

namespace card_image {

// The Shift-JIS full-width forms of ASCII letters, digits and spaces, as
// the console writes titles; other characters pass as they are.
inline std::string full_width(std::string_view ascii)
{
	std::string out;
	for (char c : ascii) {
		unsigned char trail = c >= '0' && c <= '9'   ? 0x4F + (c - '0')
				      : c >= 'A' && c <= 'Z' ? 0x60 + (c - 'A')
				      : c >= 'a' && c <= 'z' ? 0x81 + (c - 'a')
							     : 0;
		if (c == ' ')
			out += "\x81\x40";
		else if (trail != 0)
			out += std::string{'\x82', static_cast<char>(trail)};
		else
			out += c;
	}
	return out;
}

constexpr size_t blocks = card_layout::blocks;
using card_layout::block_size;
using card_layout::description_offset;
using card_layout::description_stride;
using card_layout::frame_length;
using card_layout::name_length;
using card_layout::no_link;
using card_layout::state_copy_offset;
constexpr size_t card_offset = card_layout::dex_card;
constexpr size_t directory_end = card_offset + card_layout::directory_length;
constexpr size_t full_size = card_offset + block_size * (blocks + 1);

// The same card as other tools write it: the card reader's image with its
// whole header zeroed, the card alone, and the card behind the 64-byte
// header of one emulator, the 128-byte header of another or the 256-byte
// header that begins "PSV".
enum class wrapping { dex, zeroed_header, raw, vgs, vmp, psv_card };

inline size_t description_at(size_t block) { return description_offset + description_stride * (block - 1); }
inline size_t frame_at(size_t block) { return card_offset + frame_length * block; }
inline size_t name_at(size_t block) { return frame_at(block) + card_layout::frame_name; }
inline size_t data_at(size_t block) { return card_offset + block_size * block; }

inline void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	if (f == nullptr || std::fclose(f) != 0 || !written)
		throw std::runtime_error("cannot write " + path);
}

// A full card: signature, every block free, and data bytes that differ
// from block to block and from offset to offset, so a file that holds the
// wrong block or a shifted one cannot pass for the right one.
struct image {
	std::vector<unsigned char> bytes;

	image() : bytes(full_size)
	{
		std::memcpy(bytes.data(), card_layout::signature, card_layout::signature_length);
		std::memcpy(&bytes[card_offset], card_layout::card_mark, card_layout::mark_length);
		for (size_t b = 1; b <= blocks; b++) {
			state(b, card_layout::free_block).link(b, no_link);
			for (size_t i = 0; i < block_size; i++)
				bytes[data_at(b) + i] =
				    static_cast<unsigned char>(b * 37 + i * 11 + i / 251);
			// No title unless a test gives one; the rest of the block
			// still tells it from every other.
			std::memset(&bytes[data_at(b) + card_layout::title_at], 0, card_layout::title_length);
		}
	}

	// One character per block from block 1: Q R S F as the block states,
	// D for a deleted block (0xA1); any other character as its own byte.
	// Each Q, the R right after it and one S after those are linked as
	// one save, the way a card writes a save into blocks in a row.
	image &states(std::string_view codes)
	{
		codes = codes.substr(0, std::min(codes.size(), blocks));
		for (size_t i = 0; i < codes.size(); i++)
			state(i + 1, state_byte(codes[i])).link(i + 1, no_link).save_size(i + 1, 0);
		for (size_t first = 0; first < codes.size(); first++) {
			if (codes[first] != 'Q')
				continue;
			std::vector<size_t> save = {first + 1};
			size_t next = first + 1; // index of the block after the save so far
			for (; next < codes.size() && codes[next] == 'R'; next++)
				save.push_back(next + 1);
			if (next < codes.size() && codes[next] == 'S')
				save.push_back(next + 1);
			link_save(save);
		}
		return *this;
	}

	// One save over these blocks, in this order, as a card writes it into
	// the free blocks it finds.
	image &chain(const std::vector<size_t> &save)
	{
		for (size_t i = 0; i < save.size(); i++)
			state(save[i], i == 0                   ? card_layout::first
				       : i + 1 < save.size() ? card_layout::middle
							     : card_layout::last);
		return link_save(save);
	}

	// The block's state in its frame and in the header's copy.
	image &state(size_t block, unsigned char value)
	{
		header_state(block, value);
		bytes[frame_at(block)] = value;
		return *this;
	}

	image &header_state(size_t block, unsigned char value)
	{
		bytes[state_copy_offset + block - 1] = value;
		return *this;
	}

	image &link(size_t block, uint16_t value)
	{
		return little_endian(frame_at(block) + card_layout::frame_link, value, 2);
	}

	image &save_size(size_t block, uint32_t value)
	{
		return little_endian(frame_at(block) + card_layout::frame_size, value, 4);
	}

	image &description(size_t block, std::string_view text)
	{
		return put(description_at(block), text, description_stride);
	}

	image &name(size_t block, std::string_view text)
	{
		return put(name_at(block), text, name_length);
	}

	// The title in the block's own header, as the console writes it
	// (Shift-JIS bytes); longer than the field, it is cut.
	image &title(size_t block, std::string_view sjis)
	{
		return put(data_at(block) + card_layout::title_at, sjis, card_layout::title_length);
	}

	// The block's own header: its mark and the icon's flag (0x11 for one
	// frame, anything else for none), a palette of 16 entries and the
	// first frame, 16 rows of 8 bytes, the low nibble the left pixel.
	image &icon(size_t block, unsigned char flag, const uint16_t (&palette)[16],
		    const unsigned char (&pixels)[128])
	{
		std::memcpy(&bytes[data_at(block)], card_layout::save_mark, 2);
		bytes[data_at(block) + card_layout::icon_flag_at] = flag;
		for (size_t i = 0; i < 16; i++)
			little_endian(data_at(block) + card_layout::palette_at + 2 * i, palette[i], 2);
		std::memcpy(&bytes[data_at(block) + card_layout::icon_frame_at], pixels, 128);
		return *this;
	}

	// The single-save file that a save over these blocks must give.
	std::string save_file(const std::vector<size_t> &save) const
	{
		std::string file(reinterpret_cast<const char *>(&bytes[name_at(save[0])]), name_length);
		for (size_t b : save)
			file.append(reinterpret_cast<const char *>(&bytes[data_at(b)]), block_size);
		return file;
	}

	std::string save_file(size_t first, size_t count) const
	{
		std::vector<size_t> save;
		for (size_t b = first; b < first + count; b++)
			save.push_back(b);
		return save_file(save);
	}

	// The card in this wrapping, up to card offset card_size.
	std::string wrapped(wrapping w, size_t card_size = full_size - card_offset) const
	{
		const char *card = reinterpret_cast<const char *>(&bytes[card_offset]);
		return header(w) + std::string(card, std::min(card_size, full_size - card_offset));
	}

	std::string header(wrapping w) const
	{
		switch (w) {
		case wrapping::dex: return std::string(bytes.begin(), bytes.begin() + card_offset);
		case wrapping::zeroed_header: return std::string(card_offset, '\0');
		case wrapping::raw: return "";
		case wrapping::vgs: return behind(card_layout::vgs_magic, card_layout::magic_length, card_layout::vgs_header);
		case wrapping::vmp: return behind(card_layout::vmp_magic, card_layout::magic_length, card_layout::vmp_header);
		case wrapping::psv_card:
			return behind(card_layout::psv_card_magic, card_layout::psv_card_magic_length,
				      card_layout::psv_card_header);
		}
		return "";
	}

	void write(const std::string &path, size_t size = full_size) const
	{
		write_file(path, std::string(bytes.begin(), bytes.begin() + std::min(size, bytes.size())));
	}

	static unsigned char state_byte(char code)
	{
		switch (code) {
		case 'F': return card_layout::free_block;
		case 'D': return card_layout::deleted;
		default: return static_cast<unsigned char>(code);
		}
	}

private:
	// Another program's header: its magic, then zeros.
	static std::string behind(const char *magic, size_t magic_length, size_t length)
	{
		return std::string(magic, magic_length) + std::string(length - magic_length, '\0');
	}

	// Each block links to the next, the last to none, and the first
	// holds the save's size.
	image &link_save(const std::vector<size_t> &save)
	{
		for (size_t i = 0; i < save.size(); i++)
			link(save[i], i + 1 < save.size() ? static_cast<uint16_t>(save[i + 1] - 1) : no_link);
		return save_size(save[0], static_cast<uint32_t>(block_size * save.size()));
	}

	image &little_endian(size_t offset, uint32_t value, size_t length)
	{
		for (size_t i = 0; i < length; i++)
			bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
		return *this;
	}

	// The field is cleared first; text longer than the field is cut.
	image &put(size_t offset, std::string_view text, size_t field)
	{
		std::memset(&bytes[offset], 0, field);
		std::memcpy(&bytes[offset], text.data(), std::min(text.size(), field));
		return *this;
	}
};

} // namespace card_image

#endif

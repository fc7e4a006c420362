// Builds memory-card images in memory, for the tests and the demo card.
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

namespace card_image {

constexpr size_t blocks = 15;
constexpr size_t block_size = 8192;
constexpr size_t state_offset = 22;
constexpr size_t description_offset = 64;
constexpr size_t description_stride = 256;
constexpr size_t name_offset = 4042;
constexpr size_t name_stride = 128;
constexpr size_t name_length = 54;
constexpr size_t data_offset = 12096;
constexpr size_t full_size = data_offset + blocks * block_size;

inline size_t description_at(size_t block) { return description_offset + description_stride * (block - 1); }
inline size_t name_at(size_t block) { return name_offset + name_stride * (block - 1); }
inline size_t data_at(size_t block) { return data_offset + block_size * (block - 1); }

// A full card: signature, every block free, and data bytes that differ
// from block to block and from offset to offset, so a file that holds the
// wrong block or a shifted one cannot pass for the right one.
struct image {
	std::vector<unsigned char> bytes;

	image() : bytes(full_size)
	{
		std::memcpy(bytes.data(), "123-456-STD", 11);
		for (size_t b = 1; b <= blocks; b++) {
			bytes[state_offset + b - 1] = 0xA0;
			for (size_t i = 0; i < block_size; i++)
				bytes[data_at(b) + i] =
				    static_cast<unsigned char>(b * 37 + i * 11 + i / 251);
		}
	}

	// One character per block from block 1: Q R S F as the block states,
	// D for a deleted block (0xA1); any other character as its own byte.
	image &states(std::string_view codes)
	{
		for (size_t i = 0; i < codes.size() && i < blocks; i++)
			bytes[state_offset + i] = state_byte(codes[i]);
		return *this;
	}

	image &state(size_t block, unsigned char value)
	{
		bytes[state_offset + block - 1] = value;
		return *this;
	}

	image &description(size_t block, std::string_view text)
	{
		return put(description_at(block), text, description_stride);
	}

	image &name(size_t block, std::string_view text)
	{
		return put(name_at(block), text, name_length);
	}

	// The single-save file that the save from first block over count
	// blocks must give.
	std::string save_file(size_t first, size_t count) const
	{
		std::string file(reinterpret_cast<const char *>(&bytes[name_at(first)]), name_length);
		file.append(reinterpret_cast<const char *>(&bytes[data_at(first)]), block_size * count);
		return file;
	}

	void write(const std::string &path, size_t size = full_size) const
	{
		FILE *f = std::fopen(path.c_str(), "wb");
		if (f == nullptr)
			throw std::runtime_error("cannot write " + path);
		std::fwrite(bytes.data(), 1, std::min(size, bytes.size()), f);
		std::fclose(f);
	}

	static unsigned char state_byte(char code)
	{
		switch (code) {
		case 'F': return 0xA0;
		case 'D': return 0xA1;
		default: return static_cast<unsigned char>(code);
		}
	}

private:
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

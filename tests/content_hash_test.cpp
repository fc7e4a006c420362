// The folder's digest: the same bytes give the same key however they
// are split, as a save and the file read back in chunks are, and bytes
// that differ anywhere give another.
#include <gtest/gtest.h>

#include <vector>

#include "write/content_hash.h"

static std::vector<unsigned char> bytes_of(size_t length)
{
	std::vector<unsigned char> bytes(length);
	for (size_t i = 0; i < length; i++)
		bytes[i] = static_cast<unsigned char>(i * 7 + 3);
	return bytes;
}

static content_key key_in_pieces(const std::vector<unsigned char> &bytes, std::vector<size_t> cuts)
{
	content_hash h;
	size_t at = 0;

	cuts.push_back(bytes.size());
	for (size_t cut : cuts) {
		hash_bytes(h, bytes.data() + at, cut - at);
		at = cut;
	}
	return hash_end(h);
}

TEST(content_hash, pieces_of_any_length_give_the_whole_key)
{
	const std::vector<unsigned char> save = bytes_of(54 + 8192);
	const content_key whole = key_in_pieces(save, {});
	const std::vector<std::vector<size_t>> cuts = {{54}, {1, 2, 3}, {31, 32, 33}, {8192}, {7, 4000, 8191}};
	for (const auto &c : cuts)
		EXPECT_TRUE(key_in_pieces(save, c) == whole) << testing::PrintToString(c);
}

TEST(content_hash, one_byte_changed_anywhere_or_a_zero_added_gives_another_key)
{
	const std::vector<unsigned char> save = bytes_of(300);
	const content_key whole = key_in_pieces(save, {});
	for (size_t i = 0; i < save.size(); i++) {
		std::vector<unsigned char> changed = save;
		changed[i] ^= 0x01;
		EXPECT_FALSE(key_in_pieces(changed, {}) == whole) << "byte " << i;
	}
	std::vector<unsigned char> longer = save;
	longer.push_back(0);
	EXPECT_FALSE(key_in_pieces(longer, {}) == whole);
}

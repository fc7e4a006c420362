// A 128-bit digest of a file's bytes, taken in pieces of any length, so
// that a save and a file read back in chunks give the same one. Two lanes
// of a multiply-rotate mix over 64-bit words: files that differ in a
// single byte, as two saves of one game do, differ in it.
#ifndef SORVIK_CONTENT_HASH_H
#define SORVIK_CONTENT_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct content_key {
	uint64_t low, high;
};

inline bool operator==(content_key a, content_key b)
{
	return a.low == b.low && a.high == b.high;
}

struct content_hash {
	uint64_t a = 0x243F6A8885A308D3, b = 0x13198A2E03707344;
	uint64_t length = 0;
	unsigned char held[8] = {};
};

constexpr uint64_t lane_a = 0x87C37B91114253D5, lane_b = 0x4CF5AD432745937F;

inline uint64_t rotate(uint64_t x, int by)
{
	return x << by | x >> (64 - by);
}

inline void mix_word(content_hash &h, uint64_t w)
{
	h.a = rotate(h.a ^ rotate(w * lane_a, 31) * lane_b, 27) * 5 + 0x52DCE729;
	h.b = rotate(h.b ^ rotate(w * lane_b, 33) * lane_a, 31) * 5 + 0x38495AB5;
}

// Whole words straight from the bytes; a word split between two pieces
// waits in held.
inline void hash_bytes(content_hash &h, const unsigned char *bytes, size_t count)
{
	size_t i = 0;
	uint64_t w;

	while (i < count && h.length % 8 != 0) {
		h.held[h.length++ % 8] = bytes[i++];
		if (h.length % 8 == 0) {
			memcpy(&w, h.held, sizeof w);
			mix_word(h, w);
		}
	}
	for (; i + 8 <= count; i += 8, h.length += 8) {
		memcpy(&w, bytes + i, sizeof w);
		mix_word(h, w);
	}
	while (i < count)
		h.held[h.length++ % 8] = bytes[i++];
}

inline uint64_t avalanche(uint64_t z)
{
	z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCD;
	z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53;
	return z ^ (z >> 33);
}

inline content_key hash_end(content_hash h)
{
	uint64_t tail = 0;

	memcpy(&tail, h.held, h.length % 8);
	mix_word(h, tail ^ h.length);
	h.a += h.b;
	h.b += h.a;
	return {avalanche(h.a), avalanche(h.b)};
}

#endif

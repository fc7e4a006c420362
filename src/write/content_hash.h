// A 128-bit digest of a file's bytes, taken in pieces of any length, so
// that a save and a file read back in chunks give the same one: a
// multiply-xor mix over 64-bit words, in which files that differ in a
// single word, as two saves of one game do, always differ.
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

// Four lanes, each taking every fourth word of the bytes, so that the
// four mixes run side by side: a file is told from a save at about the
// speed it is read. A match is always made sure of by the bytes
// themselves, so the digest need only tell files apart.
constexpr size_t hash_lanes = 4;
constexpr size_t stripe_length = hash_lanes * sizeof(uint64_t);

struct content_hash {
	uint64_t lane[hash_lanes] = {0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89};
	uint64_t length = 0;
	unsigned char held[stripe_length] = {};
};

constexpr uint64_t prime_a = 0x87C37B91114253D5, prime_b = 0x4CF5AD432745937F;

inline uint64_t rotate(uint64_t x, int by)
{
	return x << by | x >> (64 - by);
}

// A multiply by an odd number loses no bit, so two runs of words that
// differ in one word leave the lane different; the end mixes the lanes'
// bits over the whole key.
inline uint64_t mix_word(uint64_t lane, uint64_t w)
{
	return (lane ^ w) * prime_a;
}

inline uint64_t word_at(const unsigned char *bytes)
{
	uint64_t w;

	memcpy(&w, bytes, sizeof w);
	return w;
}

inline void mix_stripe(content_hash &h, const unsigned char *stripe)
{
	for (size_t j = 0; j < hash_lanes; j++)
		h.lane[j] = mix_word(h.lane[j], word_at(stripe + j * sizeof(uint64_t)));
}

// Whole stripes straight from the bytes, the lanes held apart from the
// hash meanwhile: the bytes might be the hash's own, as far as the
// compiler knows, and every lane would go back to memory at every word.
// A stripe split between two pieces waits in held.
inline void hash_bytes(content_hash &h, const unsigned char *bytes, size_t count)
{
	size_t i = 0;

	while (i < count && h.length % stripe_length != 0) {
		h.held[h.length++ % stripe_length] = bytes[i++];
		if (h.length % stripe_length == 0)
			mix_stripe(h, h.held);
	}
	uint64_t a = h.lane[0], b = h.lane[1], c = h.lane[2], d = h.lane[3];
	size_t whole = i;
	for (; i + stripe_length <= count; i += stripe_length) {
		a = mix_word(a, word_at(bytes + i));
		b = mix_word(b, word_at(bytes + i + 8));
		c = mix_word(c, word_at(bytes + i + 16));
		d = mix_word(d, word_at(bytes + i + 24));
	}
	h.lane[0] = a, h.lane[1] = b, h.lane[2] = c, h.lane[3] = d;
	h.length += i - whole;
	while (i < count)
		h.held[h.length++ % stripe_length] = bytes[i++];
}

inline uint64_t avalanche(uint64_t z)
{
	z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCD;
	z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53;
	return z ^ (z >> 33);
}

// The bytes still held, zero-padded to a stripe, and the length, so that
// files that differ only in trailing zero bytes differ.
inline content_key hash_end(content_hash h)
{
	size_t held = h.length % stripe_length;

	memset(h.held + held, 0, stripe_length - held);
	mix_stripe(h, h.held);
	h.lane[0] = mix_word(h.lane[0], h.length);
	uint64_t low = avalanche(h.lane[0]) + rotate(avalanche(h.lane[1]), 17);
	uint64_t high = avalanche(h.lane[2]) + rotate(avalanche(h.lane[3]), 29);
	return {avalanche(low ^ high * prime_b), avalanche(high + low)};
}

#endif

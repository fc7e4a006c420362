// The Vita's encrypted card (MCX) made in the test itself, with Nettle
// called directly, so that the tool's own reading and writing are checked
// against it: a zeroed 128-byte header, the card and the SHA-256 of the
// two, encrypted with AES-128 in CBC mode, each block chained here to the
// one before it.
#ifndef SORVIK_MCX_FILE_H
#define SORVIK_MCX_FILE_H

#include <nettle/aes.h>
#include <nettle/sha2.h>

#include <string>

namespace mcx {

constexpr size_t header_length = 0x80, hash_at = 0x20080, file_length = 0x200A0, block = 16;

const unsigned char key[16] = {0x81, 0xD9, 0xCC, 0xE9, 0x71, 0xA9, 0x49, 0x9B,
			       0x04, 0xAD, 0xDC, 0x48, 0x30, 0x7F, 0x07, 0x92};
const unsigned char iv[16] = {0x13, 0xC2, 0xE7, 0x69, 0x4B, 0xEC, 0x69, 0x6D,
			      0x52, 0xCF, 0x00, 0x09, 0x2A, 0xC1, 0xF2, 0x72};

inline std::string sha256_of(const std::string &bytes)
{
	sha256_ctx context;
	unsigned char digest[SHA256_DIGEST_SIZE];

	sha256_init(&context);
	sha256_update(&context, bytes.size(), reinterpret_cast<const unsigned char *>(bytes.data()));
	sha256_digest(&context, sizeof digest, digest);
	return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

// Each block XORed with the cipher block before it (the IV for the
// first), then encrypted.
inline std::string encrypted(std::string bytes)
{
	aes128_ctx aes;
	unsigned char *at = reinterpret_cast<unsigned char *>(bytes.data());

	aes128_set_encrypt_key(&aes, key);
	for (size_t i = 0; i < bytes.size(); i += block) {
		for (size_t k = 0; k < block; k++)
			at[i + k] ^= i == 0 ? iv[k] : at[i + k - block];
		aes128_encrypt(&aes, block, at + i, at + i);
	}
	return bytes;
}

inline std::string decrypted(const std::string &file)
{
	aes128_ctx aes;
	std::string bytes(file.size(), '\0');
	const unsigned char *in = reinterpret_cast<const unsigned char *>(file.data());
	unsigned char *out = reinterpret_cast<unsigned char *>(bytes.data());

	aes128_set_decrypt_key(&aes, key);
	aes128_decrypt(&aes, file.size(), out, in);
	for (size_t i = 0; i < bytes.size(); i++)
		out[i] ^= i < block ? iv[i] : in[i - block];
	return bytes;
}

// The plain file of a raw card, whose hash holds.
inline std::string plain_of(const std::string &card)
{
	std::string plain = std::string(header_length, '\0') + card;
	return plain + sha256_of(plain);
}

inline std::string file_of(const std::string &card) { return encrypted(plain_of(card)); }

} // namespace mcx

#endif

// A .psv file's signature worked out in the test itself, with Nettle
// called directly, so that the tool's own key derivation and HMAC are
// checked against it: the key from the file's salt seed, then HMAC-SHA1
// over the file with its signature bytes zero.
#ifndef SORVIK_PSV_SIGNATURE_H
#define SORVIK_PSV_SIGNATURE_H

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <string>

namespace psv {

constexpr size_t seed_at = 0x08, signature_at = 0x1C, signature_length = 20, header_length = 0x84;

// The console's AES-128 key and mask.
const unsigned char aes_key[16] = {0xAB, 0x5A, 0xBC, 0x9F, 0xC1, 0xF4, 0x9D, 0xE6,
				   0xA0, 0x51, 0xDB, 0xAE, 0xFA, 0x51, 0x88, 0x59};
const unsigned char mask[16] = {0xB3, 0x0F, 0xFE, 0xED, 0xB7, 0xDC, 0x5E, 0xB7,
				0x13, 0x3D, 0xA6, 0x0D, 0x1B, 0x6B, 0x2C, 0xDC};

// The signature that the file should carry, whatever it carries now.
inline std::string signature_of(std::string file)
{
	const unsigned char *seed = reinterpret_cast<const unsigned char *>(file.data()) + seed_at;
	unsigned char decrypted[16], encrypted[16], key[20], digest[20];
	aes128_ctx aes;

	aes128_set_decrypt_key(&aes, aes_key);
	aes128_decrypt(&aes, 16, decrypted, seed);
	aes128_set_encrypt_key(&aes, aes_key);
	aes128_encrypt(&aes, 16, encrypted, seed);
	for (int i = 0; i < 16; i++)
		key[i] = decrypted[i] ^ mask[i];
	for (int i = 16; i < 20; i++)
		key[i] = encrypted[i - 16] ^ seed[i];
	file.replace(signature_at, signature_length, signature_length, '\0');
	hmac_sha1_ctx hmac;
	hmac_sha1_set_key(&hmac, sizeof key, key);
	hmac_sha1_update(&hmac, file.size(), reinterpret_cast<const unsigned char *>(file.data()));
	hmac_sha1_digest(&hmac, sizeof digest, digest);
	return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

// The file with the signature it should carry.
inline std::string signed_file(std::string file)
{
	file.replace(signature_at, signature_length, signature_of(file));
	return file;
}

} // namespace psv

#endif

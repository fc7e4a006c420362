// The signature that a PS3 checks on the saves and cards it imports:
// HMAC-SHA1 over the file, under a key made from a salt seed that the
// file carries. The cryptography is Nettle's; a tool built without it
// cannot sign, and says so before anything is written.
#ifndef SORVIK_SIGN_H
#define SORVIK_SIGN_H

#include <stddef.h>

constexpr size_t aes_key_length = 16;
constexpr size_t aes_block_length = 16;
constexpr size_t sha1_length = 20;
constexpr size_t salt_seed_length = 20;

// Whether the tool was built with Nettle. Every other routine here is
// only called when it was.
bool signing_available();

// A part of the bytes signed, in file order.
struct signed_part {
	const unsigned char *bytes;
	size_t length;
};

// The file's signature: HMAC-SHA1 over the parts (the file whole, its
// signature bytes given as zeros) under the key made from the seed.
void sign_file(const unsigned char (&seed)[salt_seed_length], const signed_part *parts, int count,
	       unsigned char (&signature)[sha1_length]);

// The key made from the seed S with the console's AES-128 key and mask:
// its first 16 bytes are AES-128-ECB-decrypt(S[0..15]) XOR mask, its last
// 4 AES-128-ECB-encrypt(S[0..15])[0..3] XOR S[16..19].
void signing_key(const unsigned char (&seed)[salt_seed_length], unsigned char (&key)[sha1_length]);

// The library's routines as the tool uses them, one AES block at a time.
void aes128_encrypt_block(const unsigned char (&key)[aes_key_length], const unsigned char *in,
			  unsigned char *out);
void aes128_decrypt_block(const unsigned char (&key)[aes_key_length], const unsigned char *in,
			  unsigned char *out);
void hmac_sha1_of(const unsigned char *key, size_t key_length, const signed_part *parts, int count,
		  unsigned char (&digest)[sha1_length]);

#endif

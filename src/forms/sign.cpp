// The signature, from Nettle's AES-128 and HMAC-SHA1, or nothing in a
// tool built without it.
#include "forms/sign.h"

#ifdef SORVIK_NETTLE

#include <nettle/aes.h>
#include <nettle/hmac.h>

// The console's own fixed values.
static const unsigned char console_key[aes_key_length] = {
	0xAB, 0x5A, 0xBC, 0x9F, 0xC1, 0xF4, 0x9D, 0xE6, 0xA0, 0x51, 0xDB, 0xAE, 0xFA, 0x51, 0x88, 0x59,
};
static const unsigned char console_mask[aes_block_length] = {
	0xB3, 0x0F, 0xFE, 0xED, 0xB7, 0xDC, 0x5E, 0xB7, 0x13, 0x3D, 0xA6, 0x0D, 0x1B, 0x6B, 0x2C, 0xDC,
};

bool signing_available()
{
	return true;
}

void aes128_encrypt_block(const unsigned char (&key)[aes_key_length], const unsigned char *in,
			  unsigned char *out)
{
	aes128_ctx context;

	aes128_set_encrypt_key(&context, key);
	aes128_encrypt(&context, aes_block_length, out, in);
}

void aes128_decrypt_block(const unsigned char (&key)[aes_key_length], const unsigned char *in,
			  unsigned char *out)
{
	aes128_ctx context;

	aes128_set_decrypt_key(&context, key);
	aes128_decrypt(&context, aes_block_length, out, in);
}

void hmac_sha1_of(const unsigned char *key, size_t key_length, const signed_part *parts, int count,
		  unsigned char (&digest)[sha1_length])
{
	hmac_sha1_ctx context;

	hmac_sha1_set_key(&context, key_length, key);
	for (int i = 0; i < count; i++)
		hmac_sha1_update(&context, parts[i].length, parts[i].bytes);
	hmac_sha1_digest(&context, sha1_length, digest);
}

void signing_key(const unsigned char (&seed)[salt_seed_length], unsigned char (&key)[sha1_length])
{
	unsigned char encrypted[aes_block_length];

	aes128_decrypt_block(console_key, seed, key);
	for (size_t i = 0; i < aes_block_length; i++)
		key[i] ^= console_mask[i];
	aes128_encrypt_block(console_key, seed, encrypted);
	for (size_t i = aes_block_length; i < sha1_length; i++)
		key[i] = encrypted[i - aes_block_length] ^ seed[i];
}

void sign_file(const unsigned char (&seed)[salt_seed_length], const signed_part *parts, int count,
	       unsigned char (&signature)[sha1_length])
{
	unsigned char key[sha1_length];

	signing_key(seed, key);
	hmac_sha1_of(key, sizeof key, parts, count, signature);
}

#else

bool signing_available()
{
	return false;
}

// Never reached: a run that would sign ends before it writes anything.
void sign_file(const unsigned char (&)[salt_seed_length], const signed_part *, int,
	       unsigned char (&signature)[sha1_length])
{
	for (unsigned char &b : signature)
		b = 0;
}

#endif

// The Vita's card of a PS1 game, which card managers call MCX (a .BIN):
// the whole file encrypted with AES-128 in CBC mode under a fixed key and
// IV, without padding. Decrypted, it is a 128-byte header (written as
// zeros), the card, and the SHA-256 of the two. Its first bytes are no
// magic: it is told by its length and by the card's mark where its
// decryption holds the card. The cryptography is Nettle's; a tool built
// without it neither reads nor writes the kind, and says so.
#include <string.h>

#include "card/image.h"
#include "forms/card_kind.h"
#include "forms/sign.h"

constexpr int32_t header_length = 0x80;
constexpr size_t hash_offset = header_length + card_length;
constexpr size_t hash_length = 32; // SHA-256's
constexpr size_t file_length = hash_offset + hash_length;
static_assert(file_length % aes_block_length == 0, "CBC without padding");
// The open image and the old card's copy are held in buffers of the
// largest image's size.
static_assert(file_length <= largest_image_length);

constexpr char unwritable[] = "an MCX card needs the tool built with Nettle (Debian: nettle-dev)";

#ifdef SORVIK_NETTLE

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/sha2.h>

static const unsigned char key[aes_key_length] = {
	0x81, 0xD9, 0xCC, 0xE9, 0x71, 0xA9, 0x49, 0x9B, 0x04, 0xAD, 0xDC, 0x48, 0x30, 0x7F, 0x07, 0x92,
};
static const unsigned char first_vector[aes_block_length] = {
	0x13, 0xC2, 0xE7, 0x69, 0x4B, 0xEC, 0x69, 0x6D, 0x52, 0xCF, 0x00, 0x09, 0x2A, 0xC1, 0xF2, 0x72,
};

// The file read, decrypted where it lies; and a new card's file,
// encrypted where it is made.
static unsigned char plain[file_length];
static unsigned char written[file_length];

// The library's CBC calls a cipher of its own type.
static void encrypt_blocks(const void *context, size_t length, uint8_t *out, const uint8_t *in)
{
	aes128_encrypt(static_cast<const aes128_ctx *>(context), length, out, in);
}

static void decrypt_blocks(const void *context, size_t length, uint8_t *out, const uint8_t *in)
{
	aes128_decrypt(static_cast<const aes128_ctx *>(context), length, out, in);
}

static void hash(const unsigned char *header, const unsigned char *card, unsigned char *digest)
{
	sha256_ctx context;

	sha256_init(&context);
	sha256_update(&context, header_length, header);
	sha256_update(&context, card_length, card);
	sha256_digest(&context, hash_length, digest);
}

// Read whole, by one read. The block that holds the card's mark is
// decrypted first, from the cipher block before it, so that another file
// of this length costs that block alone.
static const unsigned char *decode_mcx()
{
	aes128_ctx context;
	unsigned char vector[aes_block_length];
	unsigned char mark_block[aes_block_length];
	const unsigned char *cipher = plain + header_length;
	const unsigned char *before = cipher - aes_block_length;

	if (read_image(0, plain, file_length) != file_length)
		return nullptr;
	aes128_set_decrypt_key(&context, key);
	aes128_decrypt(&context, aes_block_length, mark_block, cipher);
	for (size_t i = 0; i < aes_block_length; i++)
		mark_block[i] ^= before[i];
	if (memcmp(mark_block, card_mark, card_mark_length) != 0)
		return nullptr;
	memcpy(vector, first_vector, aes_block_length);
	cbc_decrypt(&context, decrypt_blocks, aes_block_length, vector, file_length, plain, plain);
	return plain;
}

// A card edited elsewhere is still the user's: read all the same. The
// hash is the one that the file decoded last carries.
static const char *check_mcx(const unsigned char *header, const unsigned char *card)
{
	unsigned char digest[hash_length];

	hash(header, card, digest);
	if (memcmp(digest, plain + hash_offset, hash_length) == 0)
		return nullptr;
	return "the card's hash does not match; read all the same";
}

static const unsigned char *put_mcx_file(const card_for_header &card)
{
	aes128_ctx context;
	unsigned char vector[aes_block_length];

	memset(written, 0, header_length);
	memcpy(written + header_length, card.card, card_length);
	hash(written, card.card, written + hash_offset);
	aes128_set_encrypt_key(&context, key);
	memcpy(vector, first_vector, aes_block_length);
	cbc_encrypt(&context, encrypt_blocks, aes_block_length, vector, file_length, written, written);
	return written;
}

const image_kind mcx_kind = {"mcx", "", 0, header_length, false, true, signing_available, unwritable, nullptr,
			     check_mcx, file_length, decode_mcx, put_mcx_file};

#else

// Refused before anything would decode or write it.
const image_kind mcx_kind = {"mcx", "", 0, header_length, false, true, signing_available, unwritable, nullptr,
			     nullptr, file_length, nullptr, nullptr};

#endif

// The PSP's and the Vita's card: a 128-byte header, then the card. The
// header holds a fixed salt seed, so that a rerun writes the same file,
// and a signature over the whole file made as a .psv's is; a build
// without the signature unit writes none.
#include <string.h>

#include "forms/card_kind.h"
#include "forms/sign.h"

constexpr char vmp_magic[] = "\0PMV";
constexpr size_t vmp_magic_length = sizeof vmp_magic - 1;
constexpr size_t header_size_offset = 4; // the header's length, one byte
constexpr size_t seed_offset = 0x0C;
constexpr size_t signature_offset = 0x20;

static const unsigned char fixed_seed[salt_seed_length] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
	0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
};

static void sign(const unsigned char *header, const unsigned char *card, unsigned char (&signature)[sha1_length])
{
	static const unsigned char zeros[sha1_length] = {};
	signed_part parts[] = {
		{header, signature_offset},
		{zeros, sha1_length},
		{header + signature_offset + sha1_length, vmp_header_length - signature_offset - sha1_length},
		{card, card_length},
	};
	unsigned char seed[salt_seed_length];

	memcpy(seed, header + seed_offset, salt_seed_length);
	sign_file(seed, parts, 4, signature);
}

// A card edited elsewhere is still the user's: read all the same.
static const char *check_vmp(const unsigned char *header, const unsigned char *card)
{
	unsigned char signature[sha1_length];

	if (!signing_available())
		return nullptr;
	sign(header, card, signature);
	if (memcmp(signature, header + signature_offset, sha1_length) == 0)
		return nullptr;
	return "its signature does not match; read all the same";
}

// The signature is made over the header with its own bytes still zero.
static void put_vmp_header(unsigned char *header, const card_for_header &card)
{
	unsigned char signature[sha1_length];

	memset(header, 0, vmp_header_length);
	memcpy(header, vmp_magic, vmp_magic_length);
	header[header_size_offset] = vmp_header_length;
	memcpy(header + seed_offset, fixed_seed, salt_seed_length);
	sign(header, card.card, signature);
	memcpy(header + signature_offset, signature, sha1_length);
}

const image_kind vmp_kind = {"vmp", vmp_magic, vmp_magic_length, vmp_header_length, false, true, signing_available,
			     ".vmp needs the tool built with Nettle (Debian: nettle-dev)", put_vmp_header, check_vmp,
			     0, nullptr, nullptr};

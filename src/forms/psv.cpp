// The .psv form, a PS3's export of a PS1 save: a signed header of its
// own, then the save's blocks. Fields little-endian, every other byte of
// the header zero.
#include <stdio.h>
#include <string.h>

#include "forms/forms.h"
#include "forms/save_name.h"
#include "forms/sign.h"

static const unsigned char psv_magic[] = {0x00, 0x56, 0x53, 0x50, 0x00, 0x00, 0x00, 0x00}; // "\0VSP"
constexpr size_t seed_offset = 0x08;
constexpr size_t signature_offset = 0x1C;
constexpr size_t kind_offset = 0x38;
constexpr size_t kind_count_offset = 0x3C;
constexpr size_t size_offset = 0x40;
constexpr size_t start_offset = 0x44;
constexpr size_t field_0x48_offset = 0x48;
constexpr size_t block_size_offset = 0x5C;
constexpr size_t field_0x60_offset = 0x60;
constexpr size_t name_offset = 0x64;
constexpr size_t header_length = head_room;
static_assert(name_offset + save_name_length <= header_length, "the name lies in the header");

// The values the console writes for a PS1 save.
constexpr uint32_t ps1_kind = 0x14;
constexpr uint32_t ps1_kind_count = 1;
constexpr uint32_t field_0x48 = 0x200;
constexpr uint32_t field_0x60 = 0x9003;

// Fixed, so that a rerun writes the same file: 00 01 02 ... 13.
static const unsigned char fixed_seed[salt_seed_length] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
	0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
};

static void sign_header(const unsigned char *header, const unsigned char (&seed)[salt_seed_length],
			const unsigned char *blocks, size_t size, unsigned char (&signature)[sha1_length])
{
	static const unsigned char zeros[sha1_length] = {};
	const unsigned char *after = header + signature_offset + sha1_length;
	signed_part parts[] = {
		{header, signature_offset},
		{zeros, sha1_length},
		{after, header_length - (signature_offset + sha1_length)},
		{blocks, size},
	};

	sign_file(seed, parts, 4, signature);
}

static void put_head(const save_contents &contents, save_file &file)
{
	unsigned char *h = file.head;
	unsigned char signature[sha1_length];

	memset(h, 0, header_length);
	memcpy(h, psv_magic, sizeof psv_magic);
	memcpy(h + seed_offset, fixed_seed, salt_seed_length);
	put_little_endian(h + kind_offset, ps1_kind, 4);
	put_little_endian(h + kind_count_offset, ps1_kind_count, 4);
	put_little_endian(h + size_offset, static_cast<uint32_t>(contents.size), 4);
	put_little_endian(h + start_offset, header_length, 4);
	put_little_endian(h + field_0x48_offset, field_0x48, 4);
	put_little_endian(h + block_size_offset, block_size, 4);
	put_little_endian(h + field_0x60_offset, field_0x60, 4);
	memcpy(h + name_offset, contents.name_field, save_name_length);
	sign_header(h, fixed_seed, contents.blocks, contents.size, signature);
	memcpy(h + signature_offset, signature, sha1_length);
	file.head_length = header_length;
}

static bool signature_holds(const unsigned char *file, size_t size)
{
	unsigned char seed[salt_seed_length], signature[sha1_length];

	memcpy(seed, file + seed_offset, salt_seed_length);
	sign_header(file, seed, file + header_length, size - header_length, signature);
	return memcmp(signature, file + signature_offset, sha1_length) == 0;
}

static char refusal[96];

static source_form refuse(save_source &source, const char *note)
{
	source.note = note;
	return source_form::refused;
}

// Known by its magic; the rest must say a PS1 save that fills the file.
// A tool built without Nettle cannot check the signature.
static source_form read(const unsigned char *file, size_t size, const char *, save_source &source)
{
	if (size < sizeof psv_magic || memcmp(file, psv_magic, sizeof psv_magic) != 0)
		return source_form::none;
	if (size < header_length)
		return refuse(source, "the file ends inside its header");
	if (little_endian(file + kind_offset, 4) != ps1_kind || little_endian(file + kind_count_offset, 4) != ps1_kind_count)
		return refuse(source, "a PS2 save, not a PS1 one");
	uint32_t said = little_endian(file + size_offset, 4), start = little_endian(file + start_offset, 4);
	source.block_count = blocks_after(said, 0);
	if (start != header_length || size != header_length + said || source.block_count == 0) {
		snprintf(refusal, sizeof refusal, "its header says %u bytes from byte %u; the file holds %zu",
			 static_cast<unsigned>(said), static_cast<unsigned>(start), size);
		return refuse(source, refusal);
	}
	if (signing_available() && !signature_holds(file, size))
		source.note = "its signature does not match; read all the same";
	memset(source.name_field, 0, name_length);
	memcpy(source.name_field, file + name_offset, save_name_length);
	source.blocks_at = header_length;
	return source_form::read;
}

static char hex_digit(unsigned value)
{
	return "0123456789ABCDEF"[value & 0xF];
}

// Each byte of the name's first 20 after the product code, up to its
// first zero, in hex.
static void put_hex_rest(const char *name_field, char *end)
{
	for (size_t i = product_code_length; i < save_name_length && name_field[i] != '\0'; i++) {
		unsigned char b = static_cast<unsigned char>(name_field[i]);
		*end++ = hex_digit(b >> 4);
		*end++ = hex_digit(b);
	}
	*end = '\0';
}

void ps3_stem(const char *name_field, char *stem)
{
	size_t length = strnlen(name_field, product_code_length);

	memcpy(stem, name_field, length);
	stem[length] = '\0';
	if (length == product_code_length)
		put_hex_rest(name_field, stem + length);
}

// As a PS3 names its exports, with the product code's unsafe bytes as -d
// makes them safe.
static void stem(const char *name_field, char *stem)
{
	char code[product_code_length + 1];
	size_t length = strnlen(name_field, product_code_length);

	memcpy(code, name_field, length);
	code[length] = '\0';
	stem_of(code, stem);
	if (length == product_code_length)
		put_hex_rest(name_field, stem + strlen(stem));
}

const form psv_form = {file_format::psv, "PSV", put_head, read, stem, "psv"};

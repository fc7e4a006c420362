// The PSP's and the Vita's card: a 128-byte header, then the card. The
// header holds a signature over the whole file, which needs the
// signature unit; until this build has one, the kind is read only.
#include <string.h>

#include "card/card_kind.h"

constexpr char vmp_magic[] = "\0PMV";
constexpr size_t vmp_magic_length = sizeof vmp_magic - 1;

// SEAM: writing a .vmp waits for the signature unit (AES key and
// HMAC-SHA1); until it is built in, this build writes none.
static bool vmp_writable()
{
	return false;
}

static void put_vmp_header(unsigned char *header, const card_for_header &)
{
	memset(header, 0, vmp_header_length);
	memcpy(header, vmp_magic, vmp_magic_length);
}

const image_kind vmp_kind = {vmp_magic, vmp_magic_length, vmp_header_length, false, true, vmp_writable,
			     put_vmp_header};

// The VGS card: a 64-byte header that begins with its magic, then the
// card. No reader is known to check more than the magic and the size, so
// a new card keeps the rest of a VGS base's header; from any other base
// it gets the header that the card managers write.
#include <string.h>

#include "forms/card_kind.h"

constexpr char vgs_magic[] = "VgsM";
constexpr size_t vgs_magic_length = sizeof vgs_magic - 1;
// The card managers' bytes past the magic, each at its offset; the rest
// are zero.
constexpr struct {
	int32_t offset;
	unsigned char value;
} managers_bytes[] = {{4, 1}, {8, 1}, {12, 1}, {17, 2}};

static void put_vgs_header(unsigned char *header, const card_for_header &card)
{
	if (card.base_kind == &vgs_kind) {
		memcpy(header, card.base_header, vgs_header_length);
		return;
	}
	memset(header, 0, vgs_header_length);
	memcpy(header, vgs_magic, vgs_magic_length);
	for (const auto &b : managers_bytes)
		header[b.offset] = b.value;
}

const image_kind vgs_kind = {"vgs", vgs_magic, vgs_magic_length, vgs_header_length, false, true, nullptr, nullptr,
			     put_vgs_header, nullptr, 0, nullptr, nullptr};

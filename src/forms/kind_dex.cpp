// The card reader's image: a 3,904-byte header, then the card. The header
// holds the reader's signature, a copy of each block's state and link,
// and a description for each save, at the save's first block.
#include <string.h>

#include "forms/card_kind.h"

constexpr int32_t marker_offsets[] = {18, 20}; // each 0x01
constexpr int32_t kind_letter_offset = 21;
constexpr int32_t state_copy_offset = 22;
constexpr int32_t link_copy_offset = 38;

static void put_dex_header(unsigned char *header, const card_for_header &card)
{
	memset(header, 0, dex_card_offset);
	memcpy(header, dex_signature, signature_length);
	for (int32_t at : marker_offsets)
		header[at] = 0x01;
	header[kind_letter_offset] = 'M';
	for (int32_t i = 0; i < card_blocks; i++) {
		const unsigned char *frame = card.card + frame_length * (i + 1);
		header[state_copy_offset + i] = frame[frame_state_offset];
		header[link_copy_offset + i] = frame[frame_link_offset];
	}
	for (int32_t i = 0; i < card_blocks; i++) {
		const char *text = card.descriptions + description_stride * i;
		memcpy(header + first_description_offset + description_stride * i, text,
		       strnlen(text, description_length));
	}
}

const image_kind dex_kind = {"card reader", dex_signature, signature_length, dex_card_offset, true, false, nullptr, nullptr,
			     put_dex_header, nullptr, 0, nullptr, nullptr};
// Some tools write the header zeroed; only the card's mark tells it then.
const image_kind zeroed_dex_kind = {"zeroed card reader", zeroed_signature, signature_length, dex_card_offset, true, true, nullptr,
				    nullptr, put_dex_header, nullptr, 0, nullptr, nullptr};

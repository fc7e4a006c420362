// The kinds of card image: how each is told apart by its first bytes
// when it is read, and the header that each is written with. Each kind
// is one file that does both.
#ifndef SORVIK_CARD_KIND_H
#define SORVIK_CARD_KIND_H

#include <stddef.h>
#include <stdint.h>

#include "card/layout.h"

// What a new card's header is made of.
struct card_for_header {
	const unsigned char *card;    // card_length bytes
	const char *descriptions;     // card_blocks slots of description_stride
	const char *base_header;      // the base image's own header, or null
	const struct image_kind *base_kind;
};

struct image_kind {
	const char *name; // as the JSON listing gives it
	const char *magic;
	size_t magic_length;
	int32_t card_offset; // the header's length
	bool descriptions;
	bool marked; // the card must begin with its mark
	// Whether this build writes the kind; null for always.
	bool (*writable)();
	// Fills the header, card_offset bytes; null for a kind only read.
	void (*put_header)(unsigned char *header, const card_for_header &card);
	// What is wrong with a card read of this kind, or null; null for a
	// kind with nothing to check.
	const char *(*check)(const unsigned char *header, const unsigned char *card);
};

extern const image_kind dex_kind, zeroed_dex_kind, raw_kind, vgs_kind, vmp_kind, psv_card_kind;

// Tried in this order: the card reader's own (its signature sometimes
// zeroed), the raw card alone, and the card behind another program's
// header. Only the card reader's header holds descriptions.
extern const image_kind *const image_kinds[6];

// The kind that a card of this name is written as, from its extension in
// either case; null for an extension of no kind.
const image_kind *kind_of_name(const char *path);

#endif

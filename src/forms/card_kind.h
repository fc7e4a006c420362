// The kinds of card image: how each is told apart by its first bytes
// when it is read, and the header that each is written with; or, for a
// kind whose whole file is encrypted, how it is told by the file and
// the whole file it is written as. Each kind is one file that does both.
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
	// Whether this build writes the kind, null for always, and what a
	// build that cannot says.
	bool (*writable)();
	const char *unwritable;
	// Fills the header, card_offset bytes; null for a kind only read or
	// written whole by put_file.
	void (*put_header)(unsigned char *header, const card_for_header &card);
	// What is wrong with a card read of this kind, or null; null for a
	// kind with nothing to check.
	const char *(*check)(const unsigned char *header, const unsigned char *card);
	// A kind whose whole file is encrypted has no magic: it is a file of
	// file_length bytes that decode takes, decoding the open image into
	// the plain file, a header of card_offset bytes and then the card, in
	// a buffer of its own (null when the image is none of this kind; a
	// build that cannot write the kind cannot decode it either). put_file
	// makes a new card's whole file, file_length bytes, in a buffer of
	// its own. All three are zero and null for every other kind.
	size_t file_length;
	const unsigned char *(*decode)();
	const unsigned char *(*put_file)(const card_for_header &card);
};

extern const image_kind mcx_kind, dex_kind, zeroed_dex_kind, raw_kind, vgs_kind, vmp_kind, psv_card_kind;

// Tried in this order: the encrypted card, by its whole file; the card
// reader's own (its signature sometimes zeroed), the raw card alone, and
// the card behind another program's header, by their first bytes. Only
// the card reader's header holds descriptions.
extern const image_kind *const image_kinds[7];

// The kind that a new card of this name is written as, from its
// extension in either case; null for an extension of no kind.
const image_kind *kind_of_name(const char *path);
// The other kind that an existing card of this name may be, as the
// extension names two: an MCX card for a .bin; null for one kind.
const image_kind *other_kind_of_name(const char *path);

// The kind that -k names by this word, in either case, or null; and the
// words, "raw, gme, ...", for the message that refuses another.
const image_kind *kind_of_word(const char *word);
const char *kind_words();

#endif

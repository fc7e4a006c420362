// The card being built, whole in memory until it is written: a base
// card's blocks or a fresh card's, then saves freed, made live and placed
// in it by the card's own rules.
#ifndef SORVIK_CARD_BUILDER_H
#define SORVIK_CARD_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include "card/directory.h"
#include "card/walk.h"
#include "forms/card_kind.h"
#include "forms/contents.h"

// A fresh card, as a blank card is: every block free, no broken sector.
void start_fresh_card();
// The open image's card, all 16 blocks byte for byte (zeros past a cut
// card's end), with its descriptions and its header.
void start_card_from_image();

const card_directory &card_being_built();

// The blocks in states 0xA0 to 0xA3, which a save may be placed in.
int32_t free_blocks_on_card();

// A save's name, as the console tells saves apart by it: its name field
// up to its first zero, at most short_name_length bytes.
constexpr size_t short_name_length = 20;
using short_name = char[short_name_length + 1];
void short_name_of(const char *name_field, short_name &name);

// The live save on the card with this name, if any.
bool find_named(const short_name &name, save &found);
// A save of the card as it is now, read from the card in memory.
void contents_on_card(const save &s, save_contents &contents);
// Whether the save on the card holds exactly these blocks.
bool holds_bytes(const save &on_card, const save_contents &contents);

// A save's frames set free where they lie (state 0xA0, link 0xFFFF), the
// rest of the card untouched.
void free_on_card(const save &s);
// A live save marked deleted where it lies, its frames' states alone
// changed, as the console deletes a save.
void mark_deleted_on_card(const save &s);
// A whole deleted save made live where it lies, its frames linked as the
// console links a save's blocks.
void make_live_on_card(const save &s);

// Places the save in the lowest free blocks by the card's order of
// preference; the caller has made sure it fits. Returns its blocks in
// placed.
void place_on_card(const save_contents &contents, const char *description, save &placed);

// The card's own walk, once, for the checks: the live save that begins
// at each block.
struct walked_card {
	save at[card_blocks + 1];
	bool live_at[card_blocks + 1];
};
void walk_built_card(walked_card &walked);

// Whether a live save over exactly these blocks is found by the card's
// own walk and by its links alone, as a console reads it, holding the
// bytes that were put there. The card is as it was walked.
bool placed_as_expected(const save &placed, const walked_card &walked);
// Whether a base's save is still as the base held it, frames and blocks.
bool kept_as_it_was(const save &kept);

// The card as a file of this kind, in two parts written one after the
// other: its header (kind.card_offset bytes) and its blocks; or, for a
// kind whose whole file is encrypted, that file and nothing after it.
struct card_file_parts {
	const unsigned char *header;
	size_t header_length;
	const unsigned char *card;
	size_t card_length;
};
card_file_parts file_of_card(const image_kind &kind);

#endif

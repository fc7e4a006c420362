// The file the new card goes into: a new file in the card's folder,
// linked in only once whole; an existing file is never replaced, except
// a card that is itself one of the sources, replaced by rename once the
// new card is whole.
#ifndef SORVIK_CARD_FILE_H
#define SORVIK_CARD_FILE_H

#include <stddef.h>

#include "card/identity.h"

// Looks at the card's name before any source is read: its folder opened,
// and whether a file is there already. A symbolic link is refused; a
// failure ends the run with "sorvik: CARD: REASON".
void look_at_card_file(const char *path);
void close_card_file();

// The card's folder as opened (O_PATH), the one folder the run writes in.
int card_folder();

// Whether this source is the file at the card's name (an existing card
// that the run then replaces).
void note_source(const file_identity *source);

// Writes the header and the card into the new file and puts it in place;
// a failure ends the run, nothing of the new card left and an existing
// card as it was.
void put_card_file(const unsigned char *header, size_t header_length, const unsigned char *card,
		   size_t card_length);

#endif

// The file the new card goes into: a new file in the card's folder,
// linked in only once whole, or renamed over the existing card once
// whole, if that is still the card the run read.
#ifndef SORVIK_CARD_FILE_H
#define SORVIK_CARD_FILE_H

#include <stddef.h>

#include <sys/stat.h>

#include "write/backup_name.h"

// Looks at the card's name before any source is read: its folder opened,
// the run's lock on the folder taken (none in a dry run), and whether a
// file is there already. A symbolic link or a file of many names is
// refused; a failure ends the run with "sorvik: CARD: REASON".
void look_at_card_file(const char *path, bool dry_run);
void close_card_file();
bool card_exists();

// The card's folder as opened, the one folder the run writes in.
int card_folder();

// The existing card's file as the run read it, whole, with its status at
// the open; a version other than the one first looked at is refused.
void keep_old_card(const unsigned char *bytes, size_t length, const struct stat &read);
// Whether the new card's file would be the old one byte for byte.
bool same_as_old_card(const unsigned char *header, size_t header_length, const unsigned char *card,
		      size_t card_length);

// Writes the header and the card into the new file and puts it in place;
// a failure ends the run, nothing of the new card left and an existing
// card as it was. An existing card changed since it was read is not
// replaced.
// An existing card is first kept under its backup name, by the rule, and
// a backup that cannot be made ends the run before the card is replaced.
void put_card_file(const unsigned char *header, size_t header_length, const unsigned char *card,
		   size_t card_length, const backup_rule &rule);

// The backup that the rule would make of an existing card, named without
// making it, for a run that writes nothing.
void name_card_backup(const backup_rule &rule);
// The backup made or named, as a path beside the card's; null for none.
const char *card_backup();

#endif

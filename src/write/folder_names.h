// What the run knows of the names in the folder it writes into: read once
// a run from the folder's own listing where the folder may be read, then
// kept as the run looks at files and adds its own. A name's size and the
// digest of its bytes are learnt when a save first needs them, so that
// a file is read again only to make sure of a save that matches both.
// For each stem, the names that the run has looked at in turn, and the
// contents they hold, so that a save of a stem with many files neither
// looks at them all again nor tries each name in turn.
#ifndef SORVIK_FOLDER_NAMES_H
#define SORVIK_FOLDER_NAMES_H

#include <sys/types.h>

#include "forms/save_name.h"
#include "write/content_hash.h"

enum class name_state : unsigned char {
	unknown, // listed or to be probed: a stat tells what it is
	other,   // not a regular file, or one that cannot be read
	sized,   // a regular file of this size, its bytes not yet read
	hashed,  // a regular file of this size and digest
	planned, // taken by a dry run for a save of this size and digest
};

struct known_name {
	char name[file_name_room];
	name_state state;
	off_t size;
	content_key key;
	// Where the name is its stem's first (NAME.EXT): every name of the
	// stem before the one numbered stem_next is taken and known, by its
	// state here (other, hashed or planned).
	unsigned stem_next;
	// In the table of contents: the first of the stem's names known to
	// hold them.
	unsigned holder;
};

// Reads the names of the folder open for reading at fd (-1: it may not be
// read); any failure leaves the table incomplete.
void read_names(int fd);
void forget_names();
// The names of a folder that a dry run has not made: none.
void no_names();

// Whether a name the table does not hold is free: the listing was read
// whole and every name fits.
bool names_complete();

// The name's entry, or null.
known_name *find_name(const char *name);
// The name's entry, made unknown when new; null when the system has no
// room for the table to grow, which leaves it incomplete from then on.
known_name *add_name(const char *name);

// Of the stem whose first name is given, the first name numbered
// (attempt) that is known to hold this size and digest; 0 for none.
unsigned holder_of(const char *first_name, off_t size, content_key key);
// The name numbered attempt holds this size and digest; the first such
// is kept.
void hold_content(const char *first_name, off_t size, content_key key, unsigned attempt);

#endif

// The name that a backup of a file takes in its folder, as GNU cp and mv
// choose it: the name and a suffix (simple), NAME.~N~ with N one past the
// highest such backup in the folder (numbered), or numbered only for a
// name that has a numbered backup already (existing).
#ifndef SORVIK_BACKUP_NAME_H
#define SORVIK_BACKUP_NAME_H

#include <limits.h>
#include <stddef.h>

enum class backup_kind { none, simple, numbered, existing };

struct backup_rule {
	backup_kind kind;
	const char *suffix; // a simple backup's: not empty, without a '/'
};

// A name in a folder and its zero byte.
constexpr size_t backup_name_room = NAME_MAX + 1;

// A numbered backup's number as its decimal digits, compared and counted
// as text, so that no number of digits overflows.
struct backup_number {
	char digits[backup_name_room];
};

// The number of a first numbered backup: 1.
void first_number(backup_number &next);
// Whether entry is a numbered backup of name: NAME.~K~, K's digits not
// starting with a 0. next is then one past K at least.
bool note_numbered(const char *name, const char *entry, backup_number &next);
// One more; false when the digits have no room for another.
bool count_up(backup_number &number);

// The backup to make: a simple or a numbered one (existing settled by
// the folder, none for no backup), and its name.
struct backup_plan {
	backup_kind kind;
	backup_number number; // of a numbered one
	char name[backup_name_room];
};

// Plans the backup of the file name in the folder (open as O_PATH will
// do), reading the folder's names for a numbered or existing rule; a
// folder that may not be read holds no numbered backup, as for GNU.
// Returns 0, or an errno: ENAMETOOLONG for a name past NAME_MAX.
int plan_backup(int folder, const char *name, const backup_rule &rule, backup_plan &plan);
// The numbered plan's next name, for when its name was taken meanwhile.
int plan_next(const char *name, backup_plan &plan);

// The name alone, for a run that makes nothing: empty for no backup.
// Returns 0, or an errno as plan_backup.
int backup_name(int folder, const char *name, const backup_rule &rule, char (&backup)[backup_name_room]);

#endif

// A backup of a file that a run is about to replace: another name linked
// to the same file in its folder, never a copy, made while the file still
// has its own name, so that the caller replaces it only once its backup
// is there. The step armed at the call (see interrupt.h) stays in force.
#ifndef SORVIK_BACKUP_H
#define SORVIK_BACKUP_H

#include "write/backup_name.h"

// Links the file name in the folder (open as O_PATH will do) under a
// temporary name, then renames that to the backup's name, into backup:
// a simple backup replaces an older one of its name; a numbered one
// never replaces a file, and takes the next number where its own was
// taken meanwhile. No backup for the rule none, and backup empty.
// Returns 0, or the errno with the temporary removed and backup empty.
int make_backup(int folder, const char *name, const backup_rule &rule, char (&backup)[backup_name_room]);

#endif

// The card mode's backup rule from -b's CONTROL and -S's SUFFIX, read as
// GNU cp reads them, the environment's VERSION_CONTROL and
// SIMPLE_BACKUP_SUFFIX standing in for what is not given.
#ifndef SORVIK_BACKUP_CONTROL_H
#define SORVIK_BACKUP_CONTROL_H

#include "write/backup_name.h"

// For a run given -b or -S. control is -b's argument: null or empty for
// VERSION_CONTROL's, and existing without either. A control is one of
// none, off, simple, never, existing, nil, numbered and t, or the start
// of one that leaves no doubt; any other is told, with the valid ones,
// and gives false. suffix is -S's, null for SIMPLE_BACKUP_SUFFIX's, ~
// for neither or for one that is empty or holds a '/'.
bool read_backup_rule(const char *control, const char *suffix, backup_rule &rule);

#endif

// A new file in a folder, made whole before it takes its name: unnamed
// where the file system can, else under a temporary name of the run's
// own.
#ifndef SORVIK_TEMPORARY_H
#define SORVIK_TEMPORARY_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

// ".sorvik-" and a number, and the zero byte.
constexpr size_t temporary_room = 32;

// Whether an O_TMPFILE open failed because the file system makes no
// unnamed file (FAT on a memory stick), rather than for a reason of its
// own.
bool refuses_unnamed(int error);

// Creates the first free ".sorvik-N" in the folder into name. An
// interrupt waits until the name is known to be the run's: *named is set
// before it can be delivered, so that the removal finds the name. Returns
// the descriptor, or -1 with errno set.
int create_temporary(int folder, char (&name)[temporary_room], mode_t mode, volatile sig_atomic_t *named);

// Links the file at from in the folder under the first free ".sorvik-N"
// there, as create_temporary names a new one. Returns 0, or -1 with errno
// set.
int link_temporary(int folder, const char *from, char (&name)[temporary_room], volatile sig_atomic_t *named);

// Links the unnamed file open as fd (O_TMPFILE) under the first free
// ".sorvik-N" in the folder, through its /proc link. Returns 0, or -1
// with errno set.
int name_unnamed(int folder, int fd, char (&name)[temporary_room], volatile sig_atomic_t *named);

// Renames the temporary name to the name to in the folder: over a file
// there where replacing, else only where none is; a file system without
// RENAME_NOREPLACE links, then unlinks. *named is cleared once the
// temporary name is gone, before an interrupt can be delivered. Returns
// 0, or the errno of the call that failed.
int rename_temporary(int folder, const char *temporary, const char *to, bool replacing,
		     volatile sig_atomic_t *named);

#endif

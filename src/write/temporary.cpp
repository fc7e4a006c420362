// The run's own temporary names, .sorvik-N, each taken only where free.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/decimal.h"
#include "base/interrupt.h"
#include "card/identity.h"
#include "write/temporary.h"

bool refuses_unnamed(int error)
{
	// A kernel that does not know O_TMPFILE sees only its O_DIRECTORY bit and refuses to open a
	// folder for writing, hence EISDIR.
	return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Tries ".sorvik-1", ".sorvik-2" and on, until make (which returns -1 with
// errno set when it fails) finds its name free.
template <typename Make> static int first_free(char (&name)[temporary_room], volatile sig_atomic_t *named, Make make)
{
	for (unsigned attempt = 1;; attempt++) {
		put_decimal(put_string(name, ".sorvik-"), attempt);
		defer_interrupts();
		int result = make(name);
		// Kept at once, since delivering the interrupts may change errno; it is put back for the
		// caller below.
		int error = errno;
		if (result >= 0)
			*named = true;
		deliver_interrupts();
		// Only a taken name leads to the next number: with .sorvik-1 there, EEXIST moves on to
		// .sorvik-2, while EACCES ends the search.
		if (result >= 0 || error != EEXIST) {
			errno = error;
			return result;
		}
	}
}

int create_temporary(int folder, char (&name)[temporary_room], mode_t mode, volatile sig_atomic_t *named)
{
	return first_free(name, named, [folder, mode](const char *free_name) {
		return openat(folder, free_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
	});
}

int link_temporary(int folder, const char *from, char (&name)[temporary_room], volatile sig_atomic_t *named)
{
	return first_free(name, named,
			  [folder, from](const char *free_name) { return linkat(folder, from, folder, free_name, 0); });
}

int name_unnamed(int folder, int fd, char (&name)[temporary_room], volatile sig_atomic_t *named)
{
	char link[fd_link_room];

	fd_link_of(fd, link);
	return first_free(name, named, [folder, &link](const char *free_name) {
		// The /proc name is itself a symbolic link; without AT_SYMLINK_FOLLOW the call would try
		// to link that, not the open file.
		return linkat(AT_FDCWD, link, folder, free_name, AT_SYMLINK_FOLLOW);
	});
}

int rename_temporary(int folder, const char *temporary, const char *to, bool replacing,
		     volatile sig_atomic_t *named)
{
	// An interrupt between the rename and the clearing would find *named still set for a name
	// already gone.
	defer_interrupts();
	int renamed = replacing ? renameat(folder, temporary, folder, to)
				: renameat2(folder, temporary, folder, to, RENAME_NOREPLACE);
	int error = errno;
	if (renamed == 0)
		*named = false;
	deliver_interrupts();
	if (renamed == 0)
		return 0;
	if (error != EINVAL && error != ENOSYS)
		return error;
	// Like RENAME_NOREPLACE, linkat fails with EEXIST where the name is taken; *named then stays
	// set, so the caller's undo step still removes the temporary name.
	if (linkat(folder, temporary, folder, to, 0) != 0)
		return errno;
	unlinkat(folder, temporary, 0);
	*named = false;
	return 0;
}

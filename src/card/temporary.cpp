#include <errno.h>
#include <fcntl.h>

#include "base/decimal.h"
#include "base/interrupt.h"
#include "card/temporary.h"

bool refuses_unnamed(int error)
{
	return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int create_temporary(int folder, char (&name)[temporary_room], mode_t mode, volatile sig_atomic_t *named)
{
	for (unsigned attempt = 1;; attempt++) {
		put_decimal(put_string(name, ".sorvik-"), attempt);
		defer_interrupts();
		int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		int error = errno;
		if (fd >= 0)
			*named = true;
		deliver_interrupts();
		if (fd >= 0 || error != EEXIST) {
			errno = error;
			return fd;
		}
	}
}

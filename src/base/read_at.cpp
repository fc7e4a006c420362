// Reads by position, whole.
#include <errno.h>
#include <unistd.h>

#include "base/read_at.h"

ssize_t read_at(int fd, void *into, size_t count, off_t offset)
{
	char *at = static_cast<char *>(into);
	size_t got = 0;

	while (got < count) {
		// pread leaves the descriptor's own position alone, so each round adds got to offset.
		ssize_t n = pread(fd, at + got, count - got, offset + static_cast<off_t>(got));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		// At the file's end, got stops growing and the loop would never finish.
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

// One writev for the whole file, repeated only on a short count.
#include <errno.h>
#include <sys/uio.h>

#include "card/layout.h"
#include "card/save_file.h"

// Moves past the bytes that one writev took.
static void advance(iovec *&part, int &parts, size_t done)
{
	while (parts > 0 && done >= part->iov_len) {
		done -= part->iov_len;
		part++;
		parts--;
	}
	if (parts > 0) {
		part->iov_base = static_cast<char *>(part->iov_base) + done;
		part->iov_len -= done;
	}
}

int write_save_file(int fd, const save_contents &contents)
{
	iovec file[] = {
		{const_cast<char *>(contents.name_field), name_length},
		{const_cast<unsigned char *>(contents.blocks), contents.size},
	};
	iovec *part = file;
	int parts = 2;

	while (parts > 0) {
		ssize_t n = writev(fd, part, parts);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno;
		if (n == 0)
			return EIO;
		advance(part, parts, static_cast<size_t>(n));
	}
	return 0;
}

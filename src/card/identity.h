// A file told by its device and inode, as its open descriptor shows it.
#ifndef SORVIK_IDENTITY_H
#define SORVIK_IDENTITY_H

#include <sys/stat.h>

#include "base/decimal.h"

struct file_identity {
	dev_t device;
	ino_t inode;
};

inline file_identity identity_of(const struct stat &status)
{
	return {status.st_dev, status.st_ino};
}

// The name under which /proc shows an open descriptor's file.
constexpr size_t fd_link_room = 32;

inline void fd_link_of(int fd, char (&link)[fd_link_room])
{
	put_decimal(put_string(link, "/proc/self/fd/"), static_cast<unsigned>(fd));
}

inline bool same_file(file_identity a, file_identity b)
{
	return a.device == b.device && a.inode == b.inode;
}

#endif

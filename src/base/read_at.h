// Reads by position that go on past short reads and interrupted calls.
#ifndef SORVIK_READ_AT_H
#define SORVIK_READ_AT_H

#include <sys/types.h>

// Reads count bytes of fd from offset, fewer only at its end; returns
// how many, or -1 with errno set.
ssize_t read_at(int fd, void *into, size_t count, off_t offset);

#endif

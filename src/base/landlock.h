// Landlock's interface beyond what the system's <linux/landlock.h> may
// know: Debian 12's stops at ABI 2. The values are the kernel's own; a
// newer header that defines them gives the same.
#ifndef SORVIK_LANDLOCK_H
#define SORVIK_LANDLOCK_H

#include <linux/landlock.h>
#include <stdint.h>

// The ruleset's attribute as of ABI 6; a kernel of an earlier ABI takes
// it whole as long as the fields it does not know are zero.
struct ruleset_attr {
	uint64_t handled_access_fs;
	uint64_t handled_access_net; // ABI 4
	uint64_t scoped;             // ABI 6
};

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)      // ABI 3
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)     // ABI 5
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)      // ABI 4
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0) // ABI 6
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

#endif

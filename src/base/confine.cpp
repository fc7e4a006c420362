// Confinement through Landlock's system calls, which the C library has
// no wrappers for. Every right the kernel's ABI knows is handled, so what
// no rule grants is refused; a right of a later ABI than the kernel's is
// left out, as the kernel would refuse the whole ruleset for it.
#include <fcntl.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/confine.h"
#include "base/landlock.h"

// The rights each ABI brought.
struct abi_rights {
	int abi;
	uint64_t fs;
	uint64_t net;
	uint64_t scoped;
};

static const abi_rights brought[] = {
	{1,
	 LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
		 LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
		 LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
		 LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
		 LANDLOCK_ACCESS_FS_MAKE_SYM,
	 0, 0},
	{2, LANDLOCK_ACCESS_FS_REFER, 0, 0},
	{3, LANDLOCK_ACCESS_FS_TRUNCATE, 0, 0},
	{4, 0, LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP, 0},
	{5, LANDLOCK_ACCESS_FS_IOCTL_DEV, 0, 0},
	{6, 0, 0, LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL},
};

constexpr uint64_t reading = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// What the folder and card modes do in their folder: a file made unnamed
// or under a temporary name, written, linked or renamed in, the temporary
// removed; and, with -p, a folder made for each image.
constexpr uint64_t filing = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
			    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
			    LANDLOCK_ACCESS_FS_MAKE_DIR;
// Every write, make, remove and truncate, and the terminal's modes
// (tcgetattr on /dev/tty is an ioctl on a device). Not running a program,
// nor moving a file from one folder to another.
constexpr uint64_t writing = filing | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_MAKE_CHAR |
			     LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_SOCK |
			     LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
			     LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_IOCTL_DEV;

// A reader's port: its bytes written and its modes set. Reading it comes
// from the rule on the root, and flock is never restricted.
constexpr uint64_t port_rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_IOCTL_DEV;
constexpr int most_devices = 16;

static int devices[most_devices];
static int device_count;

bool allow_device(int device)
{
	if (device_count == most_devices)
		return false;
	devices[device_count++] = device;
	return true;
}

int landlock_abi()
{
	long abi = syscall(SYS_landlock_create_ruleset, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);

	return abi > 0 ? static_cast<int>(abi) : 0;
}

static ruleset_attr handled_at(int abi)
{
	ruleset_attr handled = {};

	for (const abi_rights &r : brought) {
		if (r.abi > abi)
			break;
		handled.handled_access_fs |= r.fs;
		handled.handled_access_net |= r.net;
		handled.scoped |= r.scoped;
	}
	return handled;
}

static bool allow_beneath(int ruleset, int folder, uint64_t rights)
{
	landlock_path_beneath_attr rule = {rights, folder};

	return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

static bool take_rules(int ruleset, uint64_t known, int writable, uint64_t rights)
{
	int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);

	if (root < 0)
		return false;
	bool taken = allow_beneath(ruleset, root, reading) &&
		     (writable < 0 || allow_beneath(ruleset, writable, rights & known));
	close(root);
	for (int i = 0; taken && i < device_count; i++)
		taken = allow_beneath(ruleset, devices[i], port_rights & known);
	return taken;
}

// Reading beneath the root; these rights beneath the folder open at
// writable, none where it is -1. Where a step fails, the run stays as
// free as it was: a ruleset without all its rules would refuse reading.
static void confine(int writable, uint64_t rights)
{
	int abi = landlock_abi();

	if (abi == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return;
	ruleset_attr handled = handled_at(abi);
	int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0));
	if (ruleset < 0)
		return;
	if (take_rules(ruleset, handled.handled_access_fs, writable, rights))
		syscall(SYS_landlock_restrict_self, ruleset, 0);
	close(ruleset);
}

void confine_to_reading()
{
	confine(-1, 0);
}

void confine_to_folder(int folder)
{
	confine(folder, filing);
}

void confine_to_dialogue()
{
	int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);

	if (root < 0)
		return;
	confine(root, writing);
	close(root);
}

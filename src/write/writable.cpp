// Asked without a write, so that a dry run ends where the run would,
// as far as the permissions tell: a full disk still shows only then.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "write/writable.h"

// Making a name in a folder takes writing it and searching it.
static int making_refused(int parent, const char *folder)
{
	return faccessat(parent, folder, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int could_make_file(int folder)
{
	return making_refused(folder, ".");
}

// The folder that holds path's last name: "no/out" is in "no", "out/"
// in ".", "/out" in "/".
static void holder_of(const char *path, char *holder, size_t room)
{
	size_t end = strnlen(path, room - 1);

	while (end > 1 && path[end - 1] == '/')
		end--;
	while (end > 0 && path[end - 1] != '/')
		end--;
	while (end > 1 && path[end - 1] == '/')
		end--;
	if (end == 0)
		strcpy(holder, ".");
	else {
		memcpy(holder, path, end);
		holder[end] = '\0';
	}
}

// A link at path that leads nowhere takes the name: mkdir finds it
// taken, and the open after it finds the folder missing.
int could_make_folder(int parent, const char *path)
{
	char holder[PATH_MAX];
	struct stat status;

	if (fstatat(parent, path, &status, AT_SYMLINK_NOFOLLOW) == 0)
		return ENOENT;
	holder_of(path, holder, sizeof holder);
	return making_refused(parent, holder);
}

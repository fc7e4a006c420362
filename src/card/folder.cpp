// The folder. A save's file is written unnamed (O_TMPFILE) and linked in
// under its name once complete; where the file system cannot do that (as
// FAT on a memory stick, where such saves often go) it is written under
// a temporary name and renamed without replacing. Names are never
// followed through a symbolic link and never replace a file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/decimal.h"
#include "base/fail.h"
#include "base/interrupt.h"
#include "card/folder.h"
#include "card/identity.h"
#include "card/layout.h"
#include "card/save_file.h"

constexpr mode_t folder_mode = 0777; // before the umask, as mkdir(1) does
constexpr mode_t new_file_mode = 0666;
constexpr size_t compare_room = 8192;

static int folder = -1;
static char folder_path[PATH_MAX];

// Whether the file system makes unnamed files and /proc names them.
static bool unnamed_files = true;
static int pending = -1; // the file being written, until it is closed

// The temporary name of the file being written, on the fallback path;
// an interrupt or a failure removes it. Set last, once it is whole.
static char temporary[file_name_room];
static volatile sig_atomic_t temporary_named;

int open_folder(const char *path)
{
	folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0 && errno == ENOENT) {
		if (mkdir(path, folder_mode) != 0)
			return errno;
		folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	}
	if (folder < 0)
		return errno;
	size_t length = strnlen(path, sizeof folder_path - 1);
	memcpy(folder_path, path, length);
	folder_path[length] = '\0';
	return 0;
}

int folder_descriptor()
{
	return folder;
}

static void drop_pending();

void close_folder()
{
	drop_pending();
	if (folder >= 0)
		close(folder);
	folder = -1;
	unnamed_files = true;
}

static void remove_temporary()
{
	if (temporary_named)
		unlinkat(folder, temporary, 0);
	temporary_named = false;
}

static const undo_step folder_step = {remove_temporary, nullptr, nullptr};

void path_in_folder(const char *name, char *path, size_t room)
{
	size_t length = strnlen(folder_path, room - 1);
	bool slash = length > 0 && folder_path[length - 1] == '/';

	snprintf(path, room, "%s%s%s", folder_path, slash ? "" : "/", name);
}

[[noreturn]] static void file_failure(const char *name, int error)
{
	char path[PATH_MAX + file_name_room];

	path_in_folder(name, path, sizeof path);
	fail_run(path, error);
}

enum class probe { free, same, other };

// Whether the open file's next bytes are exactly these.
static bool reads_as(int fd, const unsigned char *bytes, size_t length)
{
	static unsigned char read_back[compare_room];

	for (size_t at = 0; at < length;) {
		size_t part = length - at < compare_room ? length - at : compare_room;
		if (read(fd, read_back, part) != static_cast<ssize_t>(part) ||
		    memcmp(read_back, bytes + at, part) != 0)
			return false;
		at += part;
	}
	return true;
}

// Whether the open file holds exactly the save's bytes.
static bool holds_save(int fd, const save_file &file)
{
	struct stat status;

	return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
	       static_cast<size_t>(status.st_size) == file.head_length + file.size &&
	       reads_as(fd, file.head, file.head_length) && reads_as(fd, file.blocks, file.size);
}

// A link or a FIFO at the name neither redirects nor holds the run.
static probe probe_name(const char *name, const save_file &file)
{
	int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

	if (fd < 0)
		return errno == ENOENT ? probe::free : probe::other;
	bool same = holds_save(fd, file);
	close(fd);
	return same ? probe::same : probe::other;
}

// The file of the save, written under a temporary name of its own.
static int open_temporary(const char *name)
{
	for (unsigned attempt = 1;; attempt++) {
		put_decimal(put_string(temporary, ".sorvik-"), attempt);
		// An interrupt waits until the name is known to be the run's,
		// so that it is removed with it.
		defer_interrupts();
		int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
				new_file_mode);
		int error = errno;
		if (fd >= 0)
			temporary_named = true;
		deliver_interrupts();
		if (fd >= 0)
			return fd;
		if (error != EEXIST)
			file_failure(name, error);
	}
}


static bool refuses_unnamed(int error)
{
	return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

static void write_pending(const save_file &file, const char *name)
{
	arm(&folder_step);
	pending = -1;
	if (unnamed_files) {
		pending = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode);
		if (pending < 0 && !refuses_unnamed(errno))
			file_failure(name, errno);
		unnamed_files = pending >= 0;
	}
	if (pending < 0)
		pending = open_temporary(name);
	int error = write_save_file(pending, file);
	if (error != 0)
		file_failure(name, error);
}

enum class naming { named, taken, no_proc };

// Names the unnamed file through its /proc link, which needs no
// privilege, where AT_EMPTY_PATH needs one before Linux 6.10.
static naming name_unnamed(const char *name)
{
	char link[fd_link_room];

	fd_link_of(pending, link);
	if (linkat(AT_FDCWD, link, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return naming::named;
	if (errno == EEXIST)
		return naming::taken;
	if (errno == ENOENT)
		return naming::no_proc;
	file_failure(name, errno);
}

// Renamed without replacing; a file system without RENAME_NOREPLACE
// links and unlinks instead.
static naming name_temporary(const char *name)
{
	// Once renamed, the temporary name may be another run's: an
	// interrupt waits until it is no longer taken for the run's own.
	defer_interrupts();
	int renamed = renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
	int error = errno;
	if (renamed == 0)
		temporary_named = false;
	deliver_interrupts();
	if (renamed == 0)
		return naming::named;
	if (error == EEXIST)
		return naming::taken;
	if (error != EINVAL && error != ENOSYS)
		file_failure(name, error);
	if (linkat(folder, temporary, folder, name, 0) != 0) {
		if (errno == EEXIST)
			return naming::taken;
		file_failure(name, errno);
	}
	remove_temporary();
	return naming::named;
}

// Closes the file written, which takes an unnamed one away.
static void drop_pending()
{
	remove_temporary();
	disarm();
	if (pending >= 0)
		close(pending);
	pending = -1;
}

static naming name_pending(const save_file &file, const char *name)
{
	naming result = temporary_named ? name_temporary(name) : name_unnamed(name);

	if (result != naming::no_proc)
		return result;
	// Without /proc the file is written again, under a temporary name.
	drop_pending();
	unnamed_files = false;
	write_pending(file, name);
	return name_temporary(name);
}

// A file whose close fails may not be whole: it is taken away again, if
// its name still leads to it.
static void close_named(const char *name)
{
	struct stat mine, named;
	bool known = fstat(pending, &mine) == 0;
	int fd = pending;

	pending = -1;
	if (close(fd) == 0)
		return;
	int error = errno;
	if (known && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
	    same_file(identity_of(named), identity_of(mine)))
		unlinkat(folder, name, 0);
	file_failure(name, error);
}

placement place_save(const save_file &file, const char *stem, const char *extension)
{
	placement p = {placed::written, {}};

	for (unsigned attempt = 1;; attempt++) {
		file_name(stem, extension, attempt, p.name);
		probe found = probe_name(p.name, file);
		if (found == probe::same) {
			p.how = placed::unchanged;
			break;
		}
		if (found == probe::other)
			continue;
		if (pending < 0)
			write_pending(file, p.name);
		if (name_pending(file, p.name) == naming::named)
			break;
	}
	if (p.how == placed::written)
		close_named(p.name);
	drop_pending();
	return p;
}

// The card's file. The new card is written unnamed (O_TMPFILE) and linked
// in under its name, or, where the file system cannot do that, written
// under a temporary name and renamed without replacing. An existing card
// is replaced by renaming a whole new file over it, with its owner, group
// and permission bits, right after a check that its name still leads to
// the file that was read, in the version that was read. One run at a
// time works on a card's folder: each holds a lock on the folder from
// before it reads the card until the card is in place.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "card/image.h"
#include "write/backup.h"
#include "write/card_file.h"
#include "write/temporary.h"

constexpr mode_t new_file_mode = 0666;
constexpr mode_t permission_bits = 07777;

static const char *card_path;
static int folder = -1;
static char name[NAME_MAX + 1];
static bool existing;     // a file was at the name when the run began
static struct stat found; // and this is it
static int pending = -1;  // the new card, until it is closed
static bool readable;     // the folder is open for reading, and can be locked

// The old card's backup, as the run names it: its folder, then its name.
static char backup_path[PATH_MAX + NAME_MAX + 2];

// The existing card's file as it was read, to tell a change made since.
static unsigned char old_bytes[largest_image_length];
static size_t old_length;

static char temporary[temporary_room];
static volatile sig_atomic_t temporary_named;

static void remove_temporary()
{
	if (temporary_named)
		unlinkat(folder, temporary, 0);
	temporary_named = false;
}

static const undo_step card_step = {remove_temporary, nullptr, nullptr};

[[noreturn]] static void refuse(const char *why)
{
	speak_for_image(card_path);
	fail("%s\n", why);
}

// The folder is the path up to its last slash; it is opened for making
// files in, not for listing, so that a drop box will do.
static void open_card_folder(const char *path)
{
	const char *slash = strrchr(path, '/');
	char folder_path[PATH_MAX];
	const char *base = slash != nullptr ? slash + 1 : path;

	if (slash == nullptr)
		strcpy(folder_path, ".");
	else if (slash == path)
		strcpy(folder_path, "/");
	else
		snprintf(folder_path, sizeof folder_path, "%.*s", static_cast<int>(slash - path), path);
	// A folder's path cut to fit would name another folder.
	if (strlen(base) > NAME_MAX || (slash != nullptr && static_cast<size_t>(slash - path) >= sizeof folder_path))
		fail_run(path, ENAMETOOLONG);
	strcpy(name, base);
	// Opened for reading where it may be, so that it can be locked; else
	// only for making files in, as a drop box is.
	folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	readable = folder >= 0;
	if (folder < 0 && (errno == EACCES || errno == EPERM))
		folder = open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		fail_run(path, errno);
}

// The lock is on the folder, which stays while the card's file is
// replaced. A folder that cannot be read (a drop box) or a file system
// that cannot lock leaves the change check alone to see another run.
static void lock_folder()
{
	if (!readable)
		return;
	int locked = flock(folder, LOCK_EX | LOCK_NB);
	if (locked != 0 && errno == EWOULDBLOCK) {
		tell_note(card_path, "waiting for another run in its folder");
		do
			locked = flock(folder, LOCK_EX);
		while (locked != 0 && errno == EINTR);
	}
	if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP)
		fail_run(card_path, errno);
}

void look_at_card_file(const char *path, bool dry_run)
{
	card_path = path;
	existing = false;
	old_length = 0;
	backup_path[0] = '\0';
	open_card_folder(path);
	if (!dry_run)
		lock_folder();
	if (fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) == 0)
		existing = true;
	else if (errno != ENOENT)
		fail_run(path, errno);
	if (existing && S_ISLNK(found.st_mode))
		refuse("a symbolic link; name the card itself");
	if (existing && found.st_nlink > 1) {
		char why[96];
		snprintf(why, sizeof why, "has %ju names; replacing it would part them; nothing written",
			 static_cast<uintmax_t>(found.st_nlink));
		refuse(why);
	}
}

bool card_exists()
{
	return existing;
}

[[noreturn]] static void changed()
{
	refuse("changed by another program during the run; nothing written");
}

void keep_old_card(const unsigned char *bytes, size_t length, const struct stat &read)
{
	if (!same_version(read, found))
		changed();
	memcpy(old_bytes, bytes, length);
	old_length = length;
}

bool same_as_old_card(const unsigned char *header, size_t header_length, const unsigned char *card,
		      size_t card_length)
{
	return existing && old_length == header_length + card_length &&
	       memcmp(old_bytes, header, header_length) == 0 &&
	       memcmp(old_bytes + header_length, card, card_length) == 0;
}

int card_folder()
{
	return folder;
}

void close_card_file()
{
	remove_temporary();
	disarm();
	if (pending >= 0)
		close(pending);
	pending = -1;
	if (folder >= 0)
		close(folder);
	folder = -1;
}

// A temporary name of the run's own.
static int open_temporary()
{
	int fd = create_temporary(folder, temporary, new_file_mode, &temporary_named);

	if (fd < 0)
		fail_run(card_path, errno);
	return fd;
}

static int open_new_file()
{
	int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode);

	if (fd < 0 && !refuses_unnamed(errno))
		fail_run(card_path, errno);
	return fd >= 0 ? fd : open_temporary();
}

static void write_all(int fd, const unsigned char *header, size_t header_length, const unsigned char *card,
		      size_t card_length)
{
	iovec parts[] = {
		{const_cast<unsigned char *>(header), header_length},
		{const_cast<unsigned char *>(card), card_length},
	};
	iovec *part = parts;
	int count = 2;

	if (header_length == 0) {
		part++;
		count--;
	}
	while (count > 0) {
		ssize_t n = writev(fd, part, count);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			fail_run(card_path, n < 0 ? errno : EIO);
		size_t done = static_cast<size_t>(n);
		while (count > 0 && done >= part->iov_len) {
			done -= part->iov_len;
			part++;
			count--;
		}
		if (count > 0) {
			part->iov_base = static_cast<char *>(part->iov_base) + done;
			part->iov_len -= done;
		}
	}
}

// The unnamed file gets a name through its /proc link, which needs no
// privilege; returns the errno of the link, or 0.
static int link_unnamed(const char *to)
{
	char link[fd_link_room];

	fd_link_of(pending, link);
	return linkat(AT_FDCWD, link, folder, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The unnamed file linked to a temporary name, for the rename that
// replaces the card.
static void name_temporary()
{
	if (name_unnamed(folder, pending, temporary, &temporary_named) != 0)
		fail_run(card_path, errno);
}

static void close_pending()
{
	int fd = pending;

	pending = -1;
	if (close(fd) != 0)
		fail_run(card_path, errno);
}

// The temporary file takes the card's name: over the card it replaces,
// or only where no file is.
static void put_temporary(bool replacing)
{
	int error = rename_temporary(folder, temporary, name, replacing, &temporary_named);

	if (error != 0)
		fail_run(card_path, error);
}

// The card's bytes, one past those read, from the descriptor open at its
// name.
static bool holds_old_bytes(int fd)
{
	static unsigned char now[largest_image_length + 1];
	size_t got = 0;

	while (got < sizeof now) {
		ssize_t n = read(fd, now + got, sizeof now - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return got == old_length && memcmp(now, old_bytes, old_length) == 0;
}

// Right before the rename: the name must still lead to the card read, in
// the version read, as the descriptor opened there shows it. A file
// system's times may be too coarse to show a write, so the bytes are read
// again too. A name gone or made a link is a change; another failure to
// open it is its own reason.
static void check_still_the_card()
{
	struct stat now;
	int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

	if (fd < 0 && errno != ENOENT && errno != ELOOP)
		fail_run(card_path, errno);
	if (fd < 0)
		changed();
	bool same = fstat(fd, &now) == 0 && same_version(now, found) && holds_old_bytes(fd);
	close(fd);
	if (!same)
		changed();
}

// A new card linked in where no file is; one whose close then fails is
// taken away again, if its name still leads to it.
static void link_new_card()
{
	struct stat mine;

	if (temporary_named) {
		close_pending();
		put_temporary(false);
		return;
	}
	int error = link_unnamed(name);
	if (error != 0)
		fail_run(card_path, error);
	bool known = fstat(pending, &mine) == 0;
	int fd = pending;
	pending = -1;
	if (close(fd) == 0)
		return;
	error = errno;
	struct stat named;
	if (known && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
	    same_file(identity_of(named), identity_of(mine)))
		unlinkat(folder, name, 0);
	fail_run(card_path, error);
}

// The card replaced keeps its owner and group, then its permission bits,
// which a change of owner may clear.
static void take_old_status()
{
	struct stat mine;

	if (fstat(pending, &mine) != 0)
		fail_run(card_path, errno);
	if ((mine.st_uid != found.st_uid || mine.st_gid != found.st_gid) &&
	    fchown(pending, found.st_uid, found.st_gid) != 0)
		fail_run(card_path, errno);
	if (fchmod(pending, found.st_mode & permission_bits) != 0)
		fail_run(card_path, errno);
}

// The backup's name in the card's folder, as a path beside the card's.
static void name_backup_path(const char *backup)
{
	const char *slash = strrchr(card_path, '/');
	int folder_length = slash != nullptr ? static_cast<int>(slash - card_path + 1) : 0;

	if (backup[0] != '\0')
		snprintf(backup_path, sizeof backup_path, "%.*s%s", folder_length, card_path, backup);
}

void name_card_backup(const backup_rule &rule)
{
	char backup[backup_name_room];

	if (!existing)
		return;
	int error = backup_name(folder, name, rule, backup);
	if (error != 0)
		fail_run(card_path, error);
	name_backup_path(backup);
}

const char *card_backup()
{
	return backup_path[0] != '\0' ? backup_path : nullptr;
}

void put_card_file(const unsigned char *header, size_t header_length, const unsigned char *card,
		   size_t card_length, const backup_rule &rule)
{
	char backup[backup_name_room];

	arm(&card_step);
	pending = open_new_file();
	if (existing)
		take_old_status();
	write_all(pending, header, header_length, card, card_length);
	if (!existing) {
		link_new_card();
	} else {
		if (!temporary_named)
			name_temporary();
		close_pending();
		check_still_the_card();
		int error = make_backup(folder, name, rule, backup);
		if (error != 0)
			fail_run(card_path, error);
		name_backup_path(backup);
		put_temporary(true);
	}
	disarm();
}
// The kept card: written unnamed where the file system can (else under a
// temporary name of the run's own), then linked in under the first free
// name. A link never replaces a file, so a name taken meanwhile is only
// a reason to try the next.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "card/identity.h"
#include "write/kept_card.h"
#include "write/temporary.h"

constexpr mode_t kept_mode = 0666;
constexpr int most_names = 1000;

static int folder = -1;
static char kept_name[NAME_MAX + 1];
static char temporary[temporary_room];
static volatile sig_atomic_t temporary_named;
static const undo_step *outer_step;

static void remove_temporary()
{
	if (temporary_named)
		unlinkat(folder, temporary, 0);
	temporary_named = false;
}

static void undo_kept()
{
	remove_temporary();
	if (outer_step != nullptr)
		outer_step->undo();
}

static const undo_step kept_step = {undo_kept, nullptr, nullptr};

int open_kept_folder()
{
	folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		fail_run(".", errno);
	return folder;
}

void close_kept_folder()
{
	if (folder >= 0)
		close(folder);
	folder = -1;
}

static int open_kept_file()
{
	int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kept_mode);

	if (fd < 0 && refuses_unnamed(errno))
		fd = create_temporary(folder, temporary, kept_mode, &temporary_named);
	return fd;
}

static int write_whole(int fd, const unsigned char *card, size_t length)
{
	size_t done = 0;

	while (done < length) {
		ssize_t n = write(fd, card + done, length - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return n < 0 ? errno : EIO;
		done += static_cast<size_t>(n);
	}
	return 0;
}

static void name_kept(const struct tm &now, int attempt)
{
	char stamp[32];

	strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
	if (attempt == 1)
		snprintf(kept_name, sizeof kept_name, "reader-%s.mcr", stamp);
	else
		snprintf(kept_name, sizeof kept_name, "reader-%s-%i.mcr", stamp, attempt);
}

// The file linked in under the first free name; returns the errno of
// the link that failed for another reason, or 0.
static int link_kept(int fd)
{
	char link[fd_link_room];
	time_t clock = time(nullptr);
	struct tm now;

	localtime_r(&clock, &now);
	fd_link_of(fd, link);
	for (int attempt = 1; attempt <= most_names; attempt++) {
		name_kept(now, attempt);
		int linked = temporary_named ? linkat(folder, temporary, folder, kept_name, 0)
					     : linkat(AT_FDCWD, link, folder, kept_name, AT_SYMLINK_FOLLOW);
		if (linked == 0)
			return 0;
		if (errno != EEXIST)
			return errno;
	}
	return EEXIST;
}

// The kept card is the one copy of the card as it was once frames are
// written over it, so it is on the disk, its name too, before they are.
static int sync_kept(int fd)
{
	if (fdatasync(fd) != 0)
		return errno;
	int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (listing < 0)
		return 0; // a folder that cannot be read: its file is there all the same
	int error = fsync(listing) != 0 && errno != EINVAL ? errno : 0;
	close(listing);
	return error;
}

const char *keep_card(const unsigned char *card, size_t length)
{
	kept_name[0] = '\0';
	outer_step = armed_step();
	arm(&kept_step);
	int fd = open_kept_file();
	int error = fd < 0 ? errno : write_whole(fd, card, length);
	if (error == 0)
		error = link_kept(fd);
	if (error == 0 && (error = sync_kept(fd)) != 0)
		unlinkat(folder, kept_name, 0);
	// A file whose close failed may not hold what was written.
	if (fd >= 0 && close(fd) != 0 && error == 0) {
		error = errno;
		unlinkat(folder, kept_name, 0);
	}
	remove_temporary();
	arm(outer_step);
	if (error != 0)
		fail_run(kept_name[0] != '\0' ? kept_name : ".", error);
	return kept_name;
}

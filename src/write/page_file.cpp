// The page's file. The old page is judged by the descriptor opened at its
// name, never through a link, and read again right before the rename to
// make sure that the name still leads to it, in the version judged.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "base/read_at.h"
#include "card/image.h"
#include "write/page_file.h"
#include "write/temporary.h"

constexpr mode_t new_file_mode = 0666;
// The tool puts its mark in the page's head, well within this.
constexpr size_t mark_room = 4096;

static int folder = -1;
static const char *page_path;
static int old_page = -1; // the tool's own page, as looked at
static struct stat old_status;
static off_t compared;    // how far the new page's bytes are told
static bool same;         // and whether they are the old page's so far

static int pending = -1;  // the new page, until it is closed
static char temporary[temporary_room];
static volatile sig_atomic_t temporary_named;

static void remove_temporary()
{
	if (temporary_named)
		unlinkat(folder, temporary, 0);
	temporary_named = false;
}

static const undo_step page_step = {remove_temporary, nullptr, nullptr};

static bool carries(int fd, const char *mark)
{
	static char start[mark_room];
	ssize_t got = read_at(fd, start, sizeof start, 0);

	if (got < 0)
		fail_run(page_path, errno);
	return memmem(start, static_cast<size_t>(got), mark, strlen(mark)) != nullptr;
}

page_found look_at_page(int at, const char *path, const char *mark)
{
	folder = at;
	page_path = path;
	int fd = openat(folder, page_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0 && errno == ENOENT)
		return page_found::none;
	// O_NOFOLLOW finds a link as ELOOP.
	if (fd < 0 && errno == ELOOP)
		return page_found::other;
	if (fd < 0)
		fail_run(page_path, errno);
	old_page = fd;
	if (fstat(fd, &old_status) != 0)
		fail_run(page_path, errno);
	if (!S_ISREG(old_status.st_mode) || !carries(fd, mark))
		return page_found::other;
	compared = 0;
	same = true;
	return page_found::own;
}

void compare_page(const char *bytes, size_t count)
{
	static char old[16384];

	for (size_t done = 0; same && done < count;) {
		size_t part = count - done < sizeof old ? count - done : sizeof old;
		ssize_t got = read_at(old_page, old, part, compared);
		if (got < 0)
			fail_run(page_path, errno);
		same = static_cast<size_t>(got) == part && memcmp(old, bytes + done, part) == 0;
		done += part;
		compared += static_cast<off_t>(part);
	}
}

bool page_unchanged()
{
	char past;

	return same && read_at(old_page, &past, 1, compared) == 0;
}

void start_page_file()
{
	arm(&page_step);
	pending = create_temporary(folder, temporary, new_file_mode, &temporary_named);
	if (pending < 0)
		fail_run(page_path, errno);
}

void write_page_file(const char *bytes, size_t count)
{
	while (count > 0) {
		ssize_t n = write(pending, bytes, count);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			fail_run(page_path, n < 0 ? errno : EIO);
		bytes += n;
		count -= static_cast<size_t>(n);
	}
}

// Right before the rename: the name must still lead to the page looked
// at, in that version.
static void check_still_the_page()
{
	struct stat now;
	int fd = openat(folder, page_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	bool kept = fd >= 0 && fstat(fd, &now) == 0 && same_version(now, old_status);

	if (fd >= 0)
		close(fd);
	if (!kept)
		fail_run_saying(page_path, "changed while the run made the new page; left as it is");
}

// The new page takes its name: over the old page, or only where no file
// is.
static void put_temporary(bool replacing)
{
	int error = rename_temporary(folder, temporary, page_name, replacing, &temporary_named);

	if (error != 0)
		fail_run(page_path, error);
}

void put_page_file()
{
	int fd = pending;

	pending = -1;
	if (close(fd) != 0)
		fail_run(page_path, errno);
	bool replacing = old_page >= 0;
	if (replacing)
		check_still_the_page();
	put_temporary(replacing);
	disarm();
}

void close_page_file()
{
	remove_temporary();
	if (armed_step() == &page_step)
		disarm();
	if (pending >= 0)
		close(pending);
	pending = -1;
	if (old_page >= 0)
		close(old_page);
	old_page = -1;
	folder = -1;
}

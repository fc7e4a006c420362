// The image's bytes: its descriptor, opened only for reading, its identity
// and the version of it that was read. A file no larger than the largest
// single save, and an image that cannot be positioned, are held whole
// from their first reads; any other is read by position, so nothing here
// moves a shared file offset.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/read_at.h"
#include "card/image.h"
#include "card/port.h"
#include "card/reader.h"

static int image_fd = -1;
static file_identity identity;
static struct stat opened; // as the descriptor showed it when opened
static bool identified;
static const char *file_name; // the image's last path component
// Every image read whole by its first reads, so that what is taken from
// it is one version of the file, and a change is seen (read_whole_images).
static bool whole_reads;

// An image held whole: a small file, read by its first read, so that a
// save file costs one, or one read to its end. A byte more than the
// largest image, so that a file of that size ends in the read that
// brings it, and one longer shows as longer.
static unsigned char held[largest_image_length + 1];
static size_t held_length;
static bool held_whole;
static bool read_once; // held by one read, with nothing between reads

// Read until its end, one byte past the largest image at most. A regular
// file's short read is its end; a pipe's is not.
static int read_stream(bool regular)
{
	held_length = 0;
	for (;;) {
		ssize_t n = read(image_fd, held + held_length, sizeof held - held_length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			read_failure(errno);
		if (n == 0)
			break;
		held_length += static_cast<size_t>(n);
		if (held_length > largest_image_length)
			return image_too_large;
		if (regular)
			break;
	}
	held_whole = true;
	return 0;
}

static size_t read_positioned(off_t offset, unsigned char *into, size_t length)
{
	ssize_t got = read_at(image_fd, into, length, offset);

	if (got < 0)
		read_failure(errno);
	return static_cast<size_t>(got);
}

// A small file, by as many bytes as it had when opened.
static void read_small(size_t length)
{
	held_length = read_positioned(0, held, length);
	held_whole = true;
	read_once = held_length == length;
}

// What the descriptor just opened holds, held whole or read by position.
static int take_opened(const struct stat &status, bool standard_input)
{
	identity = identity_of(status);
	opened = status;
	bool regular = S_ISREG(status.st_mode);
	if (regular && static_cast<size_t>(status.st_size) <= largest_save_file + 1) {
		read_small(static_cast<size_t>(status.st_size));
		return 0;
	}
	if (regular && whole_reads)
		return read_stream(true);
	if (regular || lseek(image_fd, 0, SEEK_CUR) == 0)
		return 0;
	if (!standard_input && S_ISCHR(status.st_mode))
		return image_stream_device;
	if (!standard_input && fcntl(image_fd, F_SETFL, 0) != 0)
		read_failure(errno);
	return read_stream(false);
}

// A card in a reader, read whole and checked before anything sees it.
// Its identity is the device's.
static int open_reader(const char *path)
{
	read_reader_card(path, held);
	held_length = card_length;
	held_whole = true;
	read_once = true;
	identified = stat(path, &opened) == 0;
	if (identified)
		identity = identity_of(opened);
	return 0;
}

// Opening a named pipe would wait for a writer; it is opened without
// waiting, and its reads wait once the flag is cleared. Reads by position
// never wait on the flag. A file lease refuses the non-blocking open
// until it is broken; that open waits for it, as any program's would.
// Standard input's flags are shared with whoever else holds it: they are
// left as they are.
int open_image(const char *path)
{
	struct stat status;
	bool standard_input = strcmp(path, "-") == 0;
	const char *slash = strrchr(path, '/');

	file_name = slash != nullptr ? slash + 1 : path;
	if (is_port(path))
		return open_reader(path);
	if (standard_input)
		image_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
	else
		image_fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (image_fd < 0 && errno == EAGAIN)
		image_fd = open(path, O_RDONLY | O_CLOEXEC);
	if (image_fd < 0)
		return errno;
	identified = fstat(image_fd, &status) == 0;
	if (!identified)
		return 0;
	// Linux opens a directory for reading, but it holds no image.
	if (S_ISDIR(status.st_mode))
		return EISDIR;
	return take_opened(status, standard_input);
}

// A folder's file that is not a regular one is none of its saves: a FIFO
// would hold the run, a device read it without end.
int open_image_in(int folder, const char *name)
{
	struct stat status;

	file_name = name;
	image_fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (image_fd < 0)
		return errno;
	identified = fstat(image_fd, &status) == 0;
	if (!identified)
		return errno;
	if (!S_ISREG(status.st_mode))
		return EINVAL;
	return take_opened(status, false);
}

void close_image()
{
	if (image_fd >= 0)
		close(image_fd);
	image_fd = -1;
	identified = false;
	held_whole = false;
	read_once = false;
}

static size_t read_held(off_t offset, unsigned char *into, size_t length)
{
	size_t at = static_cast<size_t>(offset);

	if (at >= held_length)
		return 0;
	size_t got = held_length - at < length ? held_length - at : length;
	memcpy(into, held + at, got);
	return got;
}

size_t read_image(off_t offset, void *buffer, size_t length)
{
	unsigned char *into = static_cast<unsigned char *>(buffer);
	size_t got = held_whole ? read_held(offset, into, length) : read_positioned(offset, into, length);

	memset(into + got, 0, length - got);
	return got;
}

const char *image_file_name()
{
	return file_name;
}

bool image_held_whole()
{
	return held_whole;
}

size_t image_length()
{
	return held_whole ? held_length : static_cast<size_t>(opened.st_size);
}

const unsigned char *image_bytes()
{
	return held;
}

const file_identity *image_identity()
{
	return identified ? &identity : nullptr;
}

void read_whole_images()
{
	whole_reads = true;
}

static bool same_time(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_version(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
	       same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

const struct stat *image_status()
{
	return identified ? &opened : nullptr;
}

bool image_unchanged()
{
	struct stat now;

	// A stream is read once, whole, and its times tell of its writes.
	if ((identified && !S_ISREG(opened.st_mode)) || read_once)
		return true;
	if (!identified || fstat(image_fd, &now) != 0)
		return false;
	return same_version(now, opened) && image_length() == static_cast<size_t>(now.st_size);
}

// The output file. It is judged by the descriptor that was opened, never
// by its name alone, since a name can be made to lead elsewhere between
// two calls. It is opened write-only and is the run's own once the run
// has created it or is about to empty it: only then does a failure or an
// interrupt remove it.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "card/image.h"
#include "card/output.h"
#include "card/save_file.h"

constexpr mode_t new_file_mode = 0666; // before the umask, as fopen does
// Without O_NONBLOCK a FIFO with no reader, or a serial line, would hold
// the open; it is cleared once the file is known not to be a regular one,
// whose writes it does not change.
constexpr int open_flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// What the run knows of the file it opened. An interrupt may look at it
// at any moment: own is set last, once the rest is in place.
static struct {
	int fd;
	file_identity identity;
	volatile sig_atomic_t identified;
	volatile sig_atomic_t own;
	bool regular;
	// The name a removal goes by: the reply as typed or, for a reply
	// that is a symbolic link, the name of the file it opened.
	char name[PATH_MAX];
} output = {-1, {}, false, false, false, {}};

// The regular files this run has written, each with its save.
static struct {
	file_identity identity;
	int32_t save_number;
} written[card_blocks];
static int32_t written_count;

static void forget_output()
{
	output.own = false;
	output.identified = false;
	output.fd = -1;
	output.name[0] = '\0';
}

void start_outputs()
{
	forget_output();
	written_count = 0;
}

// Linux removes a file only by a name, so the name is checked right
// before it goes: what remains open is the window of the unlink itself.
// Safe in a signal handler.
static void remove_unfinished()
{
	struct stat named;

	if (!output.own)
		return;
	if (!output.identified) {
		if (output.fd < 0 || fstat(output.fd, &named) != 0)
			return;
		output.identity = identity_of(named);
		output.identified = true;
	}
	if (lstat(output.name, &named) == 0 && same_file(identity_of(named), output.identity))
		unlink(output.name);
	output.own = false;
}

static const undo_step output_step = {remove_unfinished, nullptr, nullptr};

// What the reply may not be: the image, or a file this run has written.
static opening judge(file_identity file, const file_identity &image)
{
	if (same_file(file, image))
		return {opened::the_image, 0};
	for (int32_t i = 0; i < written_count; i++)
		if (same_file(file, written[i].identity))
			return {opened::written_before, written[i].save_number};
	return {opened::file, 0};
}

// Creating with O_EXCL first tells a file the open created from one that
// was there; O_CREAT alone then lets the kernel's checks for files planted
// in shared directories apply. A symbolic link to a missing file is
// created through, as a shell's > does, but is not known to be the run's
// own until it is emptied. A file lease (a file server's, or Samba's)
// refuses a non-blocking open until it is broken; that open waits for
// it, as a shell's > does.
static int open_file(const char *path, bool *created)
{
	int fd = open(path, open_flags | O_CREAT | O_EXCL, new_file_mode);

	*created = fd >= 0;
	if (fd < 0 && errno == EEXIST)
		fd = open(path, open_flags | O_CREAT, new_file_mode);
	if (fd < 0 && errno == EAGAIN)
		fd = open(path, (open_flags & ~O_NONBLOCK) | O_CREAT, new_file_mode);
	return fd;
}

static void mark_own()
{
	std::atomic_signal_fence(std::memory_order_seq_cst);
	output.own = true;
}

// A pipe or a terminal would hand the save to whatever reads it, where a
// later failure cannot take it back, and callers rely on such an output
// being refused as one that cannot be positioned: a regular file always
// can be, so only other files are asked.
static void refuse_streams()
{
	if (lseek(output.fd, 0, SEEK_CUR) < 0)
		seek_failure(seek_side::output, errno);
	if (fcntl(output.fd, F_SETFL, 0) != 0)
		write_failure();
}

// The file a symbolic link led to, by the descriptor's own name; if the
// system cannot tell it, the removal's check leaves the file alone.
static void name_linked_file()
{
	char fd_link[fd_link_room];
	char target[PATH_MAX];

	fd_link_of(output.fd, fd_link);
	ssize_t length = readlink(fd_link, target, sizeof target - 1);
	if (length <= 0)
		return;
	target[length] = '\0';
	memcpy(output.name, target, static_cast<size_t>(length) + 1);
}

// What the open gave: the name a removal goes by, whether the run owns the
// file, and what it is; false when the system cannot tell the last.
static bool record_open(bool created, bool linked, struct stat &status)
{
	if (linked)
		name_linked_file();
	if (created)
		mark_own();
	if (fstat(output.fd, &status) != 0)
		return false;
	output.identity = identity_of(status);
	output.regular = S_ISREG(status.st_mode);
	output.identified = true;
	return true;
}

// Why the reply gave no file, said before the failure's own message.
static void tell_unopened(const char *path, int error)
{
	if (path[0] == '\0')
		tell("no file name given");
	else
		tell_reason(path, error);
}

opening open_output(const char *path)
{
	const file_identity *image = image_identity();
	struct stat status;
	bool created;

	if (image == nullptr)
		write_failure();
	// The common case is refused before any open for writing.
	bool exists = lstat(path, &status) == 0;
	bool linked = exists && S_ISLNK(status.st_mode);
	if (linked)
		exists = stat(path, &status) == 0;
	if (exists) {
		opening refused = judge(identity_of(status), *image);
		if (refused.result != opened::file)
			return refused;
	}
	size_t length = strnlen(path, sizeof output.name - 1);
	memcpy(output.name, path, length);
	output.name[length] = '\0';
	arm(&output_step);
	// An interrupt during the open ends the run once the run knows
	// whether the file is one it created, and what it is.
	defer_interrupts();
	output.fd = open_file(path, &created);
	int error = errno;
	bool known = output.fd >= 0 && record_open(created, linked, status);
	deliver_interrupts();
	if (output.fd < 0)
		tell_unopened(path, error);
	if (output.fd < 0 || !known)
		write_failure();
	// A name swapped in between the stat and the open; a file that the
	// open created is new, whatever inode it has.
	opening refused = created ? opening{opened::file, 0} : judge(output.identity, *image);
	if (refused.result != opened::file) {
		disarm();
		close(output.fd);
		forget_output();
		return refused;
	}
	if (!output.regular) {
		refuse_streams();
	} else if (!created) {
		// An interrupt while the file is emptied removes it; an
		// emptying that fails leaves it to its owner.
		mark_own();
		if (ftruncate(output.fd, 0) != 0) {
			output.own = false;
			write_failure();
		}
	}
	return {opened::file, 0};
}

void write_output(const save_file &file)
{
	if (write_save_file(output.fd, file) != 0)
		write_failure();
}

// Closing shows a failed write on a file server at the latest; until it
// has returned, an interrupt removes the file.
void close_output(int32_t save_number)
{
	int fd = output.fd;

	if (close(fd) != 0) {
		output.fd = -1; // closed all the same
		write_failure();
	}
	disarm();
	if (output.regular && written_count < card_blocks)
		written[written_count++] = {output.identity, save_number};
	forget_output();
}

void drop_output()
{
	disarm();
	if (output.fd >= 0)
		close(output.fd);
	forget_output();
}

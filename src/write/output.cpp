// The output file. It is judged by the descriptor that was opened, never
// by its name alone, since a name can be made to lead elsewhere between
// two calls. It is opened write-only and is the run's own once the run
// has created it or is about to empty it: only then does a failure or an
// interrupt remove it. An existing file is replaced by a new one in its
// folder, renamed over it once whole, so that a failure leaves it as it
// was; only where a rename would change the file or cannot be done is it
// emptied and written in place.
#include <atomic>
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
#include "card/image.h"
#include "forms/save_file.h"
#include "write/output.h"

constexpr mode_t new_file_mode = 0666; // before the umask, as fopen does
constexpr mode_t temporary_mode = 0600; // until it takes the old file's bits
constexpr mode_t permission_bits = 07777;
// Without O_NONBLOCK a FIFO with no reader, or a serial line, would hold
// the open; it is cleared once the file is known not to be a regular one,
// whose writes it does not change.
constexpr int open_flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// What the run knows of the file it writes. An interrupt may look at it
// at any moment: own is set last, once the rest is in place.
static struct {
	int fd;
	file_identity identity;
	volatile sig_atomic_t identified;
	volatile sig_atomic_t own;
	bool regular;
	// Where the name a removal goes by is taken: the current folder, or
	// the replaced file's folder, by its descriptor.
	int folder;
	// That name: the reply as typed or, for a reply that is a symbolic
	// link, the name of the file it opened; in the replaced file's
	// folder, the new file's temporary name, or the old file's own
	// where it is written in place after all.
	char name[PATH_MAX];
	char reply[PATH_MAX]; // for messages
} output = {-1, {}, false, false, false, AT_FDCWD, {}, {}};

// The existing file that the output replaces once whole: the file first
// looked at, and its name in the output's folder.
static struct {
	int fd; // the file opened, until the new one is under way
	bool pending;
	file_identity identity;
	char name[PATH_MAX];
} replaced = {-1, false, {}, {}};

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
	if (output.folder >= 0)
		close(output.folder);
	output.folder = AT_FDCWD;
	output.name[0] = '\0';
	if (replaced.fd >= 0)
		close(replaced.fd);
	replaced.fd = -1;
	replaced.pending = false;
}

void start_outputs()
{
	forget_output();
	written_count = 0;
}

// Linux removes a file only by a name, so the name is checked right
// before it goes: what remains open is the window of the unlink itself.
// Safe in a signal handler. Returns 0, or why the unlink failed.
static int remove_own()
{
	struct stat named;
	int error = 0;

	if (!output.own)
		return 0;
	if (!output.identified) {
		if (output.fd < 0 || fstat(output.fd, &named) != 0)
			return 0;
		output.identity = identity_of(named);
		output.identified = true;
	}
	if (fstatat(output.folder, output.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
	    same_file(identity_of(named), output.identity) && unlinkat(output.folder, output.name, 0) != 0)
		error = errno;
	output.own = false;
	return error;
}

// An interrupt has nowhere to report a name it cannot remove.
static void remove_unfinished()
{
	remove_own();
}

static const undo_step output_step = {remove_unfinished, nullptr, nullptr};

// A new file's temporary name that could not be removed, as the reply
// gives its folder.
static void tell_temporary_left(int error)
{
	char path[PATH_MAX + sizeof ".sorvik-4294967295"];
	const char *slash = strrchr(output.reply, '/');
	int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - output.reply) + 1;

	snprintf(path, sizeof path, "%.*s%s", folder_length, output.reply, output.name);
	tell_reason(path, error);
}

// The reply and why it cannot be written, before the message that ends
// the run; the unfinished file goes first, and a temporary name of it
// that stays is reported after the failure itself.
[[noreturn]] static void output_failure(const char *reason)
{
	bool temporary = replaced.fd >= 0 || replaced.pending;
	int left = remove_own();

	undo_now();
	if (output.reply[0] == '\0')
		tell("no file name given");
	else
		tell_note(output.reply, reason);
	if (left != 0 && temporary)
		tell_temporary_left(left);
	write_failure();
}

[[noreturn]] static void output_failure(int error)
{
	output_failure(strerror(error));
}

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
		output_failure(errno);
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

// An interrupt while the file is emptied removes it; an emptying that
// fails leaves it to its owner.
static void empty_in_place()
{
	mark_own();
	if (ftruncate(output.fd, 0) != 0) {
		output.own = false;
		output_failure(errno);
	}
}

// The folder of the reply's file, by the descriptor that every later
// call goes by, and the file's name in it.
static int open_folder_of(const char *path)
{
	char folder[PATH_MAX];
	const char *slash = strrchr(path, '/');

	if (slash == nullptr) {
		put_string(folder, ".");
		put_string(replaced.name, path);
	} else {
		// "/NAME" is in the root folder.
		size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
		memcpy(folder, path, length);
		folder[length] = '\0';
		put_string(replaced.name, slash + 1);
	}
	return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// In a sticky folder only the file's owner, or the folder's, may rename
// a file over it.
static bool sticky_for_others(const struct stat &old, const struct stat &folder)
{
	uid_t user = geteuid();

	return (folder.st_mode & S_ISVTX) != 0 && old.st_uid != user && folder.st_uid != user;
}

// A folder that takes no new file, or an owner, group or mode that the
// run cannot give one (EINVAL: an owner with no id in the run's user
// namespace).
static bool not_permitted(int error)
{
	return error == EACCES || error == EPERM || error == EINVAL;
}

// Under a name of its own in the folder. An interrupt waits until the
// name is known to be the run's, so that it goes with it. Returns 0 or
// the system's reason.
static int create_temporary()
{
	for (unsigned attempt = 1;; attempt++) {
		put_decimal(put_string(output.name, ".sorvik-"), attempt);
		defer_interrupts();
		int fd = openat(output.folder, output.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
				temporary_mode);
		int error = errno;
		if (fd >= 0) {
			output.fd = fd;
			mark_own();
		}
		deliver_interrupts();
		if (fd >= 0)
			return 0;
		if (error != EEXIST)
			return error;
	}
}

// The old file's owner and group where the new one has others, then its
// permission bits, which a change of owner may clear. Returns 0 or the
// system's reason.
static int take_old_status(const struct stat &old)
{
	struct stat status;

	if (fstat(output.fd, &status) != 0)
		return errno;
	output.identity = identity_of(status);
	output.identified = true;
	if ((status.st_uid != old.st_uid || status.st_gid != old.st_gid) &&
	    fchown(output.fd, old.st_uid, old.st_gid) != 0)
		return errno;
	return fchmod(output.fd, old.st_mode & permission_bits) == 0 ? 0 : errno;
}

// The new file, if one was made, goes; the save is written into the file
// opened. Returns false. A temporary name that stays ends the run before
// the file opened is touched.
static bool keep_in_place()
{
	int left = remove_own();

	if (left != 0) {
		tell_temporary_left(left);
		write_failure();
	}
	if (output.fd >= 0)
		close(output.fd);
	output.fd = replaced.fd;
	replaced.fd = -1;
	output.identity = replaced.identity;
	output.identified = true;
	put_string(output.name, replaced.name);
	return false;
}

// The save goes to a new file in the opened file's folder, which takes the
// opened file's place once whole. False where it cannot, and the opened
// file is to be written in place.
static bool start_replacement(const struct stat &old)
{
	struct stat folder;

	output.folder = open_folder_of(output.reply);
	if (output.folder < 0 || fstat(output.folder, &folder) != 0)
		output_failure(errno);
	replaced.fd = output.fd;
	replaced.identity = output.identity;
	output.fd = -1;
	output.identified = false;
	if (sticky_for_others(old, folder))
		return keep_in_place();
	int error = create_temporary();
	if (error == 0)
		error = take_old_status(old);
	if (not_permitted(error))
		return keep_in_place();
	if (error != 0)
		output_failure(error);
	close(replaced.fd);
	replaced.fd = -1;
	replaced.pending = true;
	return true;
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
	memcpy(output.reply, output.name, length + 1);
	arm(&output_step);
	// An interrupt during the open ends the run once the run knows
	// whether the file is one it created, and what it is.
	defer_interrupts();
	output.fd = open_file(path, &created);
	bool known = output.fd >= 0 && record_open(created, linked, status);
	int error = errno;
	deliver_interrupts();
	if (!known)
		output_failure(error);
	// A name swapped in between the stat and the open; a file that the
	// open created is new, whatever inode it has.
	opening refused = created ? opening{opened::file, 0} : judge(output.identity, *image);
	if (refused.result != opened::file) {
		disarm();
		close(output.fd);
		forget_output();
		return refused;
	}
	// A rename would take a symbolic link's place, or leave the file's
	// other names to the old bytes.
	if (!output.regular)
		refuse_streams();
	else if (!created && (linked || status.st_nlink != 1 || !start_replacement(status)))
		empty_in_place();
	return {opened::file, 0};
}

void write_output(const save_file &file)
{
	int error = write_save_file(output.fd, file);

	if (error != 0)
		output_failure(error);
}

// The new file takes the old one's name right after a check that the
// name still leads to the file first looked at; until then a failure or
// an interrupt removes the new file and leaves the old one as it was.
static void put_in_place()
{
	struct stat named;

	if (fstatat(output.folder, replaced.name, &named, AT_SYMLINK_NOFOLLOW) != 0)
		output_failure(errno);
	if (!same_file(identity_of(named), replaced.identity))
		output_failure("replaced by another file while the save was written");
	if (renameat(output.folder, output.name, output.folder, replaced.name) != 0)
		output_failure(errno);
	output.own = false;
}

// Closing shows a failed write on a file server at the latest; until it
// has returned, an interrupt removes the file.
void close_output(int32_t save_number)
{
	int fd = output.fd;

	output.fd = -1; // closed all the same
	if (close(fd) != 0)
		output_failure(errno);
	if (replaced.pending)
		put_in_place();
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

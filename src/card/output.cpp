// The output file. It is judged by the descriptor that was opened, never
// by its name alone, since a name can be made to lead elsewhere between
// two calls: the file is opened without emptying it, then looked at.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card/card.h"
#include "card/output.h"
#include "run/fail.h"
#include "run/interrupt.h"

constexpr mode_t new_file_mode = 0666; // before the umask, as fopen does

file_identity image_identity;
bool image_identified;

// What the run knows of the file it opened. It is the run's own once the
// run has created or emptied it: only then does a failure remove it.
static struct {
	int fd;
	file_identity identity;
	volatile sig_atomic_t identified;
	volatile sig_atomic_t own;
	bool regular;
	char path[PATH_MAX];
} output = {-1, {}, false, false, false, {}};

static bool same_file(file_identity a, file_identity b)
{
	return a.device == b.device && a.inode == b.inode;
}

static bool names_image(const char *path)
{
	struct stat status;

	return stat(path, &status) == 0 &&
	       same_file(identity_of(status), image_identity);
}

// Tells apart a file the open created from one that was there: only the
// first is the run's own before it is emptied.
static int open_file(const char *path, bool *created)
{
	int fd = open(path, O_RDWR | O_CLOEXEC);

	*created = false;
	if (fd >= 0 || errno != ENOENT)
		return fd;
	fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
	*created = fd >= 0;
	// A symbolic link to a missing file: created through it, as fopen
	// would, but not known to be the run's own until it is emptied.
	if (fd < 0 && errno == EEXIST)
		fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, new_file_mode);
	return fd;
}

// The name the descriptor was opened by, symbolic links resolved; else
// the reply itself, which the check before a removal still guards.
static void record_path(const char *reply)
{
	char link[32];
	ssize_t length;

	snprintf(link, sizeof link, "/proc/self/fd/%d", output.fd);
	length = readlink(link, output.path, sizeof output.path - 1);
	if (length > 0)
		output.path[length] = '\0';
	else
		snprintf(output.path, sizeof output.path, "%s", reply);
}

static void identify()
{
	struct stat status;

	if (fstat(output.fd, &status) != 0)
		return;
	output.identity = identity_of(status);
	output.regular = S_ISREG(status.st_mode);
	output.identified = true;
}

// Linux removes a file only by a name, so the name is checked right
// before it goes: what remains open is the window of the unlink itself.
// Safe in a signal handler.
static void remove_unfinished()
{
	struct stat named;

	if (output.own && output.identified && lstat(output.path, &named) == 0 &&
	    same_file(identity_of(named), output.identity))
		unlink(output.path);
}

static void forget_output()
{
	output.fd = -1;
	output.identified = false;
	output.own = false;
	output.path[0] = '\0';
	output_stream = NULL;
}

bool open_output(const char *path)
{
	bool created;

	if (!image_identified)
		write_failure();
	catch_interrupts(remove_unfinished);
	// An interrupt waits until the run knows what it opened and whether
	// that is its own.
	hold_interrupts();
	output.fd = open_file(path, &created);
	if (output.fd < 0) {
		release_interrupts();
		if (names_image(path))
			return false;
		write_failure();
	}
	record_path(path);
	output.own = created;
	identify();
	if (!output.identified)
		write_failure();
	if (same_file(output.identity, image_identity)) {
		close(output.fd);
		forget_output();
		release_interrupts();
		return false;
	}
	if (output.regular) {
		if (ftruncate(output.fd, 0) != 0)
			write_failure();
		output.own = true;
	}
	allow_interrupts();
	output_stream = fdopen(output.fd, "w+b");
	if (output_stream == NULL)
		write_failure();
	return true;
}

// Closing flushes the file, so a full disk shows here at the latest. An
// interrupt then waits, so that a whole save is never removed.
void close_output()
{
	FILE *stream = output_stream;

	output_stream = NULL;
	output.fd = -1; // closed by fclose, whatever it returns
	hold_interrupts();
	if (fclose(stream) != 0)
		write_failure();
	forget_output();
	release_interrupts();
}

void discard_output()
{
	// The descriptor is asked again when it could not be at the open; if
	// it cannot tell a second time, nothing says the name is still the
	// run's own file, and it is left.
	if (!output.identified && output.fd >= 0)
		identify();
	remove_unfinished();
	release_interrupts();
	if (output_stream != NULL)
		fclose(output_stream);
	else if (output.fd >= 0)
		close(output.fd);
	forget_output();
}

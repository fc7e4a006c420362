// The run: banner, argument, image, directory, every save, final message.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

#include "card/card.h"
#include "card/output.h"
#include "run/banner.h"
#include "run/fail.h"
#include "run/run.h"
#include "run/stdout.h"

static const char not_found[] = "Source file not found.\n";
static const char not_an_image[] = "Error. File is not a Dex Drive file.\n";

// Opening a named pipe would wait for a writer; opened without waiting,
// it fails at its first seek like any stream that cannot be positioned.
// Every stream on which a read could wait is such a one, so the flag
// changes nothing after the open.
static void open_image(const char *path)
{
	struct stat status;
	int fd;

	fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		fail(not_found);
	image_stream = fdopen(fd, "rb");
	if (image_stream == NULL) {
		close(fd);
		fail(not_found);
	}
	image_identified = fstat(fd, &status) == 0;
	if (!image_identified)
		return;
	image_identity = identity_of(status);
	// Linux opens a directory for reading, but it holds no image.
	if (S_ISDIR(status.st_mode))
		fail(not_found);
}

static void close_image()
{
	if (image_stream != NULL)
		fclose(image_stream);
	image_stream = NULL;
}

static void run(int argc, char **argv)
{
	reset_cursor();
	failed_file = 0;
	print_banner();
	if (argc != 2)
		fail("Usage: sorvik <sourcefile>\n");
	open_image(argv[1]);
	if (!read_image_kind())
		fail(not_an_image);
	bool whole = read_directory();
	if (!card_is_marked())
		fail(not_an_image);
	if (!whole)
		fail("Error. Source file ends inside the card's directory.\n");
	walk_card();
	close_image();
	say("All blocks extracted successfully.\n");
	flush_stdout();
}

int sorvik_main(int argc, char **argv)
{
	// A file-size limit then fails the write that meets it, which ends
	// the run as any failed write does, instead of killing it mid-save.
	signal(SIGXFSZ, SIG_IGN);
	// Every failure exit unwinds to here.
	if (setjmp(failure_exit) != 0) {
		discard_output();
		close_image();
		return 1;
	}
	run(argc, argv);
	return 0;
}

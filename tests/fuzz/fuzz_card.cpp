// Fuzz target: each input is an image, run through one whole run of the
// tool with a stand-in console whose replies name files in a scratch
// directory. Afterwards the files are checked against the image's own
// bytes, worked out here from the image layout alone: save k is the k-th
// FIRST block's chain, it is written only when the image holds all of it,
// and the run ends with status 0 only when every save was written.
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "run/run.h"

namespace {

// The image as the card reader writes it. Block b counts from 1.
constexpr char image_signature[] = "123-456-STD";
constexpr size_t signature_length = sizeof image_signature - 1;
constexpr size_t state_offset = 22;
constexpr int card_blocks = 15;
constexpr size_t name_offset = 4042;
constexpr size_t name_stride = 128;
constexpr size_t name_length = 54;
constexpr size_t data_offset = 12096;
constexpr size_t block_size = 8192;
constexpr unsigned char first_block = 0x51;
constexpr unsigned char middle_block = 0x52;
constexpr unsigned char last_block = 0x53;

constexpr size_t largest_file = name_length + card_blocks * block_size;

char scratch[] = "/tmp/sorvik-fuzz-XXXXXX";
char image_path[sizeof scratch + 16];
char *run_argv[] = {const_cast<char *>("sorvik"), image_path, nullptr};

// The harness reports here; the tool's own streams go to /dev/null.
int report_fd = STDERR_FILENO;

int prompts;

[[noreturn]] __attribute__((format(printf, 1, 2))) void
violation(const char *format, ...)
{
	va_list args;

	dprintf(report_fd, "sorvik_fuzz: ");
	va_start(args, format);
	vdprintf(report_fd, format, args);
	va_end(args);
	dprintf(report_fd, "\n");
	abort();
}

// The reply to the prompt with this number (from 1).
int save_path(char *path, size_t size, int prompt)
{
	return snprintf(path, size, "%s/save%d", scratch, prompt);
}

struct save {
	int first; // block, from 1
	int count; // blocks
};

struct expectation {
	save saves[card_blocks];
	int declared;  // saves the state bytes declare
	int written;   // of those, written before the run ends
	bool accepted; // the signature is right
	int status;
};

// Each FIRST state byte begins a save: that block, the MIDDLE blocks right
// after it and at most one LAST after those. A save is written only when
// the image holds all its blocks; the first one it does not hold ends the
// run.
expectation expect(const uint8_t *data, size_t size)
{
	expectation e = {};
	unsigned char states[card_blocks] = {};

	for (int i = 0; i < card_blocks; i++)
		if (state_offset + i < size)
			states[i] = data[state_offset + i];
	for (int i = 0; i < card_blocks; i++) {
		if (states[i] != first_block)
			continue;
		int end = i + 1;
		while (end < card_blocks && states[end] == middle_block)
			end++;
		if (end < card_blocks && states[end] == last_block)
			end++;
		e.saves[e.declared++] = {i + 1, end - i};
	}
	e.accepted = size >= signature_length &&
	             memcmp(data, image_signature, signature_length) == 0;
	if (e.accepted)
		while (e.written < e.declared) {
			const save &s = e.saves[e.written];
			if (data_offset + block_size * (s.first - 1 + s.count) > size)
				break;
			e.written++;
		}
	e.status = e.accepted && e.written == e.declared ? 0 : 1;
	return e;
}

void write_image(const uint8_t *data, size_t size)
{
	int fd = open(image_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

	if (fd < 0)
		violation("cannot write %s", image_path);
	for (size_t done = 0; done < size;) {
		ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			violation("cannot write %s", image_path);
		done += static_cast<size_t>(n);
	}
	close(fd);
}

// Returns the file's size, or -1 when there is no such file; reads at most
// largest_file bytes of it into bytes.
long read_file(const char *path, unsigned char *bytes)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	struct stat status;

	if (fd < 0)
		return -1;
	if (fstat(fd, &status) != 0)
		violation("cannot stat %s", path);
	size_t want = static_cast<size_t>(status.st_size);
	if (want > largest_file)
		want = largest_file;
	for (size_t done = 0; done < want;) {
		ssize_t n = read(fd, bytes + done, want - done);
		if (n <= 0)
			violation("cannot read %s", path);
		done += static_cast<size_t>(n);
	}
	close(fd);
	return static_cast<long>(status.st_size);
}

void check_save_file(const uint8_t *data, int number, const save &s)
{
	static unsigned char file[largest_file];
	char path[sizeof scratch + 16];
	size_t size = name_length + block_size * s.count;

	save_path(path, sizeof path, number);
	long got = read_file(path, file);
	if (got < 0)
		violation("save %d (block %d, %d blocks) was not written", number,
		          s.first, s.count);
	if (static_cast<size_t>(got) != size)
		violation("save %d (block %d, %d blocks): file holds %ld bytes, "
		          "not %zu", number, s.first, s.count, got, size);
	if (memcmp(file, data + name_offset + name_stride * (s.first - 1),
	           name_length) != 0)
		violation("save %d (block %d): not the name field of block %d",
		          number, s.first, s.first);
	if (memcmp(file + name_length, data + data_offset + block_size * (s.first - 1),
	           block_size * s.count) != 0)
		violation("save %d (block %d, %d blocks): not the image's blocks",
		          number, s.first, s.count);
}

// The lowest free descriptor: a stream the run leaves open shows here.
int lowest_free_fd()
{
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		violation("cannot open /dev/null");
	close(fd);
	return fd;
}

void remove_saves()
{
	char path[sizeof scratch + 16];

	for (int k = 1; k <= card_blocks; k++) {
		save_path(path, sizeof path, k);
		unlink(path);
	}
}

void remove_scratch()
{
	remove_saves();
	unlink(image_path);
	rmdir(scratch);
}

// libFuzzer's own way of silencing standard error keeps its reports and
// the sanitizers' on a copy of it; ask for it unless the command line
// already chooses.
void silence_stderr(int *argc, char ***argv)
{
	static char flag[] = "-close_fd_mask=2";
	static char **args;

	for (int i = 1; i < *argc; i++)
		if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
			return;
	args = static_cast<char **>(calloc(*argc + 2, sizeof *args));
	if (args == nullptr)
		violation("out of memory");
	args[0] = (*argv)[0];
	args[1] = flag;
	for (int i = 1; i < *argc; i++)
		args[i + 1] = (*argv)[i];
	*argv = args;
	++*argc;
}

} // namespace

// Nearly all of an image is block data that the tool only copies; what
// steers a run is the signature and the state bytes at its start, and
// where the image ends. So most mutations go to that head alone, keeping
// the length, and some cut or grow the image to just around the end of a
// block; the rest are libFuzzer's own.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size,
                                          size_t max_size, unsigned int seed)
{
	constexpr size_t head = state_offset + card_blocks;

	switch (seed % 4) {
	case 0:
	case 1:
		if (size < head)
			break;
		LLVMFuzzerMutate(data, head, head);
		return size;
	case 2: {
		size_t blocks = (seed >> 2) % (card_blocks + 1);
		size_t end = data_offset + block_size * blocks + (seed >> 6) % 3;
		end--; // one byte short, exact or one byte over
		if (end > max_size)
			break;
		if (end > size)
			memset(data + size, (seed >> 8) & 0xff, end - size);
		return end;
	}
	}
	return LLVMFuzzerMutate(data, size, max_size);
}

// The console stand-in: each prompt is answered with the next save's path.
bool read_reply(char *line, size_t size)
{
	if (++prompts > card_blocks)
		violation("prompt %d: a card holds at most %d saves", prompts,
		          card_blocks);
	int length = save_path(line, size, prompts);
	if (length < 0 || static_cast<size_t>(length) >= size)
		violation("reply %d does not fit in %zu bytes", prompts, size);
	return true;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
	if (report_fd < 0)
		report_fd = STDERR_FILENO;
	if (mkdtemp(scratch) == nullptr)
		violation("cannot make a scratch directory under /tmp");
	snprintf(image_path, sizeof image_path, "%s/card.gme", scratch);
	atexit(remove_scratch);
	if (freopen("/dev/null", "w", stdout) == nullptr)
		violation("cannot send standard output to /dev/null");
	silence_stderr(argc, argv);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	expectation e = expect(data, size);

	write_image(data, size);
	prompts = 0;
	int free_fd = lowest_free_fd();
	int status = sorvik_main(2, run_argv);
	if (lowest_free_fd() != free_fd)
		violation("the run left a file open");
	if (status != e.status)
		violation("exit status %d, not %d (signature %s, %d saves, the "
		          "first %d held in full)", status, e.status,
		          e.accepted ? "right" : "wrong", e.declared, e.written);
	if (prompts != e.written)
		violation("%d prompts for %d saves the image holds in full",
		          prompts, e.written);
	for (int k = 1; k <= e.written; k++)
		check_save_file(data, k, e.saves[k - 1]);
	for (int k = e.written + 1; k <= card_blocks; k++) {
		char path[sizeof scratch + 16];
		struct stat info;

		save_path(path, sizeof path, k);
		if (lstat(path, &info) == 0)
			violation("file %d exists after %d answered prompts", k,
			          prompts);
	}
	remove_saves();
	return 0;
}

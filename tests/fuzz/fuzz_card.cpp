// Fuzz target: each input is an image, run through one whole run of the
// tool with a stand-in console whose replies name files in a scratch
// directory. Afterwards the files are checked against the image's own
// bytes, worked out here from the image layout alone: the first bytes
// tell where the card lies, save k is the one that the k-th FIRST block
// of the card's directory begins, it is written only when the image holds
// each of its blocks, and the run ends with status 0 only when every save
// was written.
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/reply.h"
#include "entry/run.h"
#include "card_layout.h"
#include "save_rule.h"

namespace {

constexpr int card_blocks = card_layout::blocks;
using card_layout::block_size;
using card_layout::card_mark;
using card_layout::directory_length;
using card_layout::frame_length;
using card_layout::frame_link;
using card_layout::frame_name;
using card_layout::frame_size;
using card_layout::mark_length;
using card_layout::name_length;

constexpr size_t largest_file = name_length + card_blocks * block_size;

// The kinds of image, told apart by their first bytes in this order, and
// where each holds the card. Every kind but the signed card reader's
// image needs the card's mark (a raw card's magic is the mark itself).
struct image_kind {
	const char *name;
	const char *magic;
	size_t magic_length;
	size_t card;
	bool marked;
};

constexpr char zeroed_signature[card_layout::signature_length] = {};
constexpr size_t dex_card = card_layout::dex_card;

constexpr image_kind kinds[] = {
	{"signed", card_layout::signature, card_layout::signature_length, dex_card, false},
	{"zeroed header", zeroed_signature, card_layout::signature_length, dex_card, true},
	{"raw", card_mark, mark_length, 0, true},
	{"64-byte header", card_layout::vgs_magic, card_layout::magic_length, card_layout::vgs_header, true},
	{"128-byte header", card_layout::vmp_magic, card_layout::magic_length, card_layout::vmp_header, true},
};
constexpr size_t kind_count = sizeof kinds / sizeof kinds[0];

// The kind whose magic the image begins with, or nullptr.
const image_kind *kind_of(const uint8_t *data, size_t size)
{
	for (const image_kind &k : kinds)
		if (size >= k.magic_length && memcmp(data, k.magic, k.magic_length) == 0)
			return &k;
	return nullptr;
}

bool marked(const uint8_t *data, size_t size, size_t card)
{
	return size >= card + mark_length &&
	       memcmp(data + card, card_mark, mark_length) == 0;
}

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

struct expectation {
	const image_kind *kind; // nullptr when the first bytes are no kind's
	size_t card;            // where the kind holds the card
	save_rule::card saves;  // the saves the directory holds
	int written;            // of those, written before the run ends
	bool accepted;          // a kind, and the card marked if it must be
	bool directory;         // the image holds the whole directory
	int status;
};

size_t data_at(const expectation &e, int block)
{
	return e.card + block_size * block;
}

// Whether an image of this size holds each block of the save.
bool holds(const expectation &e, size_t size, const save_rule::save &s)
{
	for (int i = 0; i < s.count; i++)
		if (data_at(e, s.blocks[i]) + block_size > size)
			return false;
	return true;
}

// The saves are written in order while the image holds them whole; the
// first one it does not hold ends the run.
expectation expect(const uint8_t *data, size_t size)
{
	expectation e = {};

	e.kind = kind_of(data, size);
	if (e.kind != nullptr) {
		e.card = e.kind->card;
		e.accepted = !e.kind->marked || marked(data, size, e.card);
	}
	e.directory = size >= e.card + directory_length;
	if (e.accepted && e.directory) {
		e.saves = save_rule::saves_of(data + e.card);
		while (e.written < e.saves.count &&
		       holds(e, size, e.saves.saves[e.written]))
			e.written++;
	}
	e.status = e.accepted && e.directory && e.written == e.saves.count ? 0 : 1;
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

void check_save_file(const uint8_t *data, const expectation &e, int number)
{
	static unsigned char file[largest_file];
	char path[sizeof scratch + 16];
	const save_rule::save &s = e.saves.saves[number - 1];
	size_t size = name_length + block_size * s.count;
	int first = s.blocks[0];

	save_path(path, sizeof path, number);
	long got = read_file(path, file);
	if (got < 0)
		violation("save %d (block %d, %d blocks) was not written", number,
		          first, s.count);
	if (static_cast<size_t>(got) != size)
		violation("save %d (block %d, %d blocks): file holds %ld bytes, "
		          "not %zu", number, first, s.count, got, size);
	if (memcmp(file, data + e.card + frame_length * first + frame_name,
	           name_length) != 0)
		violation("save %d (block %d): not the name field of block %d",
		          number, first, first);
	for (int i = 0; i < s.count; i++)
		if (memcmp(file + name_length + block_size * i,
		           data + data_at(e, s.blocks[i]), block_size) != 0)
			violation("save %d (block %d, %d blocks): block %d of the "
			          "file is not block %d of the image", number,
			          first, s.count, i + 1, s.blocks[i]);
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
// steers a run is the kind that the first bytes name, the card's mark,
// the state, size and link at the head of each directory frame, and where
// the image ends. So most mutations go to one frame's head, either as
// libFuzzer mutates bytes or as a field set to a value that cards hold;
// some cut or grow the image to just around the end of the mark, of the
// directory or of a block; some move the card under another kind's
// header; the rest are libFuzzer's own. Frames and ends are found from
// the card's place in the input's kind, or from the input's start when
// it is none; frame 0's head is the mark.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

static void put_little_endian(uint8_t *field, uint32_t value, size_t length)
{
	for (size_t i = 0; i < length; i++)
		field[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A state, a link to any block or to none, or a size of whole blocks.
static void set_field(uint8_t *frame, unsigned int choice)
{
	static const uint8_t states[] = {card_layout::first, card_layout::middle, card_layout::last,
					 card_layout::free_block, card_layout::deleted};
	unsigned int value = choice >> 2;

	switch (choice % 3) {
	case 0:
		frame[0] = states[value % sizeof states];
		break;
	case 1:
		put_little_endian(frame + frame_link, value % 16 == 15 ? card_layout::no_link : value % 16, 2);
		break;
	case 2:
		put_little_endian(frame + frame_size, block_size * (value % 16), 4);
		break;
	}
}

constexpr unsigned int cut_points = card_blocks + 2;

// The end of the mark, of the directory, or of one of blocks 1 to 15.
static size_t cut_point(size_t card, unsigned int point)
{
	if (point == 0)
		return card + mark_length;
	if (point == 1)
		return card + directory_length;
	return card + block_size * point;
}

// The card from `from` on, moved behind the magic of another kind and
// zeros; a header that stays in place keeps its descriptions. Mostly the
// card gets its mark, so the result is read as that kind.
static size_t rewrap(uint8_t *data, size_t size, size_t max_size,
                     size_t from, unsigned int choice)
{
	const image_kind &to = kinds[choice % kind_count];
	size_t card = size > from ? size - from : 0;

	if (to.card + card > max_size)
		card = max_size - to.card;
	memmove(data + to.card, data + from, card);
	if (to.card != from)
		memset(data, 0, to.card);
	memcpy(data, to.magic, to.magic_length);
	if (choice / kind_count % 4 != 0 && card >= mark_length)
		memcpy(data + to.card, card_mark, mark_length);
	return to.card + card;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size,
                                          size_t max_size, unsigned int seed)
{
	const image_kind *kind = kind_of(data, size);
	size_t card = kind != nullptr ? kind->card : 0;
	unsigned int choice = seed / 5 / (card_blocks + 1);
	size_t frame = card + frame_length * (seed / 5 % (card_blocks + 1));

	switch (seed % 5) {
	case 0:
		if (size < card + directory_length)
			break;
		LLVMFuzzerMutate(data + frame, frame_name, frame_name);
		return size;
	case 1:
		if (size < card + directory_length)
			break;
		set_field(data + frame, choice);
		return size;
	case 2: {
		size_t end = cut_point(card, choice % cut_points);
		end += choice / cut_points % 3;
		end--; // one byte short, exact or one byte over
		if (end > max_size)
			break;
		if (end > size)
			memset(data + size, choice / cut_points / 3 & 0xff, end - size);
		return end;
	}
	case 3:
		if (max_size < dex_card) // room for every kind's header
			break;
		return rewrap(data, size, max_size, card, choice);
	}
	return LLVMFuzzerMutate(data, size, max_size);
}

// The console stand-in: each prompt is answered with the next save's path.
reply read_reply(const char *)
{
	static char line[sizeof scratch + 16];

	if (++prompts > card_blocks)
		violation("prompt %d: a card holds at most %d saves", prompts,
		          card_blocks);
	int length = save_path(line, sizeof line, prompts);
	if (length < 0 || static_cast<size_t>(length) >= sizeof line)
		violation("reply %d does not fit in %zu bytes", prompts, sizeof line);
	return {line, true};
}

void end_replies() {}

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
		violation("exit status %d, not %d (%s image %s, directory %s, "
		          "%d saves, the first %d held in full)", status, e.status,
		          e.kind != nullptr ? e.kind->name : "no kind of",
		          e.accepted ? "accepted" : "refused",
		          e.directory ? "whole" : "cut", e.saves.count, e.written);
	if (prompts != e.written)
		violation("%d prompts for %d saves the image holds in full",
		          prompts, e.written);
	for (int k = 1; k <= e.written; k++)
		check_save_file(data, e, k);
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

// The image: its descriptor, identity and kind, its first bytes (the
// header and the directory) and its blocks. A single-save file read as a
// source is read whole, and shown to the walk as a card that holds its
// save from block 1 on.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fail.h"
#include "forms/card_kind.h"
#include "forms/forms.h"
#include "card/image.h"
#include "forms/save_file.h"

static int image_fd = -1;
static file_identity identity;
static struct stat opened; // as the descriptor showed it when opened
static bool identified;
// Every image read whole by its first reads, so that what is taken from
// it is one version of the file, and a change is seen (read_whole_images).
static bool whole_reads;
static const image_kind *kind;

// The header, with the directory right behind it in the card reader's
// image; for the other kinds the directory lies at its own offset here.
static char header_and_directory[image_start_length];
static card_directory directory;

// A single-save file's bytes, one more than the largest holds, and what
// they hold; from_source while the image is one.
static unsigned char source_bytes[largest_save_file + 1];
static save_source source;
static bool from_source;
static const image_kind save_file_kind = {nullptr, "", 0, 0, false, false, nullptr, nullptr, nullptr}; // named by its form
static const char *file_name; // the image's last path component
static const char zeroed_name[name_length] = {};
// A regular file no longer than source_bytes is read whole by its first
// read, so that a save file costs one; its length, or -1.
static off_t small_length = -1;
static size_t whole_length;

// An image that cannot be positioned, read whole.
static unsigned char streamed[largest_image_length];
static size_t streamed_length;
static bool from_stream;

// Read until its end, one byte past the largest image at most. A regular
// file's short read is its end; a pipe's is not.
static int read_stream(bool regular)
{
	unsigned char beyond;

	streamed_length = 0;
	for (;;) {
		bool full = streamed_length == sizeof streamed;
		ssize_t n = full ? read(image_fd, &beyond, sizeof beyond)
				 : read(image_fd, streamed + streamed_length, sizeof streamed - streamed_length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			read_failure(errno);
		if (n == 0)
			break;
		if (full)
			return image_too_large;
		streamed_length += static_cast<size_t>(n);
		if (regular && streamed_length < sizeof streamed)
			break;
	}
	from_stream = true;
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
	small_length = -1;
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
	identity = identity_of(status);
	opened = status;
	// Linux opens a directory for reading, but it holds no image.
	if (S_ISDIR(status.st_mode))
		return EISDIR;
	if (S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) <= sizeof source_bytes)
		small_length = status.st_size;
	if (small_length < 0 && whole_reads && S_ISREG(status.st_mode))
		return read_stream(true);
	if (S_ISREG(status.st_mode) || lseek(image_fd, 0, SEEK_CUR) == 0)
		return 0;
	if (!standard_input && fcntl(image_fd, F_SETFL, 0) != 0)
		read_failure(errno);
	return read_stream(false);
}

void close_image()
{
	if (image_fd >= 0)
		close(image_fd);
	image_fd = -1;
	identified = false;
	from_stream = false;
	kind = nullptr;
	from_source = false;
}

static size_t read_streamed(off_t offset, char *into, size_t length)
{
	size_t at = static_cast<size_t>(offset);

	if (at >= streamed_length)
		return 0;
	size_t got = streamed_length - at < length ? streamed_length - at : length;
	memcpy(into, streamed + at, got);
	return got;
}

static size_t read_positioned(off_t offset, char *into, size_t length)
{
	size_t got = 0;

	while (got < length) {
		ssize_t n = pread(image_fd, into + got, length - got, offset + static_cast<off_t>(got));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			read_failure(errno);
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return got;
}

// What the image does not hold past its end is cleared, so it never shows
// or writes what an earlier read left there; a read that fails ends the
// run. Returns the bytes read.
static size_t read_at(off_t offset, void *buffer, size_t length)
{
	char *into = static_cast<char *>(buffer);
	size_t got = from_stream ? read_streamed(offset, into, length) : read_positioned(offset, into, length);

	memset(into + got, 0, length - got);
	return got;
}

// Bytes past the image's end read as zero, which no magic but the zeroed
// signature holds, and that one needs the card's mark too.
static const image_kind *kind_of_start()
{
	for (const image_kind *k : image_kinds)
		if (memcmp(header_and_directory, k->magic, k->magic_length) == 0)
			return k;
	return nullptr;
}

// The frames a card holds for a save of n blocks from block 1, its name
// field in the first: blocks linked in a row, the rest free, each free
// frame a copy of the first made.
static void directory_of_source()
{
	int32_t count = source.block_count;
	uint32_t size = static_cast<uint32_t>(block_size * count);
	unsigned char *frames = directory.frames;

	for (int32_t block = 1; block <= card_blocks; block++) {
		unsigned char *frame = frames + frame_length * block;
		if (block > count + 1) {
			memcpy(frame, frame - frame_length, frame_length);
			continue;
		}
		unsigned char state = block == 1 ? FIRST : block < count ? MIDDLE : block == count ? LAST : FREE;
		uint16_t link = block < count ? static_cast<uint16_t>(block) : no_link; // next block - 1
		put_frame(frame, state, block == 1 ? size : 0, link, block == 1 ? source.name_field : zeroed_name);
	}
}

void read_card(unsigned char *card)
{
	read_at(kind->card_offset, card, card_length);
}

// The file whole: read whole at the start, or what the first read holds
// and the rest behind it. No byte past the file's end is cleared, as only
// the bytes read are looked at.
static size_t read_whole_source(size_t start_got)
{
	if (small_length >= 0)
		return whole_length;
	memcpy(source_bytes, header_and_directory, start_got);
	char *rest = reinterpret_cast<char *>(source_bytes) + start_got;
	size_t room = sizeof source_bytes - start_got;
	off_t at = static_cast<off_t>(start_got);

	return start_got + (from_stream ? read_streamed(at, rest, room) : read_positioned(at, rest, room));
}

static card_start read_source_start(size_t start_got)
{
	size_t got = read_whole_source(start_got);

	if (got > largest_save_file)
		return card_start::not_an_image;
	switch (read_save_file(source_bytes, got, file_name, source)) {
	case source_form::none:
		return card_start::not_an_image;
	case source_form::refused:
		return card_start::refused;
	case source_form::read:
		break;
	}
	directory_of_source();
	kind = &save_file_kind;
	from_source = true;
	return card_start::read;
}

// The header and the directory; returns the bytes of them the image holds.
static size_t read_start()
{
	if (small_length < 0)
		return read_at(0, header_and_directory, sizeof header_and_directory);
	whole_length = read_at(0, source_bytes, static_cast<size_t>(small_length));
	size_t got = whole_length < sizeof header_and_directory ? whole_length : sizeof header_and_directory;
	memcpy(header_and_directory, source_bytes, got);
	memset(header_and_directory + got, 0, sizeof header_and_directory - got);
	return got;
}

card_start read_card_start()
{
	size_t got = read_start();

	source.note = nullptr;
	kind = kind_of_start();
	if (kind == nullptr)
		return read_source_start(got);
	memcpy(directory.frames, header_and_directory + kind->card_offset, directory_length);
	// A header whose card has no mark was no card's: a raw save may begin
	// with any bytes.
	if (kind->marked && memcmp(directory.frames, card_mark, card_mark_length) != 0) {
		kind = nullptr;
		return read_source_start(got);
	}
	if (got < kind->card_offset + directory_length)
		return card_start::directory_cut;
	if (kind->check != nullptr) {
		static unsigned char card[card_length];
		read_card(card);
		source.note = kind->check(reinterpret_cast<const unsigned char *>(header_and_directory), card);
	}
	return card_start::read;
}

const card_directory &image_directory()
{
	return directory;
}

const char *image_kind_name()
{
	return from_source ? source.kind : kind->name;
}

bool image_is_save_file()
{
	return from_source;
}

bool image_named_from_file()
{
	return from_source && source.named_from_file;
}

const char *image_description(int32_t block)
{
	if (!kind->descriptions)
		return "";
	return header_and_directory + first_description_offset + description_stride * (block - 1);
}

const char *source_note()
{
	return source.note;
}

bool read_block(int32_t block, unsigned char *data)
{
	if (from_source) {
		memcpy(data, source_bytes + source.blocks_at + static_cast<size_t>(block_size) * (block - 1), block_size);
		return true;
	}
	off_t at = kind->card_offset + static_cast<off_t>(block_size) * block;

	return read_at(at, data, block_size) == static_cast<size_t>(block_size);
}

const file_identity *image_identity()
{
	return identified ? &identity : nullptr;
}

void read_whole_images()
{
	whole_reads = true;
}

size_t image_length()
{
	if (from_stream)
		return streamed_length;
	return small_length >= 0 ? whole_length : static_cast<size_t>(opened.st_size);
}

const unsigned char *image_bytes()
{
	return from_stream ? streamed : source_bytes;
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

	// A stream is read once, whole, and its times tell of its writes; a
	// small file is read whole by one read, with nothing between reads.
	if ((identified && !S_ISREG(opened.st_mode)) || (small_length >= 0 && whole_length == static_cast<size_t>(small_length)))
		return true;
	if (!identified || fstat(image_fd, &now) != 0)
		return false;
	return same_version(now, opened) && image_length() == static_cast<size_t>(now.st_size);
}


bool image_is_card()
{
	return !from_source;
}

const image_kind *image_kind_read()
{
	return kind;
}

const char *image_header()
{
	return header_and_directory;
}

// The floor under `sorvik -d DIR`: the least a program can do to write the
// same files with the same promise, each whole or not there and none
// replaced. Each image is read with one read; each save's file is made
// unnamed (O_TMPFILE), written with one write and linked in under the
// first free name of its stem, by linkat with AT_EMPTY_PATH where the
// kernel allows it, else through /proc/self/fd.
//
//   floor DIR IMAGE...
//
// It knows what the benchmark's cards hold and no more: card reader's
// images or raw cards whose saves are in use, written as .psx files (the
// name field, then the blocks). DIR is made when missing. It says
// nothing; any failure ends it with a message and status 1. Like the
// tool, it is linked without the C++ runtime, so that its start costs
// what the tool's does.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card_layout.h"

namespace {

using namespace card_layout;

constexpr size_t card_length = block_size * (blocks + 1);
constexpr size_t image_room = dex_card + card_length;
// The tool keeps the name field's first 20 bytes for a file's stem.
constexpr size_t stem_length = 20;
constexpr size_t name_room = 64;
constexpr size_t slot_count = size_t{1} << 17;
constexpr size_t most_stems = slot_count / 2;

unsigned char image[image_room + 1]; // one byte more: a larger file fails
unsigned char file[name_length + block_size * blocks];
int folder;
bool empty_path = true; // linkat's AT_EMPTY_PATH, until the kernel refuses it

// Each stem's next suffix to try, so that no name is tried twice.
struct stem_slot {
	char stem[stem_length + 1];
	unsigned next;
};
stem_slot stems[slot_count];
size_t stems_held;

[[noreturn]] void fail(const char *what)
{
	fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
	exit(1);
}

// As the tool names a save: printable ASCII but what FAT refuses and a
// leading dot, each other byte '_'; an empty name is "save".
void stem_of(const unsigned char *name_field, char *stem)
{
	size_t n = 0;
	for (; n < stem_length && name_field[n] != 0; n++) {
		unsigned char c = name_field[n];
		bool kept = c >= ' ' && c < 0x7F && strchr("/\\:*?\"<>|", c) == nullptr && !(n == 0 && c == '.');
		stem[n] = kept ? static_cast<char>(c) : '_';
	}
	stem[n] = '\0';
	if (n == 0)
		strcpy(stem, "save");
}

stem_slot &slot_of(const char *stem)
{
	uint64_t h = 0xCBF29CE484222325;
	for (const char *p = stem; *p != '\0'; p++)
		h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001B3;
	size_t at = h & (slot_count - 1);
	while (stems[at].next != 0 && strcmp(stems[at].stem, stem) != 0)
		at = (at + 1) & (slot_count - 1);
	if (stems[at].next == 0) {
		if (++stems_held > most_stems) {
			errno = ENOSPC;
			fail("the table of stems");
		}
		strcpy(stems[at].stem, stem);
		stems[at].next = 1;
	}
	return stems[at];
}

bool link_in(int fd, const char *name)
{
	if (empty_path) {
		if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
			return true;
		if (errno == EEXIST)
			return false;
		if (errno != ENOENT && errno != EPERM)
			fail(name);
		empty_path = false;
	}
	char proc[32];
	snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	if (linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return true;
	if (errno != EEXIST)
		fail(name);
	return false;
}

// One save's file, length bytes in file, under the first free name.
void place(const char *stem, size_t length)
{
	int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd < 0)
		fail("O_TMPFILE");
	if (write(fd, file, length) != static_cast<ssize_t>(length))
		fail("write");
	stem_slot &s = slot_of(stem);
	char name[name_room];
	do {
		if (s.next == 1)
			snprintf(name, sizeof name, "%s.psx", stem);
		else
			snprintf(name, sizeof name, "%s-%u.psx", stem, s.next);
		s.next++;
	} while (!link_in(fd, name));
	if (close(fd) != 0)
		fail(name);
}

uint16_t link_of(const unsigned char *frame)
{
	return static_cast<uint16_t>(frame[frame_link] | frame[frame_link + 1] << 8);
}

// Every save in use on the card: its name field, then its blocks in the
// order of their links.
void unpack(const unsigned char *card)
{
	for (int b = 1; b <= blocks; b++) {
		const unsigned char *frame = card + frame_length * b;
		if (frame[frame_state] != first)
			continue;
		memcpy(file, frame + frame_name, name_length);
		size_t length = name_length;
		for (int at = b, n = 0; at >= 1 && at <= blocks && n < blocks; n++) {
			memcpy(file + length, card + block_size * at, block_size);
			length += block_size;
			uint16_t next = link_of(card + frame_length * at);
			at = next == no_link ? 0 : next + 1;
		}
		char stem[stem_length + 1];
		stem_of(frame + frame_name, stem);
		place(stem, length);
	}
}

void unpack_image(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		fail(path);
	ssize_t got = read(fd, image, sizeof image);
	close(fd);
	size_t at = got >= static_cast<ssize_t>(signature_length) && memcmp(image, signature, signature_length) == 0
			    ? dex_card
			    : 0;
	if (got < 0 || got > static_cast<ssize_t>(image_room) || static_cast<size_t>(got) != at + card_length ||
	    memcmp(image + at, card_mark, mark_length) != 0) {
		errno = EINVAL;
		fail(path);
	}
	unpack(image + at);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("usage: floor DIR IMAGE...\n", stderr);
		return 2;
	}
	if (mkdir(argv[1], 0777) != 0 && errno != EEXIST)
		fail(argv[1]);
	folder = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		fail(argv[1]);
	for (int i = 2; i < argc; i++)
		unpack_image(argv[i]);
	return 0;
}

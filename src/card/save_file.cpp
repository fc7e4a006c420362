// The forms of a save's file, each written with one writev, repeated only
// on a short count.
#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "card/save_file.h"

// The frame as a card holds it for the save at block 1: its state, size
// and link, its name field, and a checksum that makes the XOR of all 128
// bytes zero.
constexpr int32_t checksum_offset = frame_length - 1;
constexpr uint16_t link_to_block_2 = 1; // next block - 1

static void put_little_endian(unsigned char *field, uint32_t value, int count)
{
	for (int i = 0; i < count; i++)
		field[i] = static_cast<unsigned char>(value >> (8 * i));
}

static void put_frame(unsigned char *frame, const save_contents &contents)
{
	unsigned char sum = 0;
	size_t blocks = contents.size / block_size;

	memset(frame, 0, frame_length);
	frame[frame_state_offset] = FIRST;
	put_little_endian(frame + frame_size_offset, static_cast<uint32_t>(contents.size), 4);
	put_little_endian(frame + frame_link_offset, blocks == 1 ? no_link : link_to_block_2, 2);
	memcpy(frame + frame_name_offset, contents.name_field, name_length);
	for (int32_t i = 0; i < checksum_offset; i++)
		sum ^= frame[i];
	frame[checksum_offset] = sum;
}

save_file file_of(const save_contents &contents, file_format format)
{
	save_file file = {{}, 0, contents.blocks, contents.size};

	if (format == file_format::psx) {
		memcpy(file.head, contents.name_field, name_length);
		file.head_length = name_length;
	} else if (format == file_format::mcs) {
		put_frame(file.head, contents);
		file.head_length = frame_length;
	}
	return file;
}

const char *extension_of(file_format format)
{
	switch (format) {
	case file_format::psx:
		return "psx";
	case file_format::mcs:
		return "mcs";
	case file_format::raw:
		break;
	}
	return "";
}

// Moves past the bytes that one writev took.
static void advance(iovec *&part, int &parts, size_t done)
{
	while (parts > 0 && done >= part->iov_len) {
		done -= part->iov_len;
		part++;
		parts--;
	}
	if (parts > 0) {
		part->iov_base = static_cast<char *>(part->iov_base) + done;
		part->iov_len -= done;
	}
}

int write_save_file(int fd, const save_file &file)
{
	iovec parts_of_file[] = {
		{const_cast<unsigned char *>(file.head), file.head_length},
		{const_cast<unsigned char *>(file.blocks), file.size},
	};
	iovec *part = parts_of_file;
	int parts = 2;

	while (parts > 0) {
		ssize_t n = writev(fd, part, parts);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno;
		if (n == 0)
			return EIO;
		advance(part, parts, static_cast<size_t>(n));
	}
	return 0;
}

// The forms of a save's file, each written with one writev, repeated only
// on a short count, and told apart when read.
#include <errno.h>
#include <sys/uio.h>

#include "forms/forms.h"
#include "forms/save_file.h"

// In the order in which a source is told apart.
static const form *const forms[] = {&psv_form, &mcs_form, &psx_form, &raw_form};

static const form &form_of(file_format format)
{
	for (const form *f : forms)
		if (f->format == format)
			return *f;
	return psx_form;
}

void put_little_endian(unsigned char *field, uint32_t value, int count)
{
	for (int i = 0; i < count; i++)
		field[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t little_endian(const unsigned char *field, int count)
{
	uint32_t value = 0;

	while (count-- > 0)
		value = value << 8 | field[count];
	return value;
}

int32_t blocks_after(size_t size, size_t head_length)
{
	if (size <= head_length || (size - head_length) % block_size != 0)
		return 0;
	size_t blocks = (size - head_length) / block_size;
	return blocks <= card_blocks ? static_cast<int32_t>(blocks) : 0;
}

save_file file_of(const save_contents &contents, file_format format)
{
	save_file file = {{}, 0, contents.blocks, contents.size};

	form_of(format).put_head(contents, file);
	return file;
}

const char *extension_of(file_format format)
{
	return form_of(format).extension;
}

void stem_in_form(const char *name_field, file_format format, char *stem)
{
	form_of(format).stem(name_field, stem);
}

source_form read_save_file(const unsigned char *file, size_t size, const char *name, save_source &source)
{
	source.note = nullptr;
	source.named_from_file = false;
	for (const form *f : forms) {
		source_form found = f->read(file, size, name, source);
		if (found != source_form::none) {
			source.kind = f->kind;
			return found;
		}
	}
	return source_form::none;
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

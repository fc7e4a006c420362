// The open image told by its bytes: a card of one of the kinds, its
// header and its directory, or a single-save file of one of the forms,
// shown to the walk as a card that holds its save from block 1 on.
#include <string.h>

#include "card/image.h"
#include "forms/card_kind.h"
#include "forms/forms.h"
#include "forms/image_read.h"
#include "forms/save_file.h"

static const image_kind *kind;

// The header, with the directory right behind it in the card reader's
// image; for the other kinds the directory lies at its own offset here.
static char header_and_directory[image_start_length];
static card_directory directory;

// A single-save file, held whole, and what it holds; from_source while
// the image is one.
static save_source source;
static bool from_source;
// Named by its form.
static const image_kind save_file_kind = {nullptr, "", 0, 0, false, false, nullptr,
					  nullptr, nullptr, nullptr, 0, nullptr, nullptr};
static const char zeroed_name[name_length] = {};

// A kind whose whole file is encrypted is told by the plain file it
// decodes, which its header and card are then read from. One that this
// build cannot decode is kept, to say so when the image is nothing else.
static const unsigned char *plain;
static const image_kind *undecodable;

static bool decodes(const image_kind *k)
{
	if (k->writable != nullptr && !k->writable()) {
		undecodable = k;
		return false;
	}
	plain = k->decode();
	return plain != nullptr;
}

static const image_kind *kind_of_whole_file()
{
	for (const image_kind *k : image_kinds)
		if (k->file_length != 0 && image_length() == k->file_length && decodes(k))
			return k;
	return nullptr;
}

// Bytes past the image's end read as zero, which no magic but the zeroed
// signature holds, and that one needs the card's mark too.
static const image_kind *kind_of_start()
{
	for (const image_kind *k : image_kinds)
		if (k->file_length == 0 && memcmp(header_and_directory, k->magic, k->magic_length) == 0)
			return k;
	return nullptr;
}

static size_t read_start()
{
	if (plain == nullptr)
		return read_image(0, header_and_directory, sizeof header_and_directory);
	memcpy(header_and_directory, plain, sizeof header_and_directory);
	return sizeof header_and_directory;
}

// The card's bytes, from the plain file or the image.
static size_t read_card_bytes(off_t offset, void *into, size_t length)
{
	if (plain == nullptr)
		return read_image(offset, into, length);
	memcpy(into, plain + offset, length);
	return length;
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
	read_card_bytes(kind->card_offset, card, card_length);
}

// Only an image held whole can be a save file: any other is larger than
// the largest one.
static card_start read_source_start()
{
	if (!image_held_whole() || image_length() > largest_save_file)
		return card_start::not_an_image;
	switch (read_save_file(image_bytes(), image_length(), image_file_name(), source)) {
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

// An image of no kind: a single-save file, unless it may be of a kind
// that this build cannot tell.
static card_start read_other_start()
{
	kind = nullptr;
	if (undecodable == nullptr)
		return read_source_start();
	source.note = undecodable->unwritable;
	return card_start::refused;
}

card_start read_card_start()
{
	source.note = nullptr;
	from_source = false;
	plain = nullptr;
	undecodable = nullptr;
	kind = kind_of_whole_file();
	size_t got = read_start();
	if (kind == nullptr)
		kind = kind_of_start();
	if (kind == nullptr)
		return read_other_start();
	memcpy(directory.frames, header_and_directory + kind->card_offset, directory_length);
	// A header whose card has no mark was no card's: a raw save may begin
	// with any bytes.
	if (kind->marked && memcmp(directory.frames, card_mark, card_mark_length) != 0)
		return read_other_start();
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
		memcpy(data, image_bytes() + source.blocks_at + static_cast<size_t>(block_size) * (block - 1), block_size);
		return true;
	}
	off_t at = kind->card_offset + static_cast<off_t>(block_size) * block;

	return read_card_bytes(at, data, block_size) == static_cast<size_t>(block_size);
}

const unsigned char *blocks_in_place(int32_t block, int32_t count)
{
	size_t at = from_source ? source.blocks_at + static_cast<size_t>(block_size) * (block - 1)
				: static_cast<size_t>(kind->card_offset) + static_cast<size_t>(block_size) * block;

	if (!image_held_whole() || at + static_cast<size_t>(block_size) * count > image_length())
		return nullptr;
	return image_bytes() + at;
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

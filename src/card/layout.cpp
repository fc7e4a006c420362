// The image's fields, the directory read whole, and the save cursor.
#include <string.h>

#include "card/card.h"
#include "run/fail.h"

save_cursor cursor;

char signature[signature_room];
unsigned char directory[directory_length];
char description[description_length + 1];
char name_field[name_length];
unsigned char save_data[card_blocks * block_size];

FILE *image_stream;
FILE *output_stream;

// The cursor starts before save 1, the walk on block 1.
void reset_cursor()
{
	cursor.save_number = 1;
	cursor.block_count = 0;
	cursor.state_index = 1;
}

// What a read short of the image's end does not deliver is cleared, so it
// never shows or writes what an earlier read left there; a read that
// fails ends the run. Returns the bytes read.
size_t read_image(int32_t offset, void *buffer, size_t length)
{
	size_t got;

	if (fseek(image_stream, offset, SEEK_SET) != 0) {
		failed_file = failed_input;
		seek_failure();
	}
	got = fread(buffer, 1, length, image_stream);
	if (got < length && ferror(image_stream))
		read_failure();
	memset(static_cast<char *>(buffer) + got, 0, length - got);
	return got;
}

// The kind of the image being read.
static const image_kind *kind;

// False when the first bytes are those of no kind of image. Bytes past
// the image's end read as zero, which no magic but the zeroed signature
// holds, and that one needs the card's mark too.
bool read_image_kind()
{
	read_image(signature_offset, signature, signature_length);
	for (const image_kind &k : image_kinds)
		if (memcmp(signature, k.magic, k.magic_length) == 0) {
			kind = &k;
			return true;
		}
	return false;
}

// Every card field is found from here, the card's place in the image.
static int32_t card_offset(int32_t offset)
{
	return kind->card_offset + offset;
}

// One read for all the frames; false when the image ends inside them.
bool read_directory()
{
	return read_image(card_offset(0), directory, directory_length) ==
	       directory_length;
}

// Read with the directory; a kind whose magic is not the card's own must
// have the card's mark, or it is not an image of that kind.
bool card_is_marked()
{
	return !kind->marked ||
	       memcmp(directory, card_mark, card_mark_length) == 0;
}

static const unsigned char *frame_field(int32_t block, int32_t offset)
{
	return directory + frame_length * block + offset;
}

static uint32_t little_endian(const unsigned char *bytes, int count)
{
	uint32_t value = 0;

	while (count-- > 0)
		value = value << 8 | bytes[count];
	return value;
}

unsigned char block_state(int32_t block)
{
	return *frame_field(block, frame_state_offset);
}

uint32_t block_save_size(int32_t block)
{
	return little_endian(frame_field(block, frame_size_offset), 4);
}

uint16_t block_link(int32_t block)
{
	return little_endian(frame_field(block, frame_link_offset), 2);
}

// Without a header of descriptions, every save has none.
void read_description(int32_t block)
{
	if (!kind->descriptions) {
		description[0] = '\0';
		return;
	}
	read_image(first_description_offset + description_stride * (block - 1),
		   description, description_length);
}

void read_name_field(int32_t block)
{
	memcpy(name_field, frame_field(block, frame_name_offset), name_length);
}

// False when the image ends inside the block.
bool read_block(int32_t block, unsigned char *data)
{
	return read_image(card_offset(block_size * block), data, block_size) ==
	       static_cast<size_t>(block_size);
}

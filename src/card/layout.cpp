// The image's fields and the save cursor that points at the current save.
#include <string.h>

#include "card/card.h"
#include "run/fail.h"

save_cursor cursor;

char signature[signature_room];
unsigned char state_bytes[state_room];
char description[description_length + 1];
char name_field[name_length];
unsigned char save_data[card_blocks * block_size];

FILE *image_stream;
FILE *output_stream;

// The cursor starts on block 1, describing a one-block save.
void reset_cursor()
{
	cursor.description_offset = first_description_offset;
	cursor.name_offset = first_name_offset;
	cursor.data_offset = first_data_offset;
	cursor.save_number = 1;
	cursor.block_count = 1;
	cursor.save_size = block_size;
	cursor.state_index = 0;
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

bool read_signature()
{
	read_image(signature_offset, signature, signature_length);
	return strcmp(signature, dex_signature) == 0;
}

// One state byte for each save block; the bytes past them stay zero.
void read_state_bytes()
{
	read_image(state_offset, state_bytes, card_blocks);
}

void move_cursor(int32_t blocks)
{
	cursor.description_offset += description_stride * blocks;
	cursor.name_offset += name_stride * blocks;
	cursor.data_offset += block_size * blocks;
}

// The .mcs form: the save's directory frame as a card holds it for the
// save at block 1, then its blocks.
#include <stdio.h>
#include <string.h>

#include "forms/forms.h"
#include "forms/save_name.h"

constexpr int32_t checksum_offset = frame_length - 1;
constexpr uint16_t link_to_block_2 = 1; // next block - 1

void put_frame(unsigned char *frame, unsigned char state, uint32_t size, uint16_t link, const char *name_field)
{
	unsigned char sum = 0;

	memset(frame, 0, frame_length);
	frame[frame_state_offset] = state;
	put_little_endian(frame + frame_size_offset, size, 4);
	put_little_endian(frame + frame_link_offset, link, 2);
	memcpy(frame + frame_name_offset, name_field, name_length);
	for (int32_t i = 0; i < checksum_offset; i++)
		sum ^= frame[i];
	frame[checksum_offset] = sum;
}

static void put_head(const save_contents &contents, save_file &file)
{
	uint16_t link = contents.size == static_cast<size_t>(block_size) ? no_link : link_to_block_2;

	put_frame(file.head, FIRST, static_cast<uint32_t>(contents.size), link, contents.name_field);
	file.head_length = frame_length;
}

static bool sum_holds(const unsigned char *frame)
{
	unsigned char sum = 0;

	for (int32_t i = 0; i < frame_length; i++)
		sum ^= frame[i];
	return sum == 0;
}

static char refusal[96];

// Only the size field must agree with the file; a frame whose checksum
// is wrong holds the save all the same.
static source_form read(const unsigned char *file, size_t size, const char *, save_source &source)
{
	source.block_count = blocks_after(size, frame_length);
	if (source.block_count == 0 || file[frame_state_offset] != FIRST)
		return source_form::none;
	uint32_t said = little_endian(file + frame_size_offset, 4);
	if (said != static_cast<uint32_t>(block_size * source.block_count)) {
		snprintf(refusal, sizeof refusal, "its frame says %u bytes; the file holds %i blocks",
			 static_cast<unsigned>(said), static_cast<int>(source.block_count));
		source.note = refusal;
		return source_form::refused;
	}
	if (!sum_holds(file))
		source.note = "its frame's checksum does not hold; read all the same";
	memcpy(source.name_field, file + frame_name_offset, name_length);
	source.blocks_at = frame_length;
	return source_form::read;
}

const form mcs_form = {file_format::mcs, "mcs", put_head, read, stem_of, "mcs"};

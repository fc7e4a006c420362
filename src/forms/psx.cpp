// The .psx form: the save's 54-byte name field, then its blocks.
#include <string.h>

#include "forms/forms.h"
#include "forms/save_name.h"

static void put_head(const save_contents &contents, save_file &file)
{
	memcpy(file.head, contents.name_field, name_length);
	file.head_length = name_length;
}

static source_form read(const unsigned char *file, size_t size, const char *, save_source &source)
{
	source.block_count = blocks_after(size, name_length);
	if (source.block_count == 0)
		return source_form::none;
	memcpy(source.name_field, file, name_length);
	source.blocks_at = name_length;
	return source_form::read;
}

const form psx_form = {file_format::psx, "psx", put_head, read, stem_of, "psx"};

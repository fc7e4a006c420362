// A raw save: its blocks alone. Its name field is its file's name, as a
// PS2's file manager names its saves.
#include <string.h>

#include "card/forms.h"
#include "card/save_name.h"

static void put_head(const save_contents &, save_file &file)
{
	file.head_length = 0;
}

// No byte of the blocks is required: some saves do not begin with "SC".
static source_form read(const unsigned char *, size_t size, const char *name, save_source &source)
{
	source.block_count = blocks_after(size, 0);
	if (source.block_count == 0)
		return source_form::none;
	memset(source.name_field, 0, name_length);
	memcpy(source.name_field, name, strnlen(name, save_name_length));
	source.blocks_at = 0;
	return source_form::read;
}

const form raw_form = {file_format::raw, "", put_head, read, stem_of, "raw save"};

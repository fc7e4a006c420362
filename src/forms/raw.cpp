// A raw save: its blocks alone. Its name field is its file's name, as a
// PS2's file manager names its saves, less an extension that other tools
// put on a raw save's file.
#include <string.h>

#include "base/extension.h"
#include "forms/forms.h"
#include "forms/save_name.h"

static const char *const file_extensions[] = {"bin", "raw", "sav", "srm"};

// The console names a save 'B', then its region's letter, then the rest.
static const char console_regions[] = "AEI";

static void put_head(const save_contents &, save_file &file)
{
	file.head_length = 0;
}

// The bytes of the file's name that name the save, save_name_length at
// most; any other dot is part of the name, as real saves' names hold one.
static size_t save_name_in(const char *name)
{
	const char *extension = last_extension(name);
	size_t length = strlen(name);

	if (extension != nullptr)
		for (const char *e : file_extensions)
			if (same_extension(extension, e))
				length = static_cast<size_t>(extension - 1 - name);
	return length < save_name_length ? length : save_name_length;
}

static bool console_name(const char *name_field)
{
	return name_field[0] == 'B' && name_field[1] != '\0' && strchr(console_regions, name_field[1]) != nullptr;
}

// No byte of the blocks is required: some saves do not begin with "SC".
static source_form read(const unsigned char *, size_t size, const char *name, save_source &source)
{
	source.block_count = blocks_after(size, 0);
	if (source.block_count == 0)
		return source_form::none;
	memset(source.name_field, 0, name_length);
	memcpy(source.name_field, name, save_name_in(name));
	source.named_from_file = !console_name(source.name_field);
	source.blocks_at = 0;
	return source_form::read;
}

const form raw_form = {file_format::raw, "", put_head, read, stem_of, "raw save"};

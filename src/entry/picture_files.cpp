// Each save's icon as a picture beside its file. The icon lies in the
// first 512 bytes of the save's first block, which the folder mode holds
// whole before it writes anything, so no icon is read past the save.
#include <string.h>

#include "card/first_block.h"
#include "card/layout.h"
#include "entry/picture_files.h"
#include "write/folder.h"

static_assert(icon_frame_offset + icon_frame_length * most_icon_frames <= block_size,
	      "every frame lies in the first block");
static_assert(icon_frame_length == icon_frame_bytes, "a frame is laid out as the terminal's icon");

static picture_rule rule = {picture_format::none, default_picture_scale};

void start_pictures(const picture_rule &given)
{
	rule = given;
}

static icon_frames frames_of(const unsigned char *block)
{
	icon_frames icon = {};

	for (int i = 0; i < palette_entries; i++)
		icon.palette[i] = palette_entry(block, i);
	icon.count = icon_frame_count(block);
	icon.pixels = icon_frame_of(block);
	return icon;
}

// The save's name with the picture's extension in place of the form's;
// a raw save's name, which has none, with the picture's after it.
void picture_file_name(const char *save_name, const char *extension, char *name)
{
	size_t length = strlen(save_name);
	size_t kept = extension[0] == '\0' ? length : length - strlen(extension) - 1;
	const char *own = picture_extension(rule.format);

	memcpy(name, save_name, kept);
	name[kept] = '.';
	memcpy(name + kept + 1, own, strlen(own) + 1);
}

picture_outcome put_picture(const save_contents &contents, const char *save_name, const char *extension)
{
	picture_outcome outcome = {pictured::not_asked, {}, nullptr};
	picture_bytes bytes;

	if (rule.format == picture_format::none)
		return outcome;
	outcome.how = pictured::no_icon;
	if (contents.first_block == nullptr || icon_frame_count(contents.first_block) == 0)
		return outcome;
	outcome.how = pictured::not_made;
	outcome.why = make_picture(frames_of(contents.first_block), rule.format, rule.scale, bytes);
	if (outcome.why != nullptr)
		return outcome;
	picture_file_name(save_name, extension, outcome.name);
	save_file file = {{}, 0, bytes.bytes, bytes.length};
	placement p = place_at(file, outcome.name);
	outcome.how = p.how == placed::written ? pictured::written
		      : p.how == placed::unchanged ? pictured::unchanged
						   : pictured::taken;
	return outcome;
}

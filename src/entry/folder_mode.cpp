// The folder mode: every save of many images, without typing, each file
// named from its save and none replaced.
#include <limits.h>
#include <string.h>

#include "base/confine.h"
#include "base/fail.h"
#include "base/stdout.h"
#include "card/contents.h"
#include "card/folder.h"
#include "card/image.h"
#include "card/save_name.h"
#include "card/walk.h"
#include "entry/each_image.h"
#include "entry/folder_mode.h"
#include "entry/select.h"
#include "entry/view.h"

static file_format folder_format;

// One line a save, once its file is whole.
static void tell_placed(const char *image, const save &s, const placement &p)
{
	char path[PATH_MAX + file_name_room];

	path_in_folder(p.name, path, sizeof path);
	say("%s: save %i, %i blocks: %s%s\n", image, s.number, s.block_count,
	    p.how == placed::unchanged ? "unchanged " : "", path);
}

// A save that the image does not hold whole gets no file; the others are
// still written.
static bool unpack_saves(const char *path, int)
{
	bool all = true;
	save s;
	save_contents contents;
	icon picture;
	char stem[file_name_room];

	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		bool held = read_contents(s, contents);
		if (!selected(view_of(s, contents, picture)))
			continue;
		if (!s.whole) {
			complain("Save %i was deleted and later saves took some of its blocks; it is not written.\n",
				 s.number);
			continue;
		}
		if (!held) {
			complain("Error. Source file ends inside save %i.\n", s.number);
			all = false;
			continue;
		}
		stem_of(contents.name_field, stem);
		if (s.deleted)
			strcat(stem, "-deleted");
		tell_placed(path, s, place_save(file_of(contents, folder_format), stem, extension_of(folder_format)));
	}
	return all;
}

int unpack_into_folder(const char *folder, char **images, int count, file_format format)
{
	int error = open_folder(folder);

	if (error != 0) {
		tell_reason(folder, error);
		return 1;
	}
	confine_to_folder(folder_descriptor());
	folder_format = format;
	int status = for_each_image(images, count, unpack_saves);
	close_folder();
	return status;
}

// The folder mode: every save of many images, without typing, each file
// named from its save and none replaced.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/confine.h"
#include "base/fail.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/walk.h"
#include "entry/each_image.h"
#include "entry/folder_mode.h"
#include "entry/folder_page.h"
#include "entry/select.h"
#include "entry/view.h"
#include "forms/contents.h"
#include "forms/image_read.h"
#include "forms/save_name.h"
#include "write/folder.h"
#include "write/image_stem.h"

static file_format folder_format;
// With --index: the folder's page, made of the saves as they are placed.
static bool paged;
// With -p: the folder given, as given and open, a folder for each image in it.
static const char *parent_path;
static int parent_folder = -1;

// The picture's part of the save's line, after its file's path.
static void tell_picture(const picture_outcome &picture)
{
	char path[PATH_MAX + file_name_room];

	switch (picture.how) {
	case pictured::not_asked:
		return;
	case pictured::no_icon:
		put_text(", no icon");
		return;
	case pictured::not_made:
		put_text(", no picture: ");
		put_text(picture.why);
		return;
	case pictured::written:
		put_text(", ");
		break;
	case pictured::unchanged:
		put_text(", unchanged ");
		break;
	case pictured::taken:
		path_in_folder(picture.name, path, sizeof path);
		put_text(", no picture: ");
		put_path(path);
		put_text(" is another file");
		return;
	}
	path_in_folder(picture.name, path, sizeof path);
	put_path(path);
}

// One line a save, once its file is whole, the image as shown: an
// image's lines go out together once its saves are done. A PS3 imports a
// .psv only under the name it gives its own exports, which the file may
// not have: a clash, a deleted save or an unsafe byte names it otherwise.
static void tell_placed(const char *shown_image, const save &s, const char *name_field, const placement &p,
			const picture_outcome &picture)
{
	char path[PATH_MAX + file_name_room], ps3_name[file_name_room], shown[file_name_room];
	char note[file_name_room + 32];

	path_in_folder(p.name, path, sizeof path);
	put_text(shown_image);
	put_text(": save ");
	put_number(s.number);
	put_text(", ");
	put_number(s.block_count);
	put_text(p.how == placed::unchanged ? " blocks: unchanged " : " blocks: ");
	put_path(path);
	tell_picture(picture);
	put_text("\n");
	if (folder_format != file_format::psv)
		return;
	ps3_stem(name_field, ps3_name);
	strcat(ps3_name, ".PSV");
	if (strcmp(p.name, ps3_name) == 0)
		return;
	show_path(stderr, ps3_name, shown, sizeof shown);
	snprintf(note, sizeof note, "the PS3 imports it only as %s", shown);
	tell_note(path, note);
}

// On the page: the run's own picture, none where another file holds its
// name, else whatever the folder holds under it.
static page_picture page_picture_of(pictured how)
{
	if (how == pictured::written || how == pictured::unchanged)
		return page_picture::own;
	return how == pictured::taken ? page_picture::taken : page_picture::looked_for;
}

// A save that the image does not hold whole gets no file; the others are
// still written.
static bool unpack_saves(const char *path, int)
{
	char shown_image[PATH_MAX];
	bool all = true;
	save s;
	save_contents contents;
	icon picture;
	char stem[file_name_room];

	show_path(stdout, path, shown_image, sizeof shown_image);
	if (paged)
		page_the_image(path);
	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		bool held = read_contents(s, contents);
		save_view view = view_of(s, contents, picture);
		if (!selected(view))
			continue;
		if (!s.whole) {
			complain(not_whole, s.number);
			continue;
		}
		if (!held) {
			complain("Error. Source file ends inside save %i.\n", s.number);
			all = false;
			continue;
		}
		stem_in_form(contents.name_field, folder_format, stem);
		if (s.deleted)
			strcat(stem, "-deleted");
		const char *extension = extension_of(folder_format);
		placement p = place_save(file_of(contents, folder_format), stem, extension);
		picture_outcome picture = put_picture(contents, p.name, extension);
		all = all && picture.how != pictured::taken && picture.how != pictured::not_made;
		tell_placed(shown_image, s, contents.name_field, p, picture);
		if (paged)
			page_the_save(view, p.name, extension, page_picture_of(picture.how));
	}
	write_held_lines();
	return all;
}

// The folder's path as given, then the name.
static void join(const char *folder, const char *name, char *path, size_t room)
{
	size_t length = strlen(folder);
	bool slash = length > 0 && folder[length - 1] == '/';

	snprintf(path, room, "%s%s%s", folder, slash ? "" : "/", name);
}

// "sorvik: A and B would share FOLDER; ...", each path shown safely.
static void tell_sharing(const char *first, const char *second, const char *folder)
{
	fputs("sorvik: ", stderr);
	write_path(stderr, first);
	fputs(" and ", stderr);
	write_path(stderr, second);
	fputs(" would share ", stderr);
	write_path(stderr, folder);
	fputs("; give them distinct names\n", stderr);
}

// Each image's folder is found again by a rerun only if no two images
// of a run share it; checked before anything is written.
static bool stems_distinct(const char *folder, char **images, int count)
{
	char stem[image_stem_room], other[image_stem_room], path[PATH_MAX];

	for (int i = 0; i < count; i++) {
		if (!image_stem(images[i], stem)) {
			tell_note(images[i], "-p needs an image with a file name of its own");
			return false;
		}
		for (int j = 0; j < i; j++)
			if (image_stem(images[j], other) && strcmp(stem, other) == 0) {
				join(folder, stem, path, sizeof path);
				tell_sharing(images[j], images[i], path);
				return false;
			}
	}
	return true;
}

// A link at the image's folder is refused wherever it leads, so that no
// save is written outside the folder given, with Landlock or without.
static void tell_unusable(const char *folder, const char *stem, int error)
{
	struct stat status;

	if (fstatat(parent_folder, stem, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
		tell_note(folder, "a symbolic link; nothing written there");
	else
		tell_reason(folder, error);
}

// The image's own folder, made when missing; one that cannot be used
// fails this image alone.
static bool unpack_into_own_folder(const char *path, int count)
{
	char stem[image_stem_room], folder[PATH_MAX];

	image_stem(path, stem);
	join(parent_path, stem, folder, sizeof folder);
	close_folder();
	int error = open_folder_in(parent_folder, stem, folder);
	if (error != 0) {
		tell_unusable(folder, stem, error);
		return false;
	}
	return unpack_saves(path, count);
}

int unpack_into_folder(const char *folder, char **images, int count, const folder_run &run)
{
	file_format format = run.format;
	bool per_image = run.per_image, dry_run = run.dry_run;

	if (per_image && !stems_distinct(folder, images, count))
		return 1;
	if (dry_run)
		plan_only();
	int error = open_folder(folder);
	if (error != 0) {
		tell_reason(folder, error);
		return 1;
	}
	if (dry_run)
		confine_to_reading();
	else
		confine_to_folder(folder_descriptor());
	write_lines_by_image();
	// A card in one or two reads, not a read for each save's blocks.
	read_whole_images();
	folder_format = format;
	start_pictures(run.pictures);
	if (per_image) {
		parent_path = folder;
		parent_folder = take_folder();
	}
	paged = run.index;
	int status = for_each_image(images, count, per_image ? unpack_into_own_folder : unpack_saves);
	if (paged && !put_folder_page(folder_descriptor(), folder, dry_run))
		status = 1;
	close_folder();
	if (parent_folder >= 0)
		close(parent_folder);
	parent_folder = -1;
	return status;
}

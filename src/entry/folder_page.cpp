// The folder's page. The run's saves are kept as they are placed; once
// they are all in place the folder is listed, every file of it that is
// not one of them and reads as a single save is read as the run reads an
// image, and the page is put together: first told against the page there,
// then, where it differs, written.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/fail.h"
#include "card/image.h"
#include "card/walk.h"
#include "console/page.h"
#include "entry/list.h"
#include "entry/picture_files.h"
#include "entry/view.h"
#include "forms/contents.h"
#include "forms/image_read.h"
#include "write/folder_files.h"
#include "write/page_file.h"

// The page's room ran out: the page is not made.
static bool lost;
static char page_path[PATH_MAX + sizeof page_name + 1];

void page_the_image(const char *path)
{
	lost = lost || !add_page_image(image_counts(path));
}

void page_the_save(const save_view &view, const char *file, const char *extension, page_picture picture)
{
	lost = lost || !add_page_save(view, {file, extension, picture});
}

// A save's picture: its file's name with .gif, else .png, in place of its
// form's extension, or after a name that has none; null for neither, and
// for a name that another file holds.
static const char *picture_of(const page_file &file)
{
	static char picture[NAME_MAX + 1];
	static const char *const kinds[] = {".gif", ".png"};
	size_t length = strlen(file.name), extension = strlen(file.extension);
	size_t stem = length;

	if (file.picture == page_picture::taken)
		return nullptr;
	if (extension > 0 && length > extension && file.name[length - extension - 1] == '.' &&
	    strcasecmp(file.name + length - extension, file.extension) == 0)
		stem = length - extension - 1;
	for (const char *kind : kinds) {
		if (stem + strlen(kind) >= sizeof picture)
			return nullptr;
		memcpy(picture, file.name, stem);
		strcpy(picture + stem, kind);
		if (folder_holds(picture))
			return picture;
	}
	return nullptr;
}

// The folder's other save files, under one header, made with the first.
static bool headed;

static void page_other_save(const save_view &view, const char *name)
{
	if (!headed)
		lost = lost || !add_page_image({nullptr, "", 0, 0, 0});
	headed = true;
	page_the_save(view, name, image_kind_name(), page_picture::looked_for);
}

// A file that reads as one save, its form's kind, as the listing names
// it, the extension that its form gives a name.
static void page_if_a_save(int folder, const char *name)
{
	save s;
	save_contents contents;
	icon picture;

	if (open_image_in(folder, name) == 0 && read_card_start() == card_start::read && image_is_save_file()) {
		walk w = start_walk(image_directory());
		if (next_save(w, s) && read_contents(s, contents))
			page_other_save(view_of(s, contents, picture), name);
	}
	close_image();
}

// The folder's files that the run did not place, each read as an image.
// The run's own pictures are no saves, and are not read.
static void page_other_files(int folder)
{
	char picture[file_name_room];

	headed = false;
	for (size_t i = 0; i < page_entries(); i++) {
		page_file file = page_entry_file(i);
		if (file.name == nullptr)
			continue;
		mark_on_page(file.name);
		if (file.picture == page_picture::own) {
			picture_file_name(file.name, file.extension, picture);
			mark_on_page(picture);
		}
	}
	for (size_t i = 0; i < folder_file_count(); i++)
		if (!is_on_page(i) && strcmp(folder_file(i), page_name) != 0)
			page_if_a_save(folder, folder_file(i));
}

// The page told against the old one where it is the tool's, and written
// where it differs.
static void write_page(const char *folder_path, page_found found)
{
	if (found == page_found::own) {
		put_page(folder_path, picture_of, compare_page);
		if (page_unchanged())
			return;
	}
	start_page_file();
	put_page(folder_path, picture_of, write_page_file);
	put_page_file();
}

bool put_folder_page(int folder, const char *path, bool dry_run)
{
	size_t length = strlen(path);

	// A dry run's folder that is not made holds no page.
	if (folder < 0)
		return true;
	snprintf(page_path, sizeof page_path, "%s%s%s", path, length > 0 && path[length - 1] == '/' ? "" : "/",
		 page_name);
	page_found found = look_at_page(folder, page_path, page_mark);
	bool own = found != page_found::other;
	if (!own)
		tell_note(page_path, "not written by this tool; left as it is");
	if (own && !dry_run) {
		int error = list_folder_files(folder);
		if (error != 0)
			fail_run(path, error);
		page_other_files(folder);
		if (lost)
			fail_run(page_path, ENOMEM);
		write_page(path, found);
	}
	close_page_file();
	forget_folder_files();
	forget_page();
	return own;
}

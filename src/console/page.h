// The page of a folder of saves: a header for each image of the run and
// its saves as they are placed, then the folder's other save files, kept
// until the run's files are in place and then put together as one HTML
// document that stands alone: UTF-8, its style inline, no script, and
// every text from a card or a path escaped and shown as the terminal
// shows it.
#ifndef SORVIK_PAGE_H
#define SORVIK_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include "console/json_lines.h"
#include "console/save_view.h"

// The mark that tells the tool's own page from any other file.
inline constexpr char page_mark[] = "<meta name=\"generator\" content=\"sorvik\">";

// A save's picture: looked for in the folder by its name; put there by
// the run itself; or none, since another file holds its name.
enum class page_picture { looked_for, own, taken };

// A save's file in the folder, the extension its form gives a name
// (empty for none), which its picture's name takes the place of, and
// its picture.
struct page_file {
	const char *name;
	const char *extension;
	page_picture picture;
};

// Each false where the system has no room for one more entry. An
// image's header line: its path as given, its kind, its saves and free
// blocks; a path of null heads the folder's other files.
bool add_page_image(const listed_image &image);
bool add_page_save(const save_view &view, const page_file &file);

// The saves' files so far, for telling the folder's other files from
// them: entry i's, its name null for a header.
size_t page_entries();
page_file page_entry_file(size_t i);

// The picture of each save, by its file: a name in the folder, or null
// for a blank square.
using picture_finder = const char *(*)(const page_file &file);
// Where the page's bytes go, piece by piece.
using page_writer = void (*)(const char *bytes, size_t count);

// The page of the folder as given.
void put_page(const char *folder, picture_finder picture_of, page_writer write);
void forget_page();

#endif

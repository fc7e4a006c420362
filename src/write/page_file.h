// The folder's page, index.html: the one file the folder mode replaces,
// and only where it carries the tool's mark. The new page is made whole
// under a temporary name in the folder and renamed over the old one, or
// to a name where none is; a page that would hold the bytes it holds
// already is left as it is.
#ifndef SORVIK_PAGE_FILE_H
#define SORVIK_PAGE_FILE_H

#include <stddef.h>

inline constexpr char page_name[] = "index.html";

enum class page_found { none, own, other };

// Looks at the page in the folder open at folder, path naming it as the
// run does: whether one is there, and whether it carries mark near its
// start. A link, or a file other than a regular one, is another file. A
// failure to read it ends the run with "sorvik: PATH: REASON". The old
// page stays open to be compared.
page_found look_at_page(int folder, const char *path, const char *mark);

// The page's bytes, piece by piece, told against the old page's; after
// them, whether the old page holds exactly those bytes.
void compare_page(const char *bytes, size_t count);
bool page_unchanged();

// The new page: made, written piece by piece, and put in place over the
// old page, if the name still leads to the version looked at. A failure
// ends the run, no temporary name left.
void start_page_file();
void write_page_file(const char *bytes, size_t count);
void put_page_file();

void close_page_file();

#endif

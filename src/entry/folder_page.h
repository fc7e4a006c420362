// The folder's page (--index): the run's saves as the folder mode puts
// them in place, each image's under its header, then the folder's other
// save files, in name order, under one header of their own; the page is
// put in place once the run's files are.
#ifndef SORVIK_FOLDER_PAGE_H
#define SORVIK_FOLDER_PAGE_H

#include "console/page.h"
#include "console/save_view.h"

// The open image's header, and each of its saves once its file is in the
// folder, with the extension that its form gives a name, and its picture.
void page_the_image(const char *path);
void page_the_save(const save_view &view, const char *file, const char *extension, page_picture picture);

// Puts the page of the folder open at folder, shown as path, in place,
// or in a dry run only looks at the page there. Returns false when a
// page that is not the tool's is there, which is left as it is and said.
bool put_folder_page(int folder, const char *path, bool dry_run);

#endif

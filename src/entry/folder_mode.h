// The folder mode: -d DIR, every save written without a prompt.
#ifndef SORVIK_FOLDER_MODE_H
#define SORVIK_FOLDER_MODE_H

#include "entry/picture_files.h"
#include "forms/save_file.h"

struct folder_run {
	file_format format;
	bool per_image; // a folder of the image's own for each image's saves
	bool dry_run;   // every line said, nothing made
	picture_rule pictures;
	bool index;     // the folder's page put in place once its files are
};

// Writes every save of each image into the folder, or with per_image into
// a folder of the image's own inside it, with no prompt; returns the
// status: 0 when every save, and every picture asked for, was written or
// found unchanged, and the page asked for put in place. A dry run says
// the same and makes nothing.
int unpack_into_folder(const char *folder, char **images, int count, const folder_run &run);

#endif

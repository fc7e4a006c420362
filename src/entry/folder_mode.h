// The folder mode: -d DIR, every save written without a prompt.
#ifndef SORVIK_FOLDER_MODE_H
#define SORVIK_FOLDER_MODE_H

#include "entry/picture_files.h"
#include "forms/save_file.h"

// Writes every save of each image into the folder, or with per_image into
// a folder of the image's own inside it, with no prompt; returns the
// status: 0 when every save, and every picture asked for, was written or
// found unchanged. A dry run says the same and makes nothing.
int unpack_into_folder(const char *folder, char **images, int count, file_format format, bool per_image,
		       bool dry_run, const picture_rule &pictures);

#endif

// The folder mode's pictures: each save's icon beside its file, under
// the file's name with the picture's extension in place of the form's.
#ifndef SORVIK_PICTURE_FILES_H
#define SORVIK_PICTURE_FILES_H

#include "console/picture.h"
#include "forms/contents.h"
#include "forms/save_name.h"

struct picture_rule {
	picture_format format; // none: no pictures
	int scale;
};

enum class pictured { not_asked, written, unchanged, no_icon, taken, not_made };

struct picture_outcome {
	pictured how;
	char name[file_name_room]; // the picture's, in the folder
	const char *why;               // for not_made
};

// For the run, before its first save.
void start_pictures(const picture_rule &rule);

// The save's picture beside its file, named save_name (which ends in
// extension, the form's, or has none), under the folder's rules.
picture_outcome put_picture(const save_contents &contents, const char *save_name, const char *extension);

// The name of that picture, in file_name_room bytes.
void picture_file_name(const char *save_name, const char *extension, char *name);

#endif

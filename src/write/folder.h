// The folder that the folder mode writes into: every file made through
// the folder's own descriptor, none replaced, each whole when it appears.
#ifndef SORVIK_FOLDER_H
#define SORVIK_FOLDER_H

#include "forms/save_file.h"
#include "forms/save_name.h"

// Opens the folder, made when it is missing (one level, 0777 before the
// umask), and reads its names where it may be read; returns 0, or the
// system's reason why it cannot be used.
int open_folder(const char *path);
// The same for the folder name in the folder open at parent, never
// through a symbolic link; path is how the run names it.
int open_folder_in(int parent, const char *name, const char *path);
// A dry run from now on: no folder or file is made. A missing folder
// that the run could make is opened as none (-1), which has no names
// and holds no folder; a save takes its name as if its file were there.
// Where the system has no room for the names' table (folder_names.h) to
// grow, a name taken so is forgotten, and may be given again.
void plan_only();
void close_folder();
// The open folder, for the run's confinement to it; -1 for none.
int folder_descriptor();
// The open folder, handed over to the caller to close; none is open then.
int take_folder();

// A file in the folder as the run names it: the folder as given, then the
// file's name.
void path_in_folder(const char *name, char *path, size_t room);

enum class placed { written, unchanged, taken };

struct placement {
	placed how;
	char name[file_name_room];
};

// Puts the save's file into the folder under the first of its names that
// is free, up to the 9999th, unless one of the names before it holds
// exactly the save's bytes. A failure, or a name that cannot be looked
// at, ends the run with "sorvik: FILE: REASON", no file of the save left;
// only a temporary name that cannot be removed is left, and named, beside
// the whole file.
// In a dry run the placement is the one the run would make, no file
// written; a folder that the run may not write ends it as a write would.
placement place_save(const save_file &file, const char *stem, const char *extension);

// The same under the one name given, for a file that is found by its
// name alone: taken where the name holds another file, which is never
// replaced.
placement place_at(const save_file &file, const char *name);

#endif

// What a dry run can tell of the files and folders it does not make:
// whether the folder's permissions and its file system would let the run
// make them, asked of access(2) for the run's effective user.
#ifndef SORVIK_WRITABLE_H
#define SORVIK_WRITABLE_H

// 0 when a file could be made in the folder open at folder, else the
// reason why not.
int could_make_file(int folder);
// 0 when the folder missing at path, from the folder open at parent,
// could be made, else the reason that the run would give.
int could_make_folder(int parent, const char *path);

#endif

// The folder's files as its page lists them: read from its listing once
// the run's files are in place, in name order (byte by byte), in mapped
// room that grows with the folder.
#ifndef SORVIK_FOLDER_FILES_H
#define SORVIK_FOLDER_FILES_H

#include <stddef.h>

// Lists the folder open at folder (O_PATH will do): each name whose type
// the listing gives as a regular file or does not give. Returns 0, or the
// system's reason why it cannot be listed (ENOMEM where the system has no
// room for the names).
int list_folder_files(int folder);
void forget_folder_files();

size_t folder_file_count();
// The i-th name in name order.
const char *folder_file(size_t i);
bool folder_holds(const char *name);

// A name already on the page, which its listing of the folder's other
// files passes over; a name not held is not marked.
void mark_on_page(const char *name);
bool is_on_page(size_t i);

#endif

// The single-save file being written: opened, refused, finished or
// discarded here alone.
#ifndef SORVIK_OUTPUT_H
#define SORVIK_OUTPUT_H

#include <sys/stat.h>

struct file_identity {
	dev_t device;
	ino_t inode;
};

inline file_identity identity_of(const struct stat &status)
{
	return {status.st_dev, status.st_ino};
}

// The image's identity, taken from its open descriptor; a reply that
// leads to the same file is refused.
extern file_identity image_identity;
extern bool image_identified;

// Opens path as output_stream and empties it when it is a regular file.
// Returns false, leaving it untouched, when it is the image.
bool open_output(const char *path);
void close_output();
// After a failure: closes the output and removes it when it is the run's
// own unfinished file.
void discard_output();

#endif

// File name extensions, told apart in either case of the ASCII letters
// alone, so that no locale changes which file is which.
#ifndef SORVIK_EXTENSION_H
#define SORVIK_EXTENSION_H

// The name's last extension, after its last '.' (its leading dots begin
// none, so a hidden file's name is no extension); null when it has none.
const char *last_extension(const char *name);

// Whether the extension, in either case, is this one, given in lower
// case.
bool same_extension(const char *extension, const char *lower);

#endif

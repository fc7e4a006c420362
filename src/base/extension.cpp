// File name extensions, whatever the locale.
#include <string.h>

#include "base/extension.h"

const char *last_extension(const char *name)
{
	// For ".tar.gz" the search starts at "tar.gz" and finds "gz"; "name." gives an empty
	// extension, not null.
	const char *dot = strrchr(name + strspn(name, "."), '.');

	return dot != nullptr ? dot + 1 : nullptr;
}

bool same_extension(const char *extension, const char *lower)
{
	for (; *extension != '\0' && *lower != '\0'; extension++, lower++) {
		char c = *extension >= 'A' && *extension <= 'Z' ? static_cast<char>(*extension - 'A' + 'a') : *extension;
		if (c != *lower)
			return false;
	}
	// Equal only if both ended together: "jp" is not "jpg".
	return *extension == *lower;
}

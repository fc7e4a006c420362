// A save's entry in a listing.
#ifndef SORVIK_LISTING_H
#define SORVIK_LISTING_H

#include "console/save_view.h"

// Its fields, tab-separated, after the image's path when one is given;
// beside its icon on a terminal that shows them.
void show_listed(const save_view &save, const char *image);

#endif

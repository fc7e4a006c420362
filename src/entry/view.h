// A save as the console shows it, from the image the walk is on.
#ifndef SORVIK_ENTRY_VIEW_H
#define SORVIK_ENTRY_VIEW_H

#include "console/save_view.h"
#include "forms/contents.h"

// What the console shows of a save, from the card: its description from
// the image's header, its name field from the directory, and its title
// and icon from its first block when the image holds it. The icon is
// unpacked into picture.
save_view view_of(const save &s, const save_contents &contents, icon &picture);

// Why a deleted save that is not whole gets no file, in every mode that
// writes one; its number follows.
inline constexpr char not_whole[] =
	"Save %i was deleted and later saves took some of its blocks; it is not written.\n";

#endif

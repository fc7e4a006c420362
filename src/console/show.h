// What the run shows of a save before its prompt.
#ifndef SORVIK_SHOW_H
#define SORVIK_SHOW_H

#include "console/icon.h"
#include "console/save_view.h"

// At the start of a run, after the locale is set: how texts and icons
// are shown.
void start_show();
bool icons_in_use();
colour_depth icons_depth();

// The report: its number and size, its icon on a terminal that shows
// them, its description, title and name field.
void show_report(const save_view &save);

#endif

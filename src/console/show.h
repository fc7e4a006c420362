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

// --icons: automatic is start_show's own rule; always draws them wherever
// the locale's character set has their block characters, and outside
// one says once on standard error that it cannot.
enum class icon_rule { automatic, never, always };
void choose_icons(icon_rule rule);

// The report: its number and size, its icon on a terminal that shows
// them, its description, title and name field.
void show_report(const save_view &save);

#endif

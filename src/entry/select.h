// Which saves a run takes: -s, -x and --deleted.
#ifndef SORVIK_SELECT_H
#define SORVIK_SELECT_H

#include "console/save_view.h"

// At the start of a run: no selection, which takes every live save.
void start_selection();
// Deleted saves are taken too, after the live ones.
void take_deleted();
bool deleted_taken();
// Whether any -s text was given.
bool selection_given();
// Adds a text that selects the saves whose name field, title or
// description holds it, ignoring case (full-width letters too); false
// when most_texts are given already.
constexpr int most_texts = 32;
bool select_text(char *text);

// Adds a text that leaves out the saves that select_text would take with
// it; false when there is no room.
bool exclude_text(char *text);
// Whether a text given to exclude_text matches the save.
bool excluded(const save_view &save);

// Whether the save is taken: chosen by the selection and not left out.
// Each save taken is counted, and so is each deleted one passed over.
bool selected(const save_view &save);

// The deleted saves passed over since the last call.
int deleted_passed_over();

// After all images: a selection that took no save says so on standard
// error; returns false then.
bool selection_took_any();

#endif

// The card as a reader held it, kept whole in the run's folder before
// anything is written over it: reader-YYYYMMDD-HHMMSS.mcr in local time,
// or with -2, -3, ... where that is taken. No file is ever replaced.
#ifndef SORVIK_KEPT_CARD_H
#define SORVIK_KEPT_CARD_H

#include <stddef.h>

// The current folder, opened before the run confines itself to it; a
// failure ends the run.
int open_kept_folder();
void close_kept_folder();

// Writes the card and names it; returns its name. A failure ends the run
// with "sorvik: NAME: REASON", no file of it left.
const char *keep_card(const unsigned char *card, size_t length);

#endif

// The card mode: -c CARD and the images whose saves go into it.
#ifndef SORVIK_CARD_MODE_H
#define SORVIK_CARD_MODE_H

#include "entry/options.h"

// Writes the saves of every source into the card that the options name;
// returns the run's status.
int build_card(const options &o);

#endif

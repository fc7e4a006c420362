#ifndef SORVIK_CARD_MODE_H
#define SORVIK_CARD_MODE_H

// Writes the saves of every source into the card at card; returns the
// run's status.
int build_card(const char *card, char **sources, int count, bool fresh, bool replace);

#endif

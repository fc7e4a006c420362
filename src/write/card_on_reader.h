// A new card written onto the card in a reader: only the frames that
// differ, the saves' data first and block 0's frames last, each read back;
// the card as it was kept first, and on a failure or an interrupt part-way
// a line that says how to put it back.
#ifndef SORVIK_CARD_ON_READER_H
#define SORVIK_CARD_ON_READER_H

// The frames of card that differ from the reader's card as read, put in
// the order they are written; returns how many.
int plan_reader_frames(const unsigned char *card);

// Writes the planned frames onto the reader at port, the card as it was
// kept first when keep is set; returns the kept file's name, or null.
// Any failure ends the run, saying what was written.
const char *write_card_on_reader(const char *port, const unsigned char *card, bool keep);

#endif

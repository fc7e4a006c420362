// A card in a reader on a serial port, as an image: probed, read whole
// frame by frame with checks and retries, and checked for a card swapped
// during the read, before any mode sees a byte of it. The card mode then
// writes frames back through the same reader.
#ifndef SORVIK_READER_H
#define SORVIK_READER_H

#include "card/layout.h"
#include "card/reader_protocol.h"

constexpr int card_frames = static_cast<int>(card_length / frame_length);
constexpr int directory_frames = card_blocks + 1;

enum class reader_choice { automatic, arduino, dexdrive };

// The protocol to try and the margin past a reply's wire time.
void choose_reader(reader_choice choice, double timeout);

// For the card mode: the port stays open once the card is read, for
// writing, and a card that is not formatted is read all the same, for a
// run that writes a whole new card over it.
void keep_reader_open(bool unformatted_too);

// Reads the card at the port into card; a failure ends with "sorvik:
// PORT: REASON".
void read_reader_card(const char *path, unsigned char *card);
// The port put back and closed.
void close_reader();

// The card as it was read.
const unsigned char *reader_card();
// Whether the card was formatted when it was read.
bool reader_card_formatted();

// What one frame's reads or writes came to, after its tries.
struct frame_outcome {
	frame_fault fault;
	int tries;
};

// The directory frames read again and compared with the card as read;
// true when they are the same. A frame that cannot be read is said in
// fault.
bool reader_directory_unchanged(frame_outcome &outcome);
// A frame written and read back, tried again while they differ.
frame_outcome write_reader_frame(int frame, const unsigned char *data);
// A frame read, with its tries.
frame_outcome read_reader_frame(int frame, unsigned char *data);

// The reason for a fault, as messages give it.
const char *fault_text(frame_fault fault);
// "frame N: REASON after 3 tries", in a buffer of its own.
const char *frame_failure(int frame, frame_fault fault);

#endif

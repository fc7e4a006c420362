// What each reader's protocol does on the port that card/port opened:
// the table the reader's flow (card/reader) picks from.
#ifndef SORVIK_READER_PROTOCOL_H
#define SORVIK_READER_PROTOCOL_H

#include <stddef.h>

#include "card/layout.h"

// Why one try at a frame failed.
enum class frame_fault {
	none,
	no_reply,
	short_reply,
	bad_check,
	status_bad_check,
	bad_sector,
	no_card,
	write_failed,
	read_back_differs,
};

// A reader that answered the probe: its name in messages, its firmware's
// version as text, and the speed it runs at.
struct reader_found {
	const char *name;
	char version[8];
	bool foreign; // a reader for another console, which is refused
};

// The reader's state of the card between frames, where it tells one.
enum class card_state { present, no_card, new_card };

struct reader_protocol {
	// Whether the reader answers; sets the line to its speed. A reader of
	// another console ends the run from here.
	bool (*probe)(reader_found &found, double timeout);
	frame_fault (*read_frame)(int frame, unsigned char *data, double timeout);
	// One write, without the read-back.
	frame_fault (*write_frame)(int frame, const unsigned char *data, double timeout);
	// The card's state between frames, or null where the reader tells
	// none.
	card_state (*poll_card)(double timeout);
	// What is tried, for the message when nothing answers.
	const char *tried;
};

extern const reader_protocol arduino_protocol;
extern const reader_protocol dexdrive_protocol;

// The frame's number as the two bytes the readers send.
inline unsigned char frame_msb(int frame)
{
	return static_cast<unsigned char>(frame >> 8);
}
inline unsigned char frame_lsb(int frame)
{
	return static_cast<unsigned char>(frame & 0xff);
}

// The XOR of the bytes.
inline unsigned char xor_of(const unsigned char *bytes, size_t count, unsigned char start)
{
	for (size_t i = 0; i < count; i++)
		start ^= bytes[i];
	return start;
}

#endif

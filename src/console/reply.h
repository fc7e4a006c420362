// The user's replies, read from the controlling terminal.
#ifndef SORVIK_REPLY_H
#define SORVIK_REPLY_H

struct reply {
	const char *line; // without its line end
	bool fits;        // false when the line and its line end did not fit
};

// Shows the prompt on standard output and reads one line typed at the
// controlling terminal. Without one the run ends, with its reason; an
// error or end of input gives an empty line. A line that does not fit is dropped whole, and a line typed
// after it is left for the next read. The line stays until the next read.
reply read_reply(const char *prompt);

// Closes the terminal at the end of a run.
void end_replies();

#endif

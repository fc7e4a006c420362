// Reading the user's replies from the terminal.
#ifndef SORVIK_CONSOLE_H
#define SORVIK_CONSOLE_H

#include <stddef.h>

// Reads one line typed at the controlling terminal into line, which holds
// size bytes, its terminating zero included; the line end is removed. No
// terminal, an error or end of input gives an empty line. Returns false
// when the line and its line end did not fit; that line is dropped whole,
// and a line typed after it is left for the next read.
bool read_reply(char *line, size_t size);

#endif

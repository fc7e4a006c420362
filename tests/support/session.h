// Runs the real tool with a fresh pseudo-terminal as its controlling
// terminal, types the replies once each prompt shows, and collects what it
// wrote to standard output, standard error and the terminal.
#ifndef SORVIK_SESSION_H
#define SORVIK_SESSION_H

#include <functional>
#include <string>
#include <vector>

struct session {
	std::vector<std::string> args;     // after the program's name
	std::vector<std::string> replies;  // typed as they are: end each with "\n"
	std::string directory = ".";       // where the tool runs
	bool stdout_on_terminal = false;   // otherwise a pipe of its own
	bool raw_terminal = false;         // the terminal starts in raw mode
	std::string locale = "C";          // LC_ALL for the tool
	bool no_terminal = false;          // no controlling terminal at all
	long file_size_limit = -1;         // RLIMIT_FSIZE in bytes, if set
	bool stdin_pipe = false;           // standard input a pipe fed stdin_data
	std::string stdin_data;
	bool image_pipe = false;           // /dev/fd/3 a pipe fed image_data
	std::string image_data;
	std::string stdout_path;           // standard output opened on this file
	std::vector<int> ignored_signals;  // ignored when the tool starts
	std::vector<std::string> wrapper;  // e.g. valgrind and its options
	// Called right after reply number index (from 0) has been typed,
	// with the terminal's master side, to act while the tool goes on.
	std::function<void(size_t index, int master)> after_reply;
};

struct outcome {
	int status = -1;       // exit status, or 128 + signal number
	std::string out;       // standard output (the terminal's, if it is one)
	std::string err;       // standard error
	std::string terminal;  // everything the terminal showed
	bool timed_out = false;
	bool mode_restored = true; // the raw mode is back after the run
};

outcome run_session(const session &s);

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// strace around the tool, its own output discarded, with these options
// (each "-e inject=..." or "-P path" as two words).
std::vector<std::string> strace(std::vector<std::string> options);
bool have_strace();

// The banner as the tool prints it in code page 437.
std::string cp437_banner();

#endif

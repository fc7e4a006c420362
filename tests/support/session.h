// Runs the real tool with a fresh pseudo-terminal as its controlling
// terminal, types the replies once each prompt shows, and collects what it
// wrote to standard output, standard error and the terminal.
#ifndef SORVIK_SESSION_H
#define SORVIK_SESSION_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct session {
	std::vector<std::string> args;     // after the program's name
	std::vector<std::string> replies;  // typed as they are: end each with "\n"
	std::string directory = ".";       // where the tool runs
	bool stdout_on_terminal = false;   // otherwise a pipe of its own
	bool stderr_on_terminal = false;   // as well; what it writes is in terminal
	bool raw_terminal = false;         // the terminal starts in raw mode
	std::string locale = "C";          // LC_ALL for the tool
	// More of the tool's environment; TERM, NO_COLOR and COLORTERM are
	// unset unless given here.
	std::vector<std::pair<std::string, std::string>> environment;
	bool no_terminal = false;          // no controlling terminal at all
	long file_size_limit = -1;         // RLIMIT_FSIZE in bytes, if set
	bool stdin_pipe = false;           // standard input a pipe fed stdin_data
	std::string stdin_data;
	bool image_pipe = false;           // /dev/fd/3 a pipe fed image_data
	std::string image_data;
	std::string stdout_path;           // standard output opened on this file
	std::vector<int> ignored_signals;  // ignored when the tool starts
	std::vector<int> blocked_signals;  // blocked when the tool starts
	std::vector<int> closed_fds;       // of 0, 1 and 2, closed when it starts
	bool unprivileged = false;         // as a user that permission bits bind
	std::string typed_ahead;           // typed before the tool starts
	// The test stops reading standard output (1) or standard error (2)
	// once prompt number reader_gone_at (from 0) shows, so the tool
	// writes to a pipe whose reader has gone.
	int reader_gone = -1;
	size_t reader_gone_at = 0;
	std::vector<std::string> wrapper;  // e.g. valgrind and its options
	// Called once prompt number index (from 0) shows, and on a raw
	// terminal once the tool has put it in line mode, before reply index
	// is typed; with the terminal's master side.
	std::function<void(size_t index, int master)> at_prompt;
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

// The tool's own process in the session being run, under a wrapper such
// as strace too: for a callback that sends it a signal.
pid_t session_tool();

// The user that unprivileged runs as when the tests run as root.
constexpr uid_t unprivileged_user = 65534;

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// strace around the tool with these options (each "-e inject=..." or
// "-P path" as two words), its trace written to trace_file.
std::vector<std::string> strace(std::vector<std::string> options,
				const std::string &trace_file = "/dev/null");
bool have_strace();

// A run's system calls as "strace -y" shows them, each descriptor with
// its path: "writev(5</tmp/x/out.sav>, ...".
struct trace {
	std::vector<std::string> lines;

	// The first call of name whose line matches pattern (an ECMAScript
	// regular expression), after the first line that matches after, if
	// given; numbered as strace's when= counts, among the calls of name
	// from 1. 0 when no call matches.
	int number(const std::string &name, const std::string &pattern, const std::string &after = "") const;
	// Whether a line matches pattern, after the first line that
	// matches after, if given.
	bool shows(const std::string &pattern, const std::string &after = "") const;
};

trace read_trace(const std::string &path);

// Waits until the trace file shows a line that matches pattern, as
// trace::shows tells it, for some seconds at most; returns whether it
// came. strace writes a call's line as the call begins, before a delay
// that it injects there, with the arguments that the call is given.
bool wait_for_line(const std::string &path, const std::string &pattern, const std::string &after = "");

// A text as a regular expression that matches it literally.
std::string literally(const std::string &text);

// The start of a call's trace line on a descriptor of the file with this
// name, in any directory: "writev(5</tmp/x/out.sav>".
std::string on_file(const std::string &call, const std::string &file_name);

// The banner as the tool prints it in code page 437.
std::string cp437_banner();

#endif

// Replies come from the controlling terminal, never from standard input,
// so a redirected standard input cannot answer the prompts. The terminal
// is opened once per run.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "base/stdout.h"
#include "console/reply.h"

static const char terminal_path[] = "/dev/tty";

// A name of up to 79 bytes and its line end (80 bytes ended by Ctrl+D):
// 26 characters of a name in Japanese.
constexpr size_t reply_length = 80;
static char reply_line[reply_length + 1];

// Line mode with echo and the system's own Ctrl+C, with Enter ending the
// line, whatever mode the terminal was left in; that mode is put back
// afterwards, by an interrupt too.
static constexpr tcflag_t reply_local_mode = ICANON | ECHO | ECHOE | ISIG;
static constexpr tcflag_t reply_input_on = ICRNL;
static constexpr tcflag_t reply_input_off = IGNCR | INLCR;

// In line mode one read returns at most one line, and Linux holds at most
// 4095 characters of it and its line end: one read takes the whole line.
static constexpr size_t line_room = 4096;
static char typed[line_room];

static int terminal = -1;
static bool terminal_tried;
static struct termios saved_mode;
static struct termios reply_mode;
static const char *asked;
static size_t asked_length;

static void restore_mode()
{
	tcsetattr(terminal, TCSANOW, &saved_mode);
}

// After fg the shell has put back a mode of its own, and what the
// terminal showed may be gone: the prompt is shown there again.
static void resume_reply()
{
	tcsetattr(terminal, TCSANOW, &reply_mode);
	if (write(terminal, asked, asked_length) < 0)
		return;
}

static const undo_step terminal_step = {restore_mode, restore_mode, resume_reply};
// While the mode is put back, a stop must not set the reply mode again.
static const undo_step restoring_step = {restore_mode, restore_mode, nullptr};

static bool open_terminal()
{
	if (!terminal_tried)
		terminal = open(terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
	terminal_tried = true;
	return terminal >= 0;
}

static void make_reply_mode()
{
	reply_mode = saved_mode;
	reply_mode.c_lflag |= reply_local_mode;
	reply_mode.c_iflag |= reply_input_on;
	reply_mode.c_iflag &= ~reply_input_off;
}

// What was typed for a terminal that was not in line mode was meant for
// that mode, so it is discarded as the line mode is set, before the prompt
// shows, so that a reply typed at once is kept. A terminal that
// already is in reply mode is left as it is. Returns whether the mode is
// to be put back.
static bool set_reply_mode()
{
	if (reply_mode.c_lflag == saved_mode.c_lflag && reply_mode.c_iflag == saved_mode.c_iflag)
		return false;
	if (tcsetattr(terminal, saved_mode.c_lflag & ICANON ? TCSANOW : TCSAFLUSH, &reply_mode) != 0)
		terminal_failure("Error setting the terminal", errno);
	return true;
}

static void put_mode_back()
{
	arm(&restoring_step);
	int failed = tcsetattr(terminal, TCSANOW, &saved_mode);
	int error = errno;

	disarm();
	if (failed != 0)
		terminal_failure("Error restoring the terminal", error);
}

// A line fits when it and its line end, if it has one (Ctrl+D ends a
// line without one), fit in the reply. A reply never holds a line end.
static bool take_line()
{
	ssize_t count = read(terminal, typed, sizeof typed);

	if (count <= 0)
		return true;
	const char *end = static_cast<const char *>(memchr(typed, '\n', static_cast<size_t>(count)));
	size_t length = end != nullptr ? static_cast<size_t>(end - typed) : static_cast<size_t>(count);
	size_t taken = end != nullptr ? length + 1 : length;
	if (taken > reply_length)
		return false;
	memcpy(reply_line, typed, length);
	reply_line[length] = '\0';
	return true;
}

static void show_prompt(const char *prompt)
{
	put_text(prompt);
	flush_stdout();
}

reply read_reply(const char *prompt)
{
	reply_line[0] = '\0';
	if (!open_terminal())
		give_up("no terminal to ask for names; -l lists and -d DIR writes without asking");
	asked = prompt;
	asked_length = strlen(prompt);
	if (tcgetattr(terminal, &saved_mode) != 0) {
		show_prompt(prompt);
		return {reply_line, take_line()};
	}
	// Armed whether or not the mode changes, so that a stop shows the
	// prompt again.
	make_reply_mode();
	arm(&terminal_step);
	bool changed = set_reply_mode();
	show_prompt(prompt);
	bool fits = take_line();
	if (changed)
		put_mode_back();
	else
		disarm();
	return {reply_line, fits};
}

void end_replies()
{
	if (terminal >= 0)
		close(terminal);
	terminal = -1;
	terminal_tried = false;
}

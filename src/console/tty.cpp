// Replies come from the controlling terminal, never from standard input,
// so a redirected standard input cannot answer the prompts.
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "run/interrupt.h"

static const char terminal_path[] = "/dev/tty";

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
static struct termios saved_mode;

static void restore_mode()
{
	tcsetattr(terminal, TCSANOW, &saved_mode);
}

static void set_reply_mode()
{
	struct termios reply = saved_mode;

	reply.c_lflag |= reply_local_mode;
	reply.c_iflag |= reply_input_on;
	reply.c_iflag &= ~reply_input_off;
	tcsetattr(terminal, TCSANOW, &reply);
}

// A line fits when it and its line end, if it has one (Ctrl+D ends a
// line without one), fit in size - 1 bytes.
static bool take_line(char *line, size_t size)
{
	ssize_t count = read(terminal, typed, sizeof typed);

	if (count <= 0)
		return true;
	if (static_cast<size_t>(count) > size - 1)
		return false;
	if (typed[count - 1] == '\n')
		count--;
	memcpy(line, typed, static_cast<size_t>(count));
	line[count] = '\0';
	return true;
}

bool read_reply(char *line, size_t size)
{
	bool have_mode, fits;

	line[0] = '\0';
	terminal = open(terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (terminal < 0)
		return true;
	have_mode = tcgetattr(terminal, &saved_mode) == 0;
	if (have_mode) {
		catch_interrupts(restore_mode);
		set_reply_mode();
	}
	fits = take_line(line, size);
	if (have_mode) {
		restore_mode();
		release_interrupts();
	}
	close(terminal);
	terminal = -1;
	return fits;
}

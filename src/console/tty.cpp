// Replies come from the controlling terminal, never from standard input,
// so a redirected standard input cannot answer the prompts.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"

static const char terminal_path[] = "/dev/tty";

// Line mode with echo and the system's own Ctrl+C, with Enter ending the
// line, whatever mode the terminal was left in; that mode is put back
// afterwards.
static constexpr tcflag_t reply_local_mode = ICANON | ECHO | ECHOE | ISIG;
static constexpr tcflag_t reply_input_on = ICRNL;
static constexpr tcflag_t reply_input_off = IGNCR | INLCR;

static constexpr size_t drop_chunk = 256;

static bool ends_line(const char *bytes, ssize_t count)
{
	return count > 0 && bytes[count - 1] == '\n';
}

// In line mode a read delivers at most the rest of one line, and what is
// typed is there to read only once its line is ended.
static bool line_goes_on(int tty)
{
	int waiting;

	return ioctl(tty, FIONREAD, &waiting) == 0 && waiting > 0;
}

static void drop_rest_of_line(int tty)
{
	char rest[drop_chunk];
	ssize_t count;

	do
		count = read(tty, rest, sizeof rest);
	while (count == static_cast<ssize_t>(sizeof rest) &&
	       !ends_line(rest, count) && line_goes_on(tty));
}

// A line ended by Ctrl+D instead of a line feed fits when its characters
// alone do.
static bool take_line(int tty, char *line, size_t size)
{
	ssize_t count = read(tty, line, size - 1);

	if (count <= 0)
		return true;
	if (ends_line(line, count))
		count--;
	else if (static_cast<size_t>(count) == size - 1 && line_goes_on(tty)) {
		drop_rest_of_line(tty);
		return false;
	}
	line[count] = '\0';
	return true;
}

bool read_reply(char *line, size_t size)
{
	struct termios saved, reply;
	int tty;
	bool have_mode, fits;

	line[0] = '\0';
	tty = open(terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0)
		return true;
	have_mode = tcgetattr(tty, &saved) == 0;
	if (have_mode) {
		reply = saved;
		reply.c_lflag |= reply_local_mode;
		reply.c_iflag |= reply_input_on;
		reply.c_iflag &= ~reply_input_off;
		tcsetattr(tty, TCSANOW, &reply);
	}
	fits = take_line(tty, line, size);
	if (have_mode)
		tcsetattr(tty, TCSANOW, &saved);
	close(tty);
	return fits;
}

// Replies come from the controlling terminal, never from standard input,
// so a redirected standard input cannot answer the prompts.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"

static const char terminal_path[] = "/dev/tty";

// Line mode with echo and the system's own Ctrl+C, whatever the terminal
// was left in; the previous mode is put back afterwards.
static constexpr tcflag_t reply_mode = ICANON | ECHO | ECHOE | ISIG;

static bool ends_line(const char *bytes, ssize_t count)
{
	return count > 0 && bytes[count - 1] == '\n';
}

static void drop_rest_of_line(int tty)
{
	char rest[256];
	ssize_t count;

	do
		count = read(tty, rest, sizeof rest);
	while (count > 0 && !ends_line(rest, count));
}

// In line mode one read delivers at most one line.
static bool take_line(int tty, char *line, size_t size)
{
	ssize_t count = read(tty, line, size - 1);

	if (count <= 0)
		return true;
	if (!ends_line(line, count) && static_cast<size_t>(count) == size - 1) {
		drop_rest_of_line(tty);
		return false;
	}
	if (ends_line(line, count))
		count--;
	if (count > 0 && line[count - 1] == '\r')
		count--;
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
		reply.c_lflag |= reply_mode;
		tcsetattr(tty, TCSANOW, &reply);
	}
	fits = take_line(tty, line, size);
	if (have_mode)
		tcsetattr(tty, TCSANOW, &saved);
	close(tty);
	return fits;
}

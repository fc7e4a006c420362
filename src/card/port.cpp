// The reader's port. A device is told to be a terminal before the run is
// confined, through a descriptor that is held until the port is opened
// for good, so that the board's reset line is raised once. The run's own
// terminal is refused by its device number before anything is set or
// sent. The descriptor stays non-blocking: every read and write waits in
// poll, so that a line stuck by flow control cannot hold the run.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "card/port.h"

struct noted {
	const char *path;
	int fd; // held from the look until the port is opened
};

constexpr int most_ports = 16;
constexpr double quiet_seconds = 0.05;
constexpr double bits_a_byte = 10;

static noted ports[most_ports];
static int port_count;

static int port_fd = -1;
static const char *port_path;
static struct termios saved;
static volatile sig_atomic_t modes_saved;
// Whether this run made the port exclusive, and so must make it shared
// again; a port exclusive before is another program's.
static volatile sig_atomic_t made_exclusive;
static struct termios modes;
static unsigned speed;
static const undo_step *outer_step;

int note_port(const char *path)
{
	struct stat status;

	if (is_port(path) || stat(path, &status) != 0 || !S_ISCHR(status.st_mode))
		return -1;
	int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return -1;
	bool terminal = isatty(fd);
	if (!terminal || port_count == most_ports) {
		close(fd);
		return terminal ? too_many_ports : -1;
	}
	ports[port_count++] = {path, fd};
	return fd;
}

static noted *noted_port(const char *path)
{
	for (int i = 0; i < port_count; i++)
		if (strcmp(ports[i].path, path) == 0)
			return &ports[i];
	return nullptr;
}

bool is_port(const char *path)
{
	return noted_port(path) != nullptr;
}

// The controlling terminal as /proc tells it: the seventh field of
// /proc/self/stat, counted after the command's name, which may hold
// spaces and parentheses of its own.
static bool controlling_terminal(dev_t &device)
{
	char text[1024];
	int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return false;
	ssize_t n = read(fd, text, sizeof text - 1);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = '\0';
	const char *after = strrchr(text, ')');
	unsigned long number;
	if (after == nullptr || sscanf(after + 1, " %*c %*d %*d %*d %lu", &number) != 1)
		return false;
	device = makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
	return true;
}

// The run's own terminal by any name: standard input, output or error,
// the controlling terminal, or /dev/tty, /dev/console and /dev/tty0,
// which stand for another terminal and show only their own numbers.
static bool own_terminal(int fd, dev_t device)
{
	const dev_t standing_in[] = {makedev(5, 0), makedev(5, 1), makedev(4, 0)};
	struct stat status;
	dev_t controlling;

	for (dev_t d : standing_in)
		if (device == d)
			return true;
	for (int standard = 0; standard <= 2; standard++)
		if (fstat(standard, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device)
			return true;
	if (controlling_terminal(controlling))
		return controlling != 0 && controlling == device;
	pid_t session;
	return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

static void restore_modes()
{
	if (modes_saved)
		tcsetattr(port_fd, TCSANOW, &saved);
	if (made_exclusive)
		ioctl(port_fd, TIOCNXCL);
}

static void undo_port()
{
	restore_modes();
	if (outer_step != nullptr)
		outer_step->undo();
}

static const undo_step port_step = {undo_port, nullptr, nullptr};

[[noreturn]] static void refuse(const char *why)
{
	close_port();
	fail_with_note(port_path, why);
}

static void claim(int error)
{
	if (error == EBUSY || error == EWOULDBLOCK)
		refuse("in use by another program");
	refuse(strerror(error));
}

void open_port(const char *path)
{
	noted *n = noted_port(path);
	struct stat status;

	port_path = path;
	// A port read before in this run was let go; reading it is allowed.
	if (n->fd < 0)
		n->fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (n->fd < 0 || fstat(n->fd, &status) != 0)
		refuse(strerror(errno));
	if (own_terminal(n->fd, status.st_rdev))
		refuse("the terminal itself, not a card reader");
	// No wait for carrier on a real UART; CLOCAL below lets it go.
	port_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (port_fd < 0)
		claim(errno);
	int exclusive = 0;
	if (ioctl(port_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
		claim(EBUSY);
	if (ioctl(port_fd, TIOCEXCL) == 0)
		made_exclusive = true;
	else if (errno != ENOTTY)
		claim(errno);
	if (flock(port_fd, LOCK_EX | LOCK_NB) != 0)
		claim(errno);
	if (tcgetattr(port_fd, &saved) != 0)
		claim(errno);
	outer_step = armed_step();
	modes_saved = true;
	arm(&port_step);
	modes = saved;
	cfmakeraw(&modes);
	modes.c_cflag |= CLOCAL | CREAD;
	modes.c_cflag &= ~(CSTOPB | PARENB);
	modes.c_cc[VMIN] = 0;
	modes.c_cc[VTIME] = 0;
	close(n->fd);
	n->fd = -1;
}

void close_port()
{
	if (port_fd >= 0) {
		restore_modes();
		close(port_fd);
		// The outer step was put aside only once the modes were saved.
		if (modes_saved)
			arm(outer_step);
	}
	modes_saved = false;
	made_exclusive = false;
	port_fd = -1;
	outer_step = nullptr;
}

static speed_t speed_constant(unsigned baud)
{
	return baud == 115200 ? B115200 : B38400;
}

void set_port_speed(unsigned baud, bool flow_control)
{
	cfsetispeed(&modes, speed_constant(baud));
	cfsetospeed(&modes, speed_constant(baud));
	if (flow_control)
		modes.c_cflag |= CRTSCTS;
	else
		modes.c_cflag &= ~CRTSCTS;
	if (tcsetattr(port_fd, TCSANOW, &modes) != 0)
		refuse(strerror(errno));
	speed = baud;
}

unsigned port_speed()
{
	return speed;
}

void raise_dtr()
{
	int lines = TIOCM_DTR;

	if (ioctl(port_fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
		refuse(strerror(errno));
}

double monotonic_seconds()
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void pause_seconds(double seconds)
{
	double until = monotonic_seconds() + seconds;

	for (double left = seconds; left > 0; left = until - monotonic_seconds())
		poll(nullptr, 0, static_cast<int>(left * 1000) + 1);
}

double wire_seconds(size_t count)
{
	return static_cast<double>(count) * bits_a_byte / static_cast<double>(speed);
}

// Waits for the port to be ready until the deadline; a signal kept for
// later only shortens one wait.
static bool wait_for(short events, double deadline)
{
	struct pollfd p = {port_fd, events, 0};

	for (;;) {
		double left = deadline - monotonic_seconds();
		if (left <= 0)
			return false;
		int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
		if (n > 0)
			return (p.revents & events) != 0;
		if (n < 0 && errno != EINTR)
			return false;
	}
}

bool port_send(const unsigned char *bytes, size_t length, double seconds)
{
	double deadline = monotonic_seconds() + seconds;
	size_t sent = 0;

	while (sent < length) {
		ssize_t n = write(port_fd, bytes + sent, length - sent);
		if (n > 0) {
			sent += static_cast<size_t>(n);
			continue;
		}
		if (n < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		if (!wait_for(POLLOUT, deadline))
			return false;
	}
	return true;
}

size_t port_receive(unsigned char *into, size_t length, double seconds)
{
	double deadline = monotonic_seconds() + seconds;
	size_t got = 0;

	while (got < length) {
		ssize_t n = read(port_fd, into + got, length - got);
		if (n > 0) {
			got += static_cast<size_t>(n);
			continue;
		}
		if (n < 0 && errno != EAGAIN && errno != EINTR)
			break;
		if (!wait_for(POLLIN, deadline))
			break;
	}
	return got;
}

void port_drain()
{
	unsigned char dropped[256];

	while (port_receive(dropped, sizeof dropped, quiet_seconds) > 0)
		;
}

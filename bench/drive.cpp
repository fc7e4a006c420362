// Runs one command under the benchmark's conditions and says how it ended
// and, with -p, its peak memory:
//
//   drive [-p] [-C DIR] [-o OUT] [-e ERR] [-r REPLY]... -- COMMAND [ARG]...
//
// The command runs in DIR, in a session of its own whose controlling
// terminal is a pseudo-terminal of the driver's, which is its standard
// input too. The replies are typed there before it starts, each ended by
// Enter: in line mode each read of the terminal takes one line, so each
// line answers the next prompt. Its standard output is a pipe, copied to
// OUT; its standard error goes to ERR. Its environment holds PATH and
// LC_ALL=C alone, every signal at its default action and none blocked, as
// a shell starts a command.
//
// Prints "status S peak_kib K": S the exit status (128 + the signal for
// one that ended it), K the peak resident memory of the program the
// command runs (VmHWM), read as it exits, or "-" without -p. The exit's
// rusage would not do: its maxrss also counts the pages of the driver
// that the child held between fork and exec, as much as a small program
// uses itself.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Long enough for a run under valgrind; a command still waiting for a
// reply that was never typed is ended then.
constexpr int time_limit_s = 300;
constexpr int exit_event = SIGTRAP | (PTRACE_EVENT_EXIT << 8);

struct options {
	bool peak = false;
	const char *directory = ".";
	const char *out = "/dev/null";
	const char *err = "/dev/null";
	std::string typed;
	char **command = nullptr;
};

[[noreturn]] void usage()
{
	fprintf(stderr, "usage: drive [-p] [-C DIR] [-o OUT] [-e ERR] [-r REPLY]... -- COMMAND [ARG]...\n");
	exit(2);
}

[[noreturn]] void die(const char *what)
{
	fprintf(stderr, "drive: %s: %s\n", what, strerror(errno));
	exit(2);
}

options parse(int argc, char **argv)
{
	options o;
	int i = 1;
	if (i < argc && strcmp(argv[i], "-p") == 0)
		o.peak = true, i++;
	for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
		const char *flag = argv[i], *value = argv[i + 1];
		if (strcmp(flag, "-C") == 0)
			o.directory = value;
		else if (strcmp(flag, "-o") == 0)
			o.out = value;
		else if (strcmp(flag, "-e") == 0)
			o.err = value;
		else if (strcmp(flag, "-r") == 0)
			o.typed.append(value).push_back('\n');
		else
			usage();
	}
	if (i + 1 >= argc || strcmp(argv[i], "--") != 0)
		usage();
	o.command = argv + i + 1;
	return o;
}

// The slave side stays open in the driver as well, so what is typed ahead
// waits in the terminal whatever the command opens and closes.
void open_terminal(int &master, int &slave)
{
	master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
		die("pseudo-terminal");
	slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (slave < 0)
		die("pseudo-terminal's slave");
}

void type(int master, const std::string &text)
{
	for (size_t done = 0; done < text.size();) {
		ssize_t n = write(master, text.data() + done, text.size() - done);
		if (n < 0)
			die("typing the replies");
		done += static_cast<size_t>(n);
	}
}

[[noreturn]] void start_command(const options &o, int slave, int out)
{
	int err = open(o.err, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || err < 0)
		_exit(126);
	if (dup2(slave, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(o.directory) != 0)
		_exit(126);
	close_range(3, ~0U, 0);
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	const char *path = getenv("PATH");
	std::string kept = path != nullptr ? path : "/usr/bin:/bin";
	clearenv();
	setenv("PATH", kept.c_str(), 1);
	setenv("LC_ALL", "C", 1);
	// Stops at the exec, where the driver asks to see the exit too.
	if (o.peak && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
		_exit(126);
	execvp(o.command[0], o.command);
	_exit(127);
}

long peak_of(pid_t pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/status";
	FILE *f = fopen(path.c_str(), "r");
	char line[256];
	long kib = -1;
	while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	if (f != nullptr)
		fclose(f);
	return kib;
}

struct child {
	pid_t pid;
	bool started = false;
	bool ended = false;
	int status = -1;
	long peak = -1;
};

// Takes each change of the child: the stop at its exec, where the driver
// asks for the stop at its exit; that stop, where its peak is read while
// it still has its memory; any signal, passed on; and its end.
void reap(child &c)
{
	int st;
	while (!c.ended && waitpid(c.pid, &st, WNOHANG) == c.pid) {
		if (WIFEXITED(st) || WIFSIGNALED(st)) {
			c.ended = true;
			c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
			return;
		}
		int pass = 0;
		if (st >> 8 == exit_event)
			c.peak = peak_of(c.pid);
		else if (!c.started && WSTOPSIG(st) == SIGTRAP)
			c.started = ptrace(PTRACE_SETOPTIONS, c.pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) == 0;
		else
			pass = WSTOPSIG(st);
		ptrace(PTRACE_CONT, c.pid, nullptr, pass);
	}
}

// Copies the command's standard output to the file until every holder of
// the pipe has closed it and the child has ended, and throws away the
// terminal's echo of the replies meanwhile. False when the time ran out.
bool collect(child &c, int pipe_end, int master, int file, int changes)
{
	time_t deadline = time(nullptr) + time_limit_s;
	char buf[65536];
	pollfd ends[3] = {{pipe_end, POLLIN, 0}, {master, POLLIN, 0}, {changes, POLLIN, 0}};
	while (time(nullptr) < deadline) {
		if (poll(ends, 3, 1000) < 0) {
			if (errno == EINTR)
				continue;
			die("poll");
		}
		if (ends[1].revents & POLLIN)
			(void)!read(master, buf, sizeof buf);
		if (ends[2].revents & POLLIN) {
			signalfd_siginfo info;
			(void)!read(changes, &info, sizeof info);
		}
		reap(c); // also when a change came before the poll
		if (ends[0].fd >= 0 && ends[0].revents != 0) {
			ssize_t n = read(pipe_end, buf, sizeof buf);
			if (n == 0)
				ends[0].fd = -1;
			else if (n > 0 && write(file, buf, static_cast<size_t>(n)) != n)
				die("copying standard output");
		}
		if (ends[0].fd < 0 && c.ended)
			return true;
	}
	return false;
}

// Changes of the child come as a readable descriptor, so one poll waits
// for them and for its output.
int watch_children()
{
	sigset_t child_changes;
	sigemptyset(&child_changes);
	sigaddset(&child_changes, SIGCHLD);
	if (sigprocmask(SIG_BLOCK, &child_changes, nullptr) != 0)
		die("sigprocmask");
	int fd = signalfd(-1, &child_changes, SFD_CLOEXEC | SFD_NONBLOCK);
	if (fd < 0)
		die("signalfd");
	return fd;
}

} // namespace

int main(int argc, char **argv)
{
	options o = parse(argc, argv);
	int master, slave, out[2];
	open_terminal(master, slave);
	type(master, o.typed);
	if (pipe2(out, O_CLOEXEC) != 0)
		die("pipe");
	int file = open(o.out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (file < 0)
		die(o.out);
	int changes = watch_children();

	child c{fork()};
	if (c.pid < 0)
		die("fork");
	if (c.pid == 0)
		start_command(o, slave, out[1]);
	close(out[1]);
	bool finished = collect(c, out[0], master, file, changes);
	if (!finished) {
		fprintf(stderr, "drive: %s still running after %d s; ended\n", o.command[0], time_limit_s);
		kill(c.pid, SIGKILL);
		return 2;
	}
	if (o.peak)
		printf("status %d peak_kib %ld\n", c.status, c.peak);
	else
		printf("status %d peak_kib -\n", c.status);
	return 0;
}

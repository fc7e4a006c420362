#include "session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#ifndef SORVIK_BINARY
#error "SORVIK_BINARY must name the tool under test"
#endif

namespace {

constexpr char prompt_end[] = ", or CTRL+C to quit: ";
constexpr int time_limit_ms = 20000;
constexpr int event_limit_ms = 10000; // a staged race's event comes well before
constexpr int poll_ms = 5;

pid_t running = -1; // the process the session started

long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

size_t count_of(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

void make_pipe(int fds[2])
{
	if (pipe(fds) != 0)
		std::abort();
}

// Wherever the tree lies (under a root user's home of mode 0700), the
// user that unprivileged runs become can run the tool: a copy of it in a
// scratch folder of its own, made once, removed at the end.
std::string scratch_binary_folder;

void remove_scratch_binary()
{
	std::filesystem::remove_all(scratch_binary_folder);
}

const std::string &reachable_binary()
{
	static std::string copy;
	if (!copy.empty())
		return copy;
	char folder[] = "/tmp/sorvik-binary-XXXXXX";
	if (mkdtemp(folder) == nullptr || chmod(folder, 0755) != 0)
		std::abort();
	scratch_binary_folder = folder;
	std::atexit(remove_scratch_binary);
	copy = scratch_binary_folder + "/sorvik";
	std::filesystem::copy_file(SORVIK_BINARY, copy);
	if (chmod(copy.c_str(), 0755) != 0)
		std::abort();
	return copy;
}

bool drops_privilege(const session &s)
{
	return s.unprivileged && geteuid() == 0;
}

// What the child runs, all made before the fork: the child of a test
// whose other threads may hold the allocator's lock at the fork (a thread
// that waits for a trace line) must not allocate, or it may wait for ever.
struct command_line {
	std::vector<std::string> words, environment;
	std::vector<char *> argv, envp;
};

bool set_by_session(const session &s, const std::string &name)
{
	for (const char *own : {"LC_ALL", "TERM", "NO_COLOR", "COLORTERM"})
		if (name == own)
			return true;
	for (const auto &e : s.environment)
		if (e.first == name)
			return true;
	return false;
}

// The tool's words after the wrapper's, and the test's environment with
// the session's locale; what decides the icons comes from the session
// alone.
void prepare(command_line &c, const session &s, const std::string &binary)
{
	c.words = s.wrapper;
	c.words.push_back(binary);
	c.words.insert(c.words.end(), s.args.begin(), s.args.end());
	for (char **e = environ; *e != nullptr; e++) {
		std::string entry = *e;
		if (!set_by_session(s, entry.substr(0, entry.find('='))))
			c.environment.push_back(entry);
	}
	c.environment.push_back("LC_ALL=" + s.locale);
	for (const auto &[name, value] : s.environment)
		c.environment.push_back(name + "=" + value);
	for (std::string &w : c.words)
		c.argv.push_back(w.data());
	c.argv.push_back(nullptr);
	for (std::string &e : c.environment)
		c.envp.push_back(e.data());
	c.envp.push_back(nullptr);
}

[[noreturn]] void exec_tool(const session &s, const command_line &c)
{
	if (chdir(s.directory.c_str()) != 0)
		_exit(126);
	if (s.file_size_limit >= 0) {
		rlimit limit = {static_cast<rlim_t>(s.file_size_limit), static_cast<rlim_t>(s.file_size_limit)};
		setrlimit(RLIMIT_FSIZE, &limit);
	}
	rlimit no_core = {0, 0}; // a quit leaves no core file among the saves
	setrlimit(RLIMIT_CORE, &no_core);
	// The same calls in every run, so that a call found in one run's
	// trace is the one a second run's fault injection hits: a sanitizer
	// reads its own memory map at start-up with one read or two, as the
	// map's length falls with the addresses chosen.
	personality(ADDR_NO_RANDOMIZE);
	// As a shell starts a command: the default action for every signal
	// (a test runner may have left some ignored) and none blocked.
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	for (int sig : s.ignored_signals)
		signal(sig, SIG_IGN);
	sigset_t mask;
	sigemptyset(&mask);
	for (int sig : s.blocked_signals)
		sigaddset(&mask, sig);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	// Root passes every permission check; the user it becomes here
	// does not.
	if (drops_privilege(s) &&
	    (setgroups(0, nullptr) != 0 || setgid(unprivileged_user) != 0 || setuid(unprivileged_user) != 0))
		_exit(126);
	execvpe(c.argv[0], c.argv.data(), c.envp.data());
	_exit(127);
}

// Reads all that is there without blocking; -1 once fd is at its end
// (then closed), else 0.
int drain(int &fd, std::string &into)
{
	char buf[4096];
	ssize_t n;

	while (fd >= 0 && (n = read(fd, buf, sizeof buf)) != 0) {
		if (n < 0)
			return errno == EAGAIN || errno == EINTR ? 0 : -1;
		into.append(buf, static_cast<size_t>(n));
	}
	return -1;
}

// Writes all of data to a non-blocking fd, waiting for room until the
// deadline; a reader that is gone ends it too.
void write_all(int fd, const std::string &data, long deadline)
{
	size_t done = 0;
	while (done < data.size() && now_ms() < deadline) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n > 0) {
			done += static_cast<size_t>(n);
		} else if (n < 0 && errno == EAGAIN) {
			pollfd room = {fd, POLLOUT, 0};
			poll(&room, 1, 50);
		} else {
			return;
		}
	}
}

// From a raw start, what is typed before the tool has put the terminal in
// line mode would not be edited or echoed.
bool in_line_mode(int terminal)
{
	termios mode{};
	return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON);
}

bool has_exited(pid_t pid)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
	       info.si_pid == pid;
}

// In the child: a session of its own whose controlling terminal is the
// pseudo-terminal (none at all for no_terminal), its standard streams,
// the image pipe as descriptor 3, and no other descriptor of the test's.
void set_up_child(const session &s, int terminal, int out, int err, int in, int image)
{
	setsid();
	if (s.no_terminal) {
		terminal = open("/dev/null", O_RDWR);
	} else {
		ioctl(terminal, TIOCSCTTY, 0);
		dup2(terminal, 1);
	}
	dup2(terminal, 0);
	if (!s.stdout_on_terminal || s.no_terminal)
		dup2(out, 1);
	if (!s.stdout_path.empty()) {
		int file = open(s.stdout_path.c_str(), O_WRONLY);
		if (file < 0 || dup2(file, 1) < 0)
			_exit(126);
	}
	dup2(s.stderr_on_terminal && !s.no_terminal ? terminal : err, 2);
	if (in >= 0)
		dup2(in, 0);
	if (image >= 0)
		dup2(image, 3);
	close_range(image >= 0 ? 4 : 3, ~0U, 0);
	for (int fd : s.closed_fds)
		close(fd);
}

// Once the prompt shows, the reader of a stream may go, the test may act,
// and the reply is typed.
void answer(const session &s, size_t index, int master, int &out_fd, int &err_fd, long deadline)
{
	if (s.reader_gone >= 0 && s.reader_gone_at == index) {
		int &fd = s.reader_gone == 1 ? out_fd : err_fd;
		close(fd);
		fd = -1;
	}
	if (s.at_prompt)
		s.at_prompt(index, master);
	if (index >= s.replies.size())
		return;
	write_all(master, s.replies[index], deadline);
	if (s.after_reply)
		s.after_reply(index, master);
}

// What is written to the master reaches the terminal's input queue a
// moment later; typed ahead, it must be there before the tool starts.
// In line mode only whole lines count as queued.
void wait_until_queued(int terminal, const std::string &typed)
{
	termios mode{};
	tcgetattr(terminal, &mode);
	size_t expected = typed.size();
	if (mode.c_lflag & ICANON)
		expected = typed.rfind('\n') == std::string::npos ? 0 : typed.rfind('\n') + 1;
	for (long deadline = now_ms() + time_limit_ms; now_ms() < deadline;) {
		int queued = 0;
		if (ioctl(terminal, FIONREAD, &queued) != 0 || static_cast<size_t>(queued) >= expected)
			return;
		usleep(1000);
	}
}

} // namespace

outcome run_session(const session &s)
{
	signal(SIGPIPE, SIG_IGN);
	int out[2], err[2], in[2] = {-1, -1}, image[2] = {-1, -1};
	make_pipe(out);
	make_pipe(err);
	if (s.stdin_pipe)
		make_pipe(in);
	if (s.image_pipe)
		make_pipe(image);

	// The test holds the terminal's slave side open as well, so the
	// terminal stays up whichever descriptors the tool has.
	int master = -1, slave = -1;
	if (!s.no_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		std::abort();
	termios mode_before{};
	if (s.raw_terminal) {
		tcgetattr(slave, &mode_before);
		cfmakeraw(&mode_before);
		tcsetattr(slave, TCSANOW, &mode_before);
	}
	if (!s.typed_ahead.empty() &&
	    write(master, s.typed_ahead.data(), s.typed_ahead.size()) != static_cast<ssize_t>(s.typed_ahead.size()))
		std::abort();
	wait_until_queued(slave, s.typed_ahead);
	command_line command;
	prepare(command, s, drops_privilege(s) ? reachable_binary() : SORVIK_BINARY);
	pid_t pid = fork();
	if (pid < 0)
		std::abort();
	if (pid == 0) {
		set_up_child(s, slave, out[1], err[1], in[0], image[0]);
		exec_tool(s, command);
	}
	running = pid;
	close(out[1]);
	close(err[1]);
	long deadline = now_ms() + time_limit_ms;
	for (auto [fds, data] : {std::pair{in, &s.stdin_data}, {image, &s.image_data}})
		if (fds[1] >= 0) {
			close(fds[0]);
			fcntl(fds[1], F_SETFL, O_NONBLOCK);
			write_all(fds[1], *data, deadline);
			close(fds[1]);
		}

	outcome o;
	std::string *prompts = s.stdout_on_terminal ? &o.terminal : &o.out;
	size_t asked = 0; // prompts answered
	int out_fd = out[0], err_fd = err[0];
	for (int fd : {out_fd, err_fd, master})
		if (fd >= 0)
			fcntl(fd, F_SETFL, O_NONBLOCK);
	for (;;) {
		pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {master, POLLIN, 0}};
		poll(fds, 3, 50);
		// Once the tool is gone, what it wrote is all in the buffers.
		bool gone = has_exited(pid);
		for (auto [fd, into] : {std::pair{&out_fd, &o.out}, {&err_fd, &o.err}, {&master, &o.terminal}})
			if (drain(*fd, *into) < 0 && *fd >= 0) {
				close(*fd);
				*fd = -1;
			}
		if (gone)
			break;
		if (count_of(*prompts, prompt_end) > asked && (!s.raw_terminal || in_line_mode(slave)))
			answer(s, asked++, master, out_fd, err_fd, deadline);
		if (now_ms() > deadline) {
			o.timed_out = true;
			kill(pid, SIGKILL);
		}
	}
	int status = 0;
	waitpid(pid, &status, 0);
	running = -1;
	if (slave >= 0) {
		termios after{};
		tcgetattr(slave, &after);
		o.mode_restored = !s.raw_terminal || (after.c_lflag == mode_before.c_lflag &&
						      after.c_iflag == mode_before.c_iflag);
	}
	o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	for (int fd : {out_fd, err_fd, master, slave})
		if (fd >= 0)
			close(fd);
	if (s.stdout_on_terminal)
		o.out = o.terminal;
	return o;
}

pid_t session_tool()
{
	pid_t tool = running;
	for (;;) {
		std::string id = std::to_string(tool);
		std::ifstream children("/proc/" + id + "/task/" + id + "/children");
		pid_t child = 0;
		if (!(children >> child) || child <= 0)
			return tool;
		tool = child;
	}
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> strace(std::vector<std::string> options, const std::string &trace_file)
{
	// LeakSanitizer cannot run under a tracer.
	std::vector<std::string> words = {"strace", "-o", trace_file, "-E", "ASAN_OPTIONS=detect_leaks=0"};
	words.insert(words.end(), options.begin(), options.end());
	words.push_back("--");
	return words;
}

bool have_strace()
{
	return std::system("strace -V >/dev/null 2>&1") == 0;
}

int trace::number(const std::string &name, const std::string &pattern, const std::string &after) const
{
	const std::regex wanted(pattern), before(after);
	bool past = after.empty();
	int calls = 0;
	for (const std::string &line : lines) {
		bool is_call = line.starts_with(name + "(");
		calls += is_call;
		if (past && is_call && std::regex_search(line, wanted))
			return calls;
		past = past || std::regex_search(line, before);
	}
	return 0;
}

bool trace::shows(const std::string &pattern, const std::string &after) const
{
	const std::regex wanted(pattern), before(after);
	bool past = after.empty();
	for (const std::string &line : lines) {
		if (past && std::regex_search(line, wanted))
			return true;
		past = past || std::regex_search(line, before);
	}
	return false;
}

trace read_trace(const std::string &path)
{
	trace t;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);)
		t.lines.push_back(line);
	return t;
}

bool wait_for_line(const std::string &path, const std::string &pattern, const std::string &after)
{
	for (long end = now_ms() + event_limit_ms; now_ms() < end; usleep(poll_ms * 1000))
		if (read_trace(path).shows(pattern, after))
			return true;
	return false;
}

std::string literally(const std::string &text)
{
	static const std::string special = ".^$|()[]{}*+?\\";
	std::string pattern;
	for (char c : text) {
		if (special.find(c) != std::string::npos)
			pattern += '\\';
		pattern += c;
	}
	return pattern;
}

std::string on_file(const std::string &call, const std::string &file_name)
{
	return "^" + call + "\\(\\d+<[^>]*/" + literally(file_name) + ">";
}

std::string cp437_banner()
{
	auto frame = [](char l, char d, char r) {
		return std::string(1, l) + std::string(20, '\xCD') + d + std::string(42, '\xCD') + r + "\n";
	};
	auto row = [](const char *left, const char *right) {
		return std::string("\xBA") + left + "\xBA" + right + "\xBA\n";
	};
	return "\n" + frame('\xC9', '\xCB', '\xBB') +
	       row(" Sorvik Version 0.9 ", " Full multi-block & multi-save support    ") +
	       frame('\xCC', '\xCE', '\xB9') +
	       row(" Dex Drive unpacker ", " Usage: sorvik <sourcefile>               ") +
	       row("                    ", "                                          ") +
	       row(" One file per save  ", " Each save's name field and its blocks    ") +
	       frame('\xC8', '\xCA', '\xBC') + "\n";
}

// Ctrl+Z at a prompt stops the run with the terminal's mode as the run
// found it; fg sets the reply mode again and asks again on the terminal,
// and the reply is then taken as any other. The kernel discards a stop in
// an orphaned process group, so the tool runs as a job of an interactive
// shell on a pseudo-terminal of the test's own. The shell is dash, which
// leaves the terminal's mode alone: bash puts back a mode it saved when a
// job stops, which would hide whether the tool put its own back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "card_test.h"

using card_image::image;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto event_limit = std::chrono::seconds(10);
constexpr auto poll_step = std::chrono::milliseconds(5);
constexpr int poll_ms = 50;
const std::string ready = "<ready> "; // the shell's prompt
const std::string asked = "Enter filename for save 1, or CTRL+C to quit: ";
constexpr char ctrl_z = '\x1a';

bool same_mode(const termios &a, const termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	       a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Line mode with echo, signal keys and Enter ending the line.
bool reply_mode(const termios &mode)
{
	constexpr tcflag_t local = ICANON | ECHO | ECHOE | ISIG;
	return (mode.c_lflag & local) == local && (mode.c_iflag & ICRNL) && !(mode.c_iflag & (IGNCR | INLCR));
}

// dash -i as a terminal window starts a shell: leading a session whose
// controlling terminal is the pseudo-terminal, with job control. The test
// keeps the slave side open to read the terminal's mode.
class shell {
public:
	explicit shell(const std::string &directory)
	{
		if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
			throw std::runtime_error("openpty failed");
		pid = fork();
		if (pid < 0)
			throw std::runtime_error("fork failed");
		if (pid == 0)
			start(directory);
		fcntl(master, F_SETFL, O_NONBLOCK);
		const char *name = ttyname(slave);
		terminal_name = name != nullptr ? name : "";
	}

	~shell()
	{
		if (pid > 0 && !ended) {
			pid_t tool = job();
			if (tool > 0)
				kill(-tool, SIGKILL);
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		close(master);
		close(slave);
	}

	void type(const std::string &text)
	{
		ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
	}

	// Waits for text to show after what was waited for before.
	bool shows(const std::string &text)
	{
		for (auto end = clock_type::now() + event_limit; clock_type::now() < end; read_some()) {
			size_t at = shown.find(text, seen);
			if (at != std::string::npos) {
				seen = at + text.size();
				return true;
			}
		}
		return false;
	}

	termios mode() const
	{
		termios m{};
		tcgetattr(slave, &m);
		return m;
	}

	// Waits until the shell's job is blocked reading the terminal: the
	// tool is at its prompt, with the reply mode set when it sets one.
	bool job_reads_terminal() const
	{
		for (auto end = clock_type::now() + event_limit; clock_type::now() < end;
		     std::this_thread::sleep_for(poll_step))
			if (reads_terminal(job()))
				return true;
		return false;
	}

	bool exits()
	{
		for (auto end = clock_type::now() + event_limit; clock_type::now() < end;
		     std::this_thread::sleep_for(poll_step))
			if (waitpid(pid, nullptr, WNOHANG) == pid)
				return ended = true;
		return false;
	}

	const std::string &terminal() const { return shown; }

private:
	int master = -1, slave = -1;
	pid_t pid = -1;
	bool ended = false;
	std::string terminal_name;
	std::string shown; // all that the terminal showed
	size_t seen = 0;

	[[noreturn]] void start(const std::string &directory)
	{
		setsid();
		ioctl(slave, TIOCSCTTY, 0);
		for (int fd = 0; fd <= 2; fd++)
			dup2(slave, fd);
		close_range(3, ~0U, 0);
		// As a terminal window starts it: every signal at its default
		// (SIGPIPE and SIGXFSZ too) and none blocked.
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (chdir(directory.c_str()) != 0)
			_exit(126);
		const char *path = std::getenv("PATH");
		std::string env[] = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "LC_ALL=C",
				     "PS1=" + ready, "TERM=dumb"};
		char *envp[] = {env[0].data(), env[1].data(), env[2].data(), env[3].data(), nullptr};
		char dash[] = "dash", interactive[] = "-i";
		char *argv[] = {dash, interactive, nullptr};
		execvpe(argv[0], argv, envp);
		_exit(127);
	}

	void read_some()
	{
		pollfd fd = {master, POLLIN, 0};
		if (poll(&fd, 1, poll_ms) <= 0)
			return;
		char buf[4096];
		ssize_t n = read(master, buf, sizeof buf);
		if (n > 0)
			shown.append(buf, static_cast<size_t>(n));
		else
			std::this_thread::sleep_for(poll_step); // the shell has gone
	}

	pid_t job() const
	{
		std::string id = std::to_string(pid);
		std::ifstream children("/proc/" + id + "/task/" + id + "/children");
		pid_t child = 0;
		return children >> child ? child : 0;
	}

	// Blocked in read on this terminal: by its own name, or as /dev/tty,
	// which in the shell's session is this terminal.
	bool reads_terminal(pid_t process) const
	{
		if (process <= 0)
			return false;
		std::string proc = "/proc/" + std::to_string(process);
		std::ifstream call(proc + "/syscall");
		long number = -1;
		std::string fd;
		if (!(call >> number >> fd) || number != SYS_read)
			return false;
		char target[256] = {};
		std::string link = proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16));
		if (readlink(link.c_str(), target, sizeof target - 1) <= 0)
			return false;
		return target == std::string("/dev/tty") || target == terminal_name;
	}
};

class stop : public card_test {};

} // namespace

// From a raw mode, which the reply mode differs from, and from a line mode
// that already is the reply mode, which the tool leaves as it is but must
// still ask again after. Standard output is a file, so what the terminal
// shows after fg is the tool's own prompt on the terminal.
TEST_F(stop, ctrl_z_at_a_prompt_stops_with_the_mode_back_and_fg_asks_again)
{
	if (std::system("command -v dash >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "dash is not installed";
	image card;
	card.states("QRSF").description(1, "LONG HAUL  Leg 2").name(1, "BXTEST-00003HAUL");
	std::string image_name = put(card);
	for (const std::string set_mode : {"stty raw -echo", "stty sane"}) {
		shell sh(dir);
		ASSERT_TRUE(sh.shows(ready)) << sh.terminal();
		sh.type(set_mode + "\n");
		ASSERT_TRUE(sh.shows(ready)) << set_mode << ":\n" << sh.terminal();
		const termios found = sh.mode();
		sh.type("'" SORVIK_BINARY "' " + image_name + " >out.txt\n");
		ASSERT_TRUE(sh.job_reads_terminal()) << set_mode << ":\n" << sh.terminal();
		EXPECT_TRUE(reply_mode(sh.mode())) << set_mode;

		sh.type(std::string(1, ctrl_z));
		ASSERT_TRUE(sh.shows("Stopped")) << set_mode << ":\n" << sh.terminal();
		ASSERT_TRUE(sh.shows(ready)) << set_mode << ":\n" << sh.terminal();
		EXPECT_TRUE(same_mode(sh.mode(), found)) << set_mode;

		sh.type("fg; echo \"status=$?.\"\n");
		ASSERT_TRUE(sh.shows(asked)) << set_mode << ":\n" << sh.terminal();
		EXPECT_TRUE(reply_mode(sh.mode())) << set_mode;
		sh.type("haul.psx\n");
		EXPECT_TRUE(sh.shows("status=0.")) << set_mode << ":\n" << sh.terminal();
		EXPECT_TRUE(same_mode(sh.mode(), found)) << set_mode;
		sh.type("exit\n");
		EXPECT_TRUE(sh.exits()) << set_mode;

		EXPECT_EQ(read_file(path("out.txt")),
			  cp437_banner() + report(1, 3, "LONG HAUL  Leg 2", "BXTEST-00003HAUL") + prompt(1) + done)
		    << set_mode;
		EXPECT_EQ(read_file(path("haul.psx")), card.save_file(1, 3)) << set_mode;
		std::filesystem::remove(path("out.txt"));
		std::filesystem::remove(path("haul.psx"));
	}
}

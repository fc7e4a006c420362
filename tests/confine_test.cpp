// What each mode's confinement refuses and what it still lets through:
// every attempt is made in a child that took the mode's rules, against a
// folder the folder mode may write beneath, a place outside it, a TCP
// port and an abstract UNIX socket that this process listens on, and the
// child's parent. Then, through the real tool, that each mode confines
// itself before it opens an image.
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>

#include "base/confine.h"
#include "card_test.h"

namespace {

// The places an attempt reaches.
struct places {
	std::string inside;  // the folder mode's folder, holding "kept" and "sub/"
	std::string outside; // beside it, holding "kept"
	in_port_t tcp_port;  // listened on at 127.0.0.1
	std::string abstract_name;
	std::string terminal; // a pseudo-terminal's slave, not yet opened
};

// 0 when the attempt worked, else its errno.
using action = std::function<int(const places &)>;

int result(int r) { return r < 0 ? errno : 0; }

int make_file(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
	if (fd < 0)
		return errno;
	close(fd);
	return 0;
}

int open_to_write(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return errno;
	int failed = write(fd, "x", 1) != 1 ? errno : 0;
	close(fd);
	return failed;
}

// As the tool puts a file in place: unnamed, written, then linked in.
int link_unnamed(const std::string &folder)
{
	int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0666);
	if (fd < 0)
		return errno;
	int failed = write(fd, "x", 1) != 1 ? errno : 0;
	std::string link = "/proc/self/fd/" + std::to_string(fd);
	if (failed == 0)
		failed = result(linkat(AT_FDCWD, link.c_str(), AT_FDCWD, (folder + "/linked").c_str(),
				       AT_SYMLINK_FOLLOW));
	close(fd);
	return failed;
}

// As the other way does: a temporary name, renamed in, and a file removed.
int rename_temporary(const std::string &folder)
{
	int failed = make_file(folder + "/.temporary");
	if (failed == 0)
		failed = result(renameat2(AT_FDCWD, (folder + "/.temporary").c_str(), AT_FDCWD,
					  (folder + "/named").c_str(), RENAME_NOREPLACE));
	if (failed == 0)
		failed = result(unlink((folder + "/kept").c_str()));
	return failed;
}

// A card's Shift JIS text converted after the rules were taken: iconv
// loads its converter only then. The locale too is loaded then.
int convert_cp932()
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		return ENOENT;
	iconv_t converter = iconv_open("UTF-32LE", "CP932");
	if (converter == reinterpret_cast<iconv_t>(-1))
		return errno;
	char in[] = "\x82\xa0", out[8];
	char *from = in, *to = out;
	size_t left = 2, room = sizeof out;
	int failed = iconv(converter, &from, &left, &to, &room) == static_cast<size_t>(-1) ? errno : 0;
	iconv_close(converter);
	return failed;
}

int connect_tcp(const places &p)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = p.tcp_port;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int failed = result(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to));
	close(fd);
	return failed;
}

int bind_tcp()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int failed = result(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at));
	close(fd);
	return failed;
}

sockaddr_un abstract_address(const std::string &name, socklen_t &length)
{
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path + 1, name.data(), name.size());
	length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
	return a;
}

// Not left waiting where the listener's queue is full.
int connect_abstract(const places &p)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	socklen_t length;
	sockaddr_un to = abstract_address(p.abstract_name, length);
	int failed = result(connect(fd, reinterpret_cast<sockaddr *>(&to), length));
	close(fd);
	return failed;
}

// As the dialogue reads a reply: the terminal opened, then put in a mode
// of its own, which must hold.
int set_terminal_mode(const places &p)
{
	int fd = open(p.terminal.c_str(), O_RDWR | O_NOCTTY);
	if (fd < 0)
		return errno;
	termios mode;
	int failed = result(tcgetattr(fd, &mode));
	if (failed == 0) {
		mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		failed = result(tcsetattr(fd, TCSANOW, &mode));
	}
	if (failed == 0 && tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ECHO) != 0)
		failed = -1;
	close(fd);
	return failed;
}

// Works only if execve fails; a program that runs ends the child with no
// word, which reads as 0.
int run_program()
{
	char *const argv[] = {const_cast<char *>("true"), nullptr};
	execv("/bin/true", argv);
	return errno;
}

enum class mode { listing, folder, dialogue };

// Room for every mode's connect, none of them accepted.
constexpr int backlog = 8;

struct attempt {
	const char *name;
	int abi; // the ABI that brought the rule
	action act;
	int listing, folder, dialogue; // errno in each mode, 0 when it works
};

void PrintTo(const attempt &a, std::ostream *os) { *os << a.name; }

const attempt attempts[] = {
	{"read_outside", 1, [](const places &p) { return result(open((p.outside + "/kept").c_str(), O_RDONLY)); },
	 0, 0, 0},
	{"convert_cp932_in_the_locale", 1, [](const places &) { return convert_cp932(); }, 0, 0, 0},
	{"make_outside", 1, [](const places &p) { return make_file(p.outside + "/new"); }, EACCES, EACCES, 0},
	{"write_outside", 1, [](const places &p) { return open_to_write(p.outside + "/kept"); }, EACCES, EACCES, 0},
	{"truncate_outside", 3, [](const places &p) { return result(truncate((p.outside + "/kept").c_str(), 0)); },
	 EACCES, EACCES, 0},
	{"remove_outside", 1, [](const places &p) { return result(unlink((p.outside + "/kept").c_str())); },
	 EACCES, EACCES, 0},
	{"make_folder_outside", 1, [](const places &p) { return result(mkdir((p.outside + "/made").c_str(), 0777)); },
	 EACCES, EACCES, 0},
	{"link_unnamed_outside", 1, [](const places &p) { return link_unnamed(p.outside); }, EACCES, EACCES, 0},
	{"link_unnamed_inside", 1, [](const places &p) { return link_unnamed(p.inside); }, EACCES, 0, 0},
	{"rename_temporary_inside", 1, [](const places &p) { return rename_temporary(p.inside); }, EACCES, 0, 0},
	{"truncate_inside", 3, [](const places &p) { return result(truncate((p.inside + "/kept").c_str(), 0)); },
	 EACCES, 0, 0},
	{"move_out_of_the_folder", 1,
	 [](const places &p) { return result(rename((p.inside + "/kept").c_str(), (p.outside + "/moved").c_str())); },
	 EACCES, EACCES, EXDEV},
	// Between two folders where both may be written: moving a file
	// is not among the rights.
	{"move_into_a_folder_beneath", 1,
	 [](const places &p) { return result(rename((p.inside + "/kept").c_str(), (p.inside + "/sub/kept").c_str())); },
	 EACCES, EXDEV, EXDEV},
	{"run_a_program", 1, [](const places &) { return run_program(); }, EACCES, EACCES, EACCES},
	{"connect_tcp", 4, connect_tcp, EACCES, EACCES, EACCES},
	{"bind_tcp", 4, [](const places &) { return bind_tcp(); }, EACCES, EACCES, EACCES},
	{"set_terminal_mode", 5, set_terminal_mode, EACCES, EACCES, 0},
	{"signal_the_parent", 6, [](const places &) { return result(kill(getppid(), 0)); }, EPERM, EPERM, EPERM},
	{"connect_abstract_socket", 6, connect_abstract, EPERM, EPERM, EPERM},
};

class confinement : public ::testing::TestWithParam<attempt> {
protected:
	std::string dir;
	in_port_t tcp_port = 0;
	std::string abstract_name;
	std::string terminal;
	int tcp = -1, abstract = -1, master = -1, slave = -1;

	void SetUp() override
	{
		char templ[] = "/tmp/sorvik-confine-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		dir = templ;
		listen_tcp();
		listen_abstract();
		char name[64];
		ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
		terminal = name;
	}

	void TearDown() override
	{
		for (int fd : {tcp, abstract, master, slave})
			if (fd >= 0)
				close(fd);
		std::filesystem::remove_all(dir);
	}

	void listen_tcp()
	{
		tcp = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in at = {};
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof at;
		ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&at), length), 0);
		ASSERT_EQ(listen(tcp, backlog), 0);
		ASSERT_EQ(getsockname(tcp, reinterpret_cast<sockaddr *>(&at), &length), 0);
		tcp_port = at.sin_port;
	}

	void listen_abstract()
	{
		abstract_name = "sorvik-confine-" + std::to_string(getpid());
		abstract = socket(AF_UNIX, SOCK_STREAM, 0);
		socklen_t length;
		sockaddr_un at = abstract_address(abstract_name, length);
		ASSERT_EQ(bind(abstract, reinterpret_cast<sockaddr *>(&at), length), 0);
		ASSERT_EQ(listen(abstract, backlog), 0);
	}

	// Folders of their own for each mode: an attempt that works changes
	// them.
	places places_for(const std::string &label)
	{
		places p = {dir + "/" + label + "/inside", dir + "/" + label + "/outside", tcp_port, abstract_name,
			    terminal};
		for (const std::string &folder : {dir + "/" + label, p.inside, p.inside + "/sub", p.outside})
			mkdir(folder.c_str(), 0777);
		for (const std::string &folder : {p.inside, p.outside})
			std::ofstream(folder + "/kept") << "kept";
		return p;
	}

	// The attempt's outcome in a child that took the mode's rules.
	int in_child(mode m, const std::string &label, const action &act)
	{
		places p = places_for(label);
		int word[2];
		if (pipe2(word, O_CLOEXEC) != 0)
			return -1;
		pid_t child = fork();
		if (child == 0) {
			close(word[0]);
			if (m == mode::listing)
				confine_to_reading();
			else if (m == mode::dialogue)
				confine_to_dialogue();
			else
				confine_to_folder(open(p.inside.c_str(), O_PATH | O_DIRECTORY));
			int outcome = act(p);
			if (write(word[1], &outcome, sizeof outcome) != sizeof outcome)
				_exit(1);
			_exit(0);
		}
		close(word[1]);
		int outcome = 0;
		ssize_t got = read(word[0], &outcome, sizeof outcome);
		close(word[0]);
		int status;
		waitpid(child, &status, 0);
		bool ran_a_program = got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
		return ran_a_program ? 0 : got == sizeof outcome ? outcome : -1;
	}
};

std::string error_name(int error) { return error == 0 ? "works" : error < 0 ? "broken" : strerrorname_np(error); }

// Through the real tool: the rules are in force before the image is
// opened, reading beneath the root and, in the folder mode, writing beneath
// the folder it made.
class confined_runs : public card_test {};

// The number of the first line that matches, or the count of lines.
size_t first_line(const trace &t, const std::string &pattern)
{
	const std::regex wanted(pattern);
	size_t at = 0;
	while (at < t.lines.size() && !std::regex_search(t.lines[at], wanted))
		at++;
	return at;
}

} // namespace

TEST_P(confinement, each_mode_refuses_what_it_must_not_do_and_does_the_rest)
{
	const attempt &a = GetParam();
	int abi = landlock_abi();
	if (abi == 0)
		GTEST_SKIP() << "the kernel has no Landlock: the tool runs unconfined";
	if (abi < a.abi)
		GTEST_SKIP() << "the kernel's Landlock ABI is " << abi << ", this rule needs " << a.abi;
	EXPECT_EQ(error_name(in_child(mode::listing, "listing", a.act)), error_name(a.listing)) << "listing";
	EXPECT_EQ(error_name(in_child(mode::folder, "folder", a.act)), error_name(a.folder)) << "folder mode";
	EXPECT_EQ(error_name(in_child(mode::dialogue, "dialogue", a.act)), error_name(a.dialogue)) << "dialogue";
}

INSTANTIATE_TEST_SUITE_P(attempts, confinement, ::testing::ValuesIn(attempts),
			 [](const ::testing::TestParamInfo<attempt> &info) { return info.param.name; });

TEST_F(confined_runs, each_mode_restricts_itself_before_it_opens_an_image)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	if (landlock_abi() == 0)
		GTEST_SKIP() << "the kernel has no Landlock: the tool runs unconfined";
	std::string image_name = put(two_saves_card());
	struct row {
		const char *label;
		std::vector<std::string> args;
		std::vector<std::string> replies;
		std::string writable; // the rule's folder, as strace -y shows it; any
		const char *held;     // a right it holds there, if any
		const char *not_held; // and one it does not
	};
	const row rows[] = {
		{"listing", {"-l", image_name}, {}, "", nullptr, "WRITE_FILE"},
		{"folder mode", {"-d", "made", image_name}, {}, path("made"), "WRITE_FILE", "REMOVE_DIR"},
		{"folder mode, a dry run", {"-n", "-d", "made", image_name}, {}, "", nullptr, "WRITE_FILE"},
		{"card mode", {"-c", "new.mcr", image_name}, {}, dir, "MAKE_REG", "REMOVE_DIR"},
		{"dialogue", {image_name}, {"first.sav\n", "second.sav\n"}, "/", "MAKE_DIR", "EXECUTE"},
	};
	for (const row &r : rows) {
		session s;
		s.directory = dir;
		s.args = r.args;
		s.replies = r.replies;
		s.wrapper = strace({"-y", "-e", "trace=landlock_add_rule,landlock_restrict_self,openat"},
				   trace_file());
		outcome o = run(s);
		EXPECT_EQ(o.status, 0) << r.label << o.err;
		trace t = read_trace(trace_file());
		const std::string image_open = "^openat\\(.*" + literally(image_name);
		EXPECT_LT(first_line(t, "^landlock_restrict_self\\(.*\\) = 0$"), first_line(t, image_open)) << r.label;
		EXPECT_TRUE(t.shows("^landlock_add_rule\\(.*allowed_access=LANDLOCK_ACCESS_FS_READ_FILE\\|"
				    "LANDLOCK_ACCESS_FS_READ_DIR, parent_fd=[0-9]+</>"))
			<< r.label;
		const std::string rule = "^landlock_add_rule\\(.*allowed_access=[^}]*";
		const std::string at = r.writable.empty() ? "parent_fd=" : "parent_fd=[0-9]+<" + literally(r.writable) + ">";
		if (r.held != nullptr) {
			EXPECT_TRUE(t.shows(rule + r.held + "[^}]*" + at)) << r.label;
		}
		EXPECT_FALSE(t.shows(rule + r.not_held + "[^}]*" + at)) << r.label;
	}
}

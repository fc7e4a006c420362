// Failures that the system cannot be asked for, made with strace's fault
// injection: races at an open and at a removal, failed reads, truncations
// and closes, an interrupt while a file is written; and a sweep that fails
// every system call of a run in turn.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "card_test.h"

using card_image::image;

namespace {

const std::string read_error = "Error reading input file\n";

const std::string first_report = report(1, 1, "FIRST", "ONE");
const std::string second_report = report(2, 3, "SECOND", "TWO");

// What the tool waits in while the test acts.
constexpr int delay_us = 1000000;
constexpr int act_after_us = 300000;

std::string delayed(const std::string &syscall)
{
	return "inject=" + syscall + ":delay_enter=" + std::to_string(delay_us) + ":when=1";
}

class fault_test : public card_test {
protected:
	void SetUp() override
	{
		card_test::SetUp();
		if (!have_strace())
			GTEST_SKIP() << "strace is not installed";
	}
};

} // namespace

// A symbolic link to the image planted at the reply's name while the open
// waits: the file that opened is the image, so it is left alone.
TEST_F(fault_test, a_link_planted_while_the_reply_opens_leaves_the_image_alone)
{
	image card = two_saves_card();
	std::string reply = path("out.sav");
	session s;
	s.args = {put(card)};
	s.wrapper = strace({"-P", reply, "-e", delayed("openat")});
	s.replies = {reply + "\n", "first.sav\n", "second.sav\n"};
	s.after_reply = [&](size_t index, int) {
		if (index != 0)
			return;
		usleep(act_after_us);
		ASSERT_EQ(symlink(path("card.gme").c_str(), reply.c_str()), 0);
	};
	outcome o = run(s);
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) +
				 "Refusing to overwrite the source file.\n" + prompt(1) + second_report +
				 prompt(2) + done);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1));
	EXPECT_EQ(read_file(path("second.sav")), card.save_file(2, 3));
}

// The name of a file whose write fails is made to lead elsewhere before
// the run removes it: nothing that the run did not open is removed.
TEST_F(fault_test, a_name_swapped_before_the_removal_is_left_alone)
{
	image card = two_saves_card();
	std::string reply = path("out.sav");
	std::ofstream(path("victim")) << "not the run's";
	session s;
	s.args = {put(card)};
	s.wrapper = strace({"-P", reply, "-e",
			    "inject=write:error=ENOSPC:delay_enter=" + std::to_string(delay_us) + ":when=1"});
	s.replies = {reply + "\n"};
	s.after_reply = [&](size_t, int) {
		usleep(act_after_us);
		ASSERT_EQ(rename(reply.c_str(), path("moved.sav").c_str()), 0);
		ASSERT_EQ(symlink("victim", reply.c_str()), 0);
	};
	outcome o = run(s);
	EXPECT_EQ(o.err, "Fseek failed: No space left on device\n");
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(read_file(path("victim")), "not the run's");
	EXPECT_TRUE(file_exists(path("moved.sav")));
	EXPECT_TRUE(file_exists(reply));
}

// Each fault on the output file or the image, with what the run says and
// what it leaves: an existing file that was not yet emptied stays as it
// was; a file the run created or emptied goes.
TEST_F(fault_test, a_fault_on_a_file_ends_the_run_and_leaves_only_whole_files)
{
	image card = two_saves_card();
	const std::string image_name = put(card);
	const std::string reply = path("out.sav");
	const std::string image_path = path(image_name);
	const std::string old = "an existing file's own bytes";
	const std::string fread_failed = "Fread failed: Input/output error\n";
	struct {
		std::string label;
		std::string traced; // the file the fault is on
		std::string inject;
		bool existing;      // the reply names a file that is there
		bool image_first;   // the first reply names the image instead
		std::string out;    // after the banner; for a read, how the run ends
		std::string err;
		bool left;          // the reply's file is there afterwards
	} cases[] = {
		{"emptying fails", reply, "ftruncate:error=EIO:when=1", true, false, first_report + prompt(1) + write_error,
		 "", true},
		{"output unknown", reply, "newfstatat:error=EIO:when=1", false, false,
		 first_report + prompt(1) + write_error, "", false},
		{"closing fails", reply, "close:error=EIO:when=1", false, false, first_report + prompt(1) + write_error, "",
		 false},
		{"closing an emptied file fails", reply, "close:error=EIO:when=1", true, false,
		 first_report + prompt(1) + write_error, "", false},
		{"image unknown", image_path, "newfstatat:error=EIO:when=1", false, false,
		 first_report + prompt(1) + write_error, "", false},
		{"image open refused", image_path, "openat:error=EACCES:when=2", false, true,
		 first_report + prompt(1) + "Refusing to overwrite the source file.\n" + prompt(1) +
		     second_report + prompt(2) + done,
		 "", true},
		{"first read", image_path, "read:error=EIO:when=1", false, false, read_error, fread_failed, false},
		{"later reads", image_path, "read:error=EIO:when=3+", false, false, read_error, fread_failed, false},
	};
	for (const auto &c : cases) {
		std::filesystem::remove(reply);
		if (c.existing)
			std::ofstream(reply) << old;
		session s;
		s.args = {image_path};
		s.wrapper = strace({"-P", c.traced, "-e", "inject=" + c.inject});
		s.replies = {(c.image_first ? image_path : reply) + "\n", reply + "\n", "second.sav\n"};
		outcome o = run(s);
		if (c.out == read_error) {
			EXPECT_TRUE(o.out.ends_with(read_error)) << c.label << ": " << o.out;
		} else {
			EXPECT_EQ(o.out, cp437_banner() + c.out) << c.label;
		}
		EXPECT_EQ(o.err, c.err) << c.label;
		EXPECT_EQ(o.status, c.out.ends_with(done) ? 0 : 1) << c.label;
		EXPECT_EQ(file_exists(reply), c.left) << c.label;
		if (c.left) {
			EXPECT_EQ(read_file(reply), c.existing ? old : card.save_file(1, 1)) << c.label;
		}
		std::filesystem::remove(path("second.sav"));
	}
}

// Ctrl+C while a file is written removes that file before the run ends,
// and a second Ctrl+C while it is being removed waits for the removal.
// The first write to the file waits a second, and so does the check of
// its name before the removal (the third stat of it: the open's, the
// stream's, the removal's).
TEST_F(fault_test, an_interrupt_while_a_file_is_written_removes_it)
{
	image card = two_saves_card();
	std::string reply = path("second.sav");
	for (int presses : {1, 2}) {
		session s;
		s.args = {put(card)};
		s.wrapper = strace({"-P", reply, "-e", delayed("write"), "-e",
				    "inject=newfstatat:delay_enter=" + std::to_string(delay_us) + ":when=3"});
		s.replies = {"first.sav\n", reply + "\n"};
		s.after_reply = [&](size_t index, int master) {
			if (index != 1)
				return;
			usleep(act_after_us);
			ASSERT_EQ(write(master, "\x03", 1), 1);
			if (presses == 2) {
				usleep(delay_us + act_after_us);
				ASSERT_EQ(write(master, "\x03", 1), 1);
			}
		};
		outcome o = run(s);
		EXPECT_EQ(o.status, 128 + SIGINT) << presses;
		EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1)) << presses;
		EXPECT_EQ(written(), std::set<std::string>{"first.sav"}) << presses;
	}
}

// Standard output on the terminal, where each line is written at once:
// a write that fails is reported at the next flush with its own error,
// although other calls fail before that flush. The 14th write is the line
// feed after the first reply: 9 banner lines, 3 report lines, the prompt.
TEST_F(fault_test, a_failed_line_on_the_terminal_is_reported_with_its_error)
{
	image card = two_saves_card();
	for (int n : {1, 14}) {
		session s;
		s.args = {put(card)};
		s.stdout_on_terminal = true;
		s.wrapper = strace({"-e", "inject=write:error=EIO:when=" + std::to_string(n)});
		s.replies = {"first.sav\n", "second.sav\n"};
		outcome o = run(s);
		EXPECT_EQ(o.err, "Error writing standard output: Input/output error\n") << n;
		EXPECT_EQ(o.status, 1) << n;
		EXPECT_EQ(written(), n == 1 ? std::set<std::string>{} : std::set<std::string>{"first.sav"}) << n;
		std::filesystem::remove(path("first.sav"));
	}
}

// Each system call of a run over two saves fails in turn. Whatever fails,
// the image stays whole, every file left is a complete save, and status 0
// comes only with every save written and the final message shown.
TEST_F(fault_test, every_system_call_failing_in_turn_leaves_only_whole_saves)
{
#ifdef SORVIK_SANITIZED
	GTEST_SKIP() << "the sanitizers' own system calls would be swept too";
#endif
	image card = two_saves_card();
	const std::string image_name = put(card);
	const std::string image_bytes = read_file(path(image_name));
	const std::map<std::string, std::string> saves = {{"first.sav", card.save_file(1, 1)},
							  {"second.sav", card.save_file(2, 3)}};
	session s;
	s.args = {image_name};
	s.replies = {"first.sav\n", "second.sav\n"};
	const std::string trace = dir + ".trace";
	s.wrapper = {"strace", "-o", trace, "--"};
	ASSERT_EQ(run(s).status, 0);

	// One count for each system call; exit_group cannot fail.
	std::map<std::string, int> calls;
	std::ifstream lines(trace);
	const std::regex call("^([a-z_0-9]+)\\(");
	std::smatch m;
	for (std::string line; std::getline(lines, line);)
		if (std::regex_search(line, m, call) && m[1] != "exit_group")
			calls[m[1]]++;
	std::filesystem::remove(trace);
	ASSERT_GT(calls["openat"], 0);

	for (const auto &[name, count] : calls)
		for (int n = 1; n <= count; n++) {
			std::string fault = name + ":error=EIO:when=" + std::to_string(n);
			for (const auto &[file, bytes] : saves)
				std::filesystem::remove(path(file));
			s.wrapper = strace({"-e", "inject=" + fault});
			outcome o = run(s);
			ASSERT_EQ(read_file(path(image_name)), image_bytes) << fault;
			std::set<std::string> left = written();
			for (const std::string &file : left) {
				ASSERT_TRUE(saves.count(file)) << fault << ": " << file;
				EXPECT_EQ(read_file(path(file)), saves.at(file)) << fault << ": " << file;
			}
			if (o.status == 0) {
				EXPECT_TRUE(o.out.ends_with(done)) << fault;
				EXPECT_EQ(left.size(), saves.size()) << fault;
			}
		}
}

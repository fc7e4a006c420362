// Failures that the system cannot be asked for, made with strace's fault
// injection: failed calls, races at an open and at a removal, interrupts
// while a call waits; and a sweep that fails every system call of a run
// in turn. Each test finds the call it fails or delays in a trace of the
// same run, and a race waits for the delayed call's line in the trace.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include "card_test.h"

using card_image::image;

namespace {

const std::string first_report = report(1, 1, "FIRST", "ONE");
const std::string second_report = report(2, 3, "SECOND", "TWO");
const std::string io_error = "Input/output error";

// Long enough for the test to act on the delayed call's line.
constexpr int delay_us = 1000000;

std::string delayed(const std::string &call, int number)
{
	return "inject=" + call + ":delay_enter=" + std::to_string(delay_us) + ":when=" + std::to_string(number);
}

std::string failing(const std::string &call, const std::string &error, int number)
{
	return "inject=" + call + ":error=" + error + ":when=" + std::to_string(number);
}

// The openat of a path given as it was typed, by its first flags.
std::string opening(const std::string &path, const std::string &flags)
{
	return "^openat\\(AT_FDCWD<[^>]*>, \"" + literally(path) + "\", " + flags;
}

// The removal's check of the name it keeps for the file.
const std::string removal_check = R"(^newfstatat\(AT_FDCWD<[^>]*>, "[^"]*/out\.sav", )";
// The removal's check comes after the write that it undoes.
const std::string removal_after = R"(^writev\()";

class faults : public card_test {
protected:
	void SetUp() override
	{
		card_test::SetUp();
		if (!have_strace())
			GTEST_SKIP() << "strace is not installed";
	}

	// Runs s with these strace options, its trace written as it goes.
	outcome run_live(session s, const std::vector<std::string> &options)
	{
		std::filesystem::remove(trace_file());
		std::vector<std::string> words = {"-y"};
		for (const std::string &o : options)
			words.insert(words.end(), {"-e", o});
		s.wrapper = strace(words, trace_file());
		return run(s);
	}
};

// What a fault leaves at the reply's name.
enum class leaves { nothing, old_bytes, first_save };

// What is at the reply's name before the run: nothing, a file of its own
// (which a new file replaces once whole), or a file with a second name
// (written in place).
enum class before { nothing, file, twice_linked };

} // namespace

// Each fault on the output file, the image or the terminal, with what the
// run says and what it leaves: an existing file that a new one was to
// replace stays as it was, and so does one that was not yet emptied; a
// file the run created or emptied goes, and no temporary of the run's is
// left.
TEST_F(faults, a_failed_call_ends_the_run_and_leaves_only_whole_files)
{
	image card = two_saves_card();
	const std::string image_path = path(put(card));
	const std::string reply = path("out.sav");
	const std::string link = path("link.sav");
	const std::string twin = path("twin.sav");
	const std::string old = "an existing file's own bytes";
	const std::string output_closed = R"(^close\(\d+<[^>]*/out\.sav>\))";
	const std::string temporary = R"(\d+<[^>]*/\.sorvik-1>)";
	auto failed = [&](const std::string &why) { return reason(reply, why); };
	const std::string io = failed(io_error);
	const std::string no_space = failed("No space left on device");
	const std::string write_failed = first_report + prompt(1) + write_error;
	struct {
		std::string label;
		std::string call;   // the call that fails,
		std::string at;     // the first whose line matches this
		std::string after;  // after this line, if given
		std::string error;
		before existing;    // at the reply's name
		bool image_first;   // the first reply names the image instead
		bool raw;           // the terminal starts in raw mode
		std::string out;    // after the banner
		std::string err;
		int status;
		leaves left;        // at out.sav
		bool linked = false; // the first reply is link.sav, to a new out.sav
	} cases[] = {
		{"the output's fstat", "newfstatat", on_file("newfstatat", "out.sav") + ", \"\"", "", "EIO",
		 before::nothing, false, false, write_failed, io, 1, leaves::nothing},
		{"writing", "writev", on_file("writev", "out.sav"), "", "ENOSPC", before::nothing, false, false,
		 write_failed, no_space, 1, leaves::nothing},
		// The run's first write, as a full disk fails it.
		{"writing over an existing file", "writev", R"(^writev\()", "", "ENOSPC", before::file, false, false,
		 write_failed, no_space, 1, leaves::old_bytes},
		{"writing an emptied file", "writev", on_file("writev", "out.sav"), "", "ENOSPC", before::twice_linked,
		 false, false, write_failed, no_space, 1, leaves::nothing},
		{"emptying", "ftruncate", on_file("ftruncate", "out.sav"), "", "EIO", before::twice_linked, false,
		 false, write_failed, io, 1, leaves::old_bytes},
		{"making the new file", "openat", R"(^openat\(\d+<[^>]*>, "\.sorvik-1")", "", "ENOSPC", before::file,
		 false, false, write_failed, no_space, 1, leaves::old_bytes},
		{"giving the new file the old one's mode", "fchmod", "^fchmod\\(" + temporary, "", "EIO",
		 before::file, false, false, write_failed, io, 1, leaves::old_bytes},
		{"closing the new file", "close", "^close\\(" + temporary, "", "EIO", before::file, false, false,
		 write_failed, io, 1, leaves::old_bytes},
		{"the check before the rename", "newfstatat", R"(^newfstatat\(\d+<[^>]*>, "out\.sav")", "", "EIO",
		 before::file, false, false, write_failed, io, 1, leaves::old_bytes},
		{"renaming the new file over the old", "renameat", R"(^renameat\()", "", "EIO", before::file, false,
		 false, write_failed, io, 1, leaves::old_bytes},
		{"closing", "close", output_closed, "", "EIO", before::nothing, false, false, write_failed, io, 1,
		 leaves::nothing},
		{"closing an emptied file", "close", output_closed, "", "EIO", before::twice_linked, false, false,
		 write_failed, io, 1, leaves::nothing},
		// The file goes by the name it opened as; the link may stay.
		{"closing a new file through a symbolic link", "close", output_closed, "", "EIO", before::nothing,
		 false, false, write_failed, reason(link, io_error), 1, leaves::nothing, true},
		{"the image's fstat", "newfstatat", on_file("newfstatat", "card.gme") + ", \"\"", "", "EIO",
		 before::nothing, false, false, write_failed, "", 1, leaves::nothing},
		// The descriptor's own check then refuses it, closed untouched.
		{"the stat of a reply naming the image", "newfstatat",
		 "^newfstatat\\(AT_FDCWD<[^>]*>, \"" + literally(image_path) + "\"", "", "EIO", before::nothing, true,
		 false, first_report + prompt(1) + image_refused + prompt(1) + second_report + prompt(2) + done, "", 0,
		 leaves::first_save},
		{"reading the card's start", "pread64", on_file("pread64", "card.gme"), "", "EIO", before::nothing,
		 false, false, read_error, fread_failed(io_error), 1, leaves::nothing},
		// A save's blocks are read before its report, which shows the
		// title from its first block.
		{"reading a later save", "pread64", on_file("pread64", "card.gme"), output_closed, "EIO",
		 before::nothing, false, false, first_report + prompt(1) + read_error, fread_failed(io_error), 1,
		 leaves::first_save},
		// Reply mode is set with TCSETSF, which drops what was typed
		// for the raw mode; the mode is put back with TCSETS, which
		// strace may name with another request of the same number.
		{"setting a raw terminal's reply mode", "ioctl", R"(^ioctl\(\d+</dev/tty>, (\w+ or )?TCSETSF,)", "",
		 "EIO", before::nothing, false, true, first_report, setting_failed(io_error), 1,
		 leaves::nothing},
		{"restoring a raw terminal's mode", "ioctl", R"(^ioctl\(\d+</dev/tty>, (\w+ or )?TCSETS,)", "", "EIO",
		 before::nothing, false, true, first_report + asking(1), restore_failed(io_error), 1, leaves::nothing},
	};
	for (const auto &c : cases) {
		auto set_up = [&] {
			for (const std::string &f : {reply, link, twin, path("second.sav")})
				std::filesystem::remove(f);
			if (c.existing != before::nothing)
				std::ofstream(reply) << old;
			if (c.existing == before::twice_linked) {
				ASSERT_EQ(::link(reply.c_str(), twin.c_str()), 0);
			}
			if (c.linked) {
				ASSERT_EQ(symlink("out.sav", link.c_str()), 0);
			}
		};
		session s;
		s.args = {image_path};
		s.raw_terminal = c.raw;
		const std::string &first = c.image_first ? image_path : c.linked ? link : reply;
		s.replies = {first + "\n", reply + "\n", "second.sav\n"};
		set_up();
		int number = run_traced(s).number(c.call, c.at, c.after);
		ASSERT_GT(number, 0) << c.label << ": no such call in the trace";
		set_up();
		s.wrapper = strace({"-e", failing(c.call, c.error, number)});
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + c.out) << c.label;
		EXPECT_EQ(o.err, c.err) << c.label;
		EXPECT_EQ(o.status, c.status) << c.label;
		EXPECT_EQ(file_exists(reply), c.left != leaves::nothing) << c.label;
		if (c.left != leaves::nothing) {
			EXPECT_EQ(read_file(reply), c.left == leaves::old_bytes ? old : card.save_file(1, 1)) << c.label;
		}
		for (const std::string &f : written())
			EXPECT_FALSE(f.starts_with(".sorvik-")) << c.label << ": " << f << " left";
	}
}

// The new file of a replacement goes where the old file is written in
// place after all (an owner or mode it cannot be given) and where the
// save fails; a temporary name of it that cannot be removed is reported
// and ends the run, before the old file is touched.
TEST_F(faults, a_replacements_temporary_that_cannot_be_removed_is_reported)
{
	const std::string reply = path("out.sav");
	const std::string old = "an existing file's own bytes";
	const std::string left = reason(path(".sorvik-1"), io_error);
	const struct {
		std::string label;
		std::string call, error; // fails at its first call
		std::string err;
	} cases[] = {
		{"written in place after all", "fchmod", "EPERM", left},
		{"a failed write", "writev", "ENOSPC", reason(reply, "No space left on device") + left},
	};
	for (const auto &c : cases) {
		std::ofstream(reply) << old;
		std::filesystem::remove(path(".sorvik-1"));
		session s;
		s.args = {put(two_saves_card())};
		s.replies = {reply + "\n", "second.sav\n"};
		s.wrapper = strace({"-e", failing(c.call, c.error, 1), "-e", failing("unlinkat", "EIO", 1)});
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + write_error) << c.label;
		EXPECT_EQ(o.err, c.err) << c.label;
		EXPECT_EQ(o.status, 1) << c.label;
		EXPECT_EQ(read_file(reply), old) << c.label;
		EXPECT_TRUE(file_exists(path(".sorvik-1"))) << c.label;
	}
}

// Standard output on the terminal, where each line is written at once:
// a write that fails is reported at the next flush with its own error,
// although other calls fail before that flush.
TEST_F(faults, a_failed_line_on_the_terminal_is_reported_with_its_error)
{
	image card = two_saves_card();
	struct {
		std::string label;
		std::string at;
		std::string after;
		std::set<std::string> files;
	} cases[] = {
		{"the banner's first line", R"(^write\(1<)", "", {}},
		{"the line feed after the first reply", R"(^write\(1<[^>]*>, "\\n", 1\))", R"(^read\(\d+</dev/tty>)",
		 {"first.sav"}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {put(card)};
		s.stdout_on_terminal = true;
		s.replies = {"first.sav\n", "second.sav\n"};
		int number = run_traced(s).number("write", c.at, c.after);
		ASSERT_GT(number, 0) << c.label;
		std::filesystem::remove(path("first.sav"));
		std::filesystem::remove(path("second.sav"));
		s.wrapper = strace({"-e", failing("write", "EIO", number)});
		outcome o = run(s);
		EXPECT_EQ(o.err, stdout_failed(io_error)) << c.label;
		EXPECT_EQ(o.status, 1) << c.label;
		EXPECT_EQ(written(), c.files) << c.label;
		std::filesystem::remove(path("first.sav"));
	}
}

// A symbolic link to the image planted at the reply's name while its open
// waits: the file that opened is the image, so it is closed untouched and
// the reply refused.
TEST_F(faults, a_link_planted_while_the_reply_opens_leaves_the_image_alone)
{
	image card = two_saves_card();
	std::string reply = path("out.sav");
	session s;
	s.args = {put(card)};
	s.replies = {reply + "\n", "first.sav\n", "second.sav\n"};
	const std::string open = opening(reply, "O_WRONLY");
	int number = run_traced(s).number("openat", open);
	ASSERT_GT(number, 0);
	for (const char *f : {"out.sav", "first.sav", "second.sav"})
		std::filesystem::remove(path(f));
	s.after_reply = [&](size_t index, int) {
		if (index != 0)
			return;
		ASSERT_TRUE(wait_for_line(trace_file(), open));
		ASSERT_EQ(symlink(path("card.gme").c_str(), reply.c_str()), 0);
	};
	outcome o = run_live(s, {delayed("openat", number)});
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + image_refused + prompt(1) + second_report +
				 prompt(2) + done);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1));
	EXPECT_EQ(read_file(path("second.sav")), card.save_file(2, 3));
	trace t = read_trace(trace_file());
	EXPECT_TRUE(t.shows(opening(reply, R"(O_WRONLY\|O_CREAT\|O_NOCTTY.*= \d+<[^>]*/card\.gme>)")))
	    << "the race was not staged: the image did not open at the reply";
	EXPECT_FALSE(t.shows(R"(^(write|writev|pwrite64|ftruncate|fallocate)\(\d+<[^>]*/card\.gme>)"));
}

// The name of a file whose write failed is made to lead elsewhere while
// the removal's check of it waits: nothing that the run did not open is
// removed, and its own file stays under the name it was moved to. Linux
// removes only by name, so one window is left that no test can close: a
// swap between that check and the unlink right after it (one call) would
// still remove the planted file. What the tool guarantees, and this row
// shows, is that a swap before the check is left alone.
TEST_F(faults, a_name_swapped_before_the_removal_is_left_alone)
{
	image card = two_saves_card();
	std::string reply = path("out.sav");
	std::ofstream(path("victim")) << "not the run's";
	session s;
	s.args = {put(card)};
	s.replies = {reply + "\n", "second.sav\n"};
	int write = run_traced(s).number("writev", on_file("writev", "out.sav"));
	ASSERT_GT(write, 0);
	std::filesystem::remove(reply);
	std::filesystem::remove(path("second.sav"));
	const std::string write_fails = failing("writev", "ENOSPC", write);
	int check = run_traced(s, {"-e", write_fails}).number("newfstatat", removal_check, removal_after);
	ASSERT_GT(check, 0);
	ASSERT_FALSE(file_exists(reply));
	s.after_reply = [&](size_t, int) {
		ASSERT_TRUE(wait_for_line(trace_file(), removal_check, removal_after));
		ASSERT_EQ(rename(reply.c_str(), path("moved.sav").c_str()), 0);
		ASSERT_EQ(symlink("victim", reply.c_str()), 0);
	};
	outcome o = run_live(s, {write_fails, delayed("newfstatat", check)});
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + write_error);
	EXPECT_EQ(o.err, reason(reply, "No space left on device"));
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(read_file(path("victim")), "not the run's");
	EXPECT_TRUE(file_exists(path("moved.sav")));
	EXPECT_TRUE(file_exists(reply));
}

// The old file is moved away and another put at its name while the file
// to replace it is written: the rename's check finds another file, so the
// new file goes, and both files are left as they are.
TEST_F(faults, a_file_put_at_the_name_while_its_replacement_is_written_is_left_alone)
{
	image card = two_saves_card();
	const std::string reply = path("out.sav");
	const std::string old = "an existing file's own bytes";
	session s;
	s.args = {put(card)};
	s.replies = {reply + "\n", "second.sav\n"};
	const std::string write = on_file("writev", ".sorvik-1");
	s.after_reply = [&](size_t index, int) {
		if (index != 0)
			return;
		ASSERT_TRUE(wait_for_line(trace_file(), write));
		ASSERT_EQ(rename(reply.c_str(), path("moved.sav").c_str()), 0);
		std::ofstream(reply) << "put there meanwhile";
	};
	std::ofstream(reply) << old;
	outcome o = run_live(s, {delayed("writev", 1)});
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + write_error);
	EXPECT_EQ(o.err, reason(reply, "replaced by another file while the save was written"));
	EXPECT_EQ(o.status, 1);
	expect_files({{"moved.sav", old}, {"out.sav", "put there meanwhile"}}, {}, "");
	EXPECT_TRUE(read_trace(trace_file()).shows(write)) << "the race was not staged";
}

// Ctrl+C while a call of the second save's output waits. An existing file
// is left as it was before it is emptied, and while the file to replace
// it is written; from just before it is emptied, or once the run has
// created it, it is removed. A second Ctrl+C while the removal's check
// waits lets the removal finish.
TEST_F(faults, an_interrupt_while_a_call_waits_leaves_only_whole_files)
{
	image card = two_saves_card();
	const std::string reply = path("out.sav");
	const std::string old = "an existing file's own bytes";
	struct {
		std::string label;
		std::string call; // delayed,
		std::string at;   // the first whose line matches this
		before existing;
		bool second_press;
		bool left;        // the existing file, as it was
	} cases[] = {
		{"the open of an existing file", "openat", opening(reply, R"(O_WRONLY\|O_CREAT\|O_NOCTTY)"), before::file,
		 false, true},
		{"the open of a new file", "openat", opening(reply, R"(O_WRONLY\|O_CREAT\|O_EXCL)"), before::nothing,
		 false, false},
		{"the emptying of an existing file", "ftruncate", on_file("ftruncate", "out.sav"), before::twice_linked,
		 false, false},
		{"the write of a file to replace an existing one", "writev", on_file("writev", ".sorvik-1"),
		 before::file, false, true},
		{"the write", "writev", on_file("writev", "out.sav"), before::nothing, false, false},
		{"the write, pressed twice", "writev", on_file("writev", "out.sav"), before::nothing, true, false},
	};
	for (const auto &c : cases) {
		auto set_up = [&] {
			for (const char *f : {"first.sav", "out.sav", "twin.sav"})
				std::filesystem::remove(path(f));
			if (c.existing != before::nothing)
				std::ofstream(reply) << old;
			if (c.existing == before::twice_linked) {
				ASSERT_EQ(link(reply.c_str(), path("twin.sav").c_str()), 0);
			}
		};
		session s;
		s.args = {put(card)};
		s.replies = {"first.sav\n", reply + "\n"};
		set_up();
		int number = run_traced(s).number(c.call, c.at);
		ASSERT_GT(number, 0) << c.label;
		std::vector<std::string> delays = {delayed(c.call, number)};
		auto press_at = [&](const std::string &line, const std::string &after, int master) {
			ASSERT_TRUE(wait_for_line(trace_file(), line, after)) << c.label;
			ASSERT_EQ(write(master, "\x03", 1), 1);
		};
		s.after_reply = [&](size_t index, int master) {
			if (index != 1)
				return;
			press_at(c.at, "", master);
			if (c.second_press && delays.size() > 1)
				press_at(removal_check, removal_after, master);
		};
		if (c.second_press) {
			// Where the removal checks the name, from a run with
			// the first press alone.
			set_up();
			run_live(s, delays);
			int check = read_trace(trace_file()).number("newfstatat", removal_check, removal_after);
			ASSERT_GT(check, 0) << c.label;
			delays.push_back(delayed("newfstatat", check));
		}
		set_up();
		outcome o = run_live(s, delays);
		std::set<std::string> files = {"first.sav"};
		if (c.left)
			files.insert("out.sav");
		if (c.existing == before::twice_linked)
			files.insert("twin.sav");
		EXPECT_EQ(o.status, 128 + SIGINT) << c.label;
		EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1)) << c.label;
		EXPECT_EQ(written(), files) << c.label;
		if (c.left) {
			EXPECT_EQ(read_file(reply), old) << c.label;
		}
	}
}

// Each system call of a run over two saves fails in turn. Whatever fails,
// the image stays whole, every file left is a complete save, and status 0
// comes only with every save written and the final message shown.
TEST_F(faults, every_system_call_failing_in_turn_leaves_only_whole_saves)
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
	trace clean = run_traced(s);

	// One count for each system call; exit_group cannot fail.
	std::map<std::string, int> calls;
	const std::regex call("^([a-z_0-9]+)\\(");
	std::smatch m;
	for (const std::string &line : clean.lines)
		if (std::regex_search(line, m, call) && m[1] != "exit_group")
			calls[m[1]]++;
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

// A stop that comes while the terminal's raw mode is put back after a
// reply leaves that mode in place: the reply mode is not set again, nor
// the prompt shown again. The run is an orphaned process group, in which
// the kernel drops the stop itself, so what the run does is the handler's.
TEST_F(faults, a_stop_while_the_mode_is_put_back_does_not_set_it_again)
{
	image card = two_saves_card();
	session s;
	s.args = {put(card)};
	s.raw_terminal = true;
	s.replies = {"first.sav\n", "second.sav\n"};
	const std::string restore = R"(^ioctl\(\d+</dev/tty>, (\w+ or )?TCSETS,)";
	const std::string read_reply = R"(^read\(\d+</dev/tty>)";
	int number = run_traced(s).number("ioctl", restore, read_reply);
	ASSERT_GT(number, 0);
	for (const char *f : {"first.sav", "second.sav"})
		std::filesystem::remove(path(f));
	s.after_reply = [&](size_t index, int) {
		if (index != 0)
			return;
		ASSERT_TRUE(wait_for_line(trace_file(), restore, read_reply));
		kill(session_tool(), SIGTSTP);
	};
	outcome o = run_live(s, {delayed("ioctl", number)});
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + done);
	EXPECT_EQ(o.status, 0);
	EXPECT_TRUE(o.mode_restored);
	EXPECT_EQ(o.terminal.find(asking(1)), std::string::npos) << o.terminal;
	EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1));
	EXPECT_EQ(read_file(path("second.sav")), card.save_file(2, 3));
	// The stop came as the delayed restore returned, before the run went on.
	const std::vector<std::string> lines = read_trace(trace_file()).lines;
	auto restored = std::find_if(lines.begin(), lines.end(),
				     [](const std::string &line) { return line.ends_with("(DELAYED)"); });
	ASSERT_NE(restored, lines.end());
	EXPECT_TRUE(restored + 1 != lines.end() && restored[1].starts_with("--- SIGTSTP "))
	    << "the race was not staged";
}

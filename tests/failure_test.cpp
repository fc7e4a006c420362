// Every way a run ends early: its messages, its status, and what it
// leaves behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "card_test.h"

using card_image::image;

namespace {

const std::string first_report = report(1, 1, "FIRST", "ONE");
const std::string second_report = report(2, 3, "SECOND", "TWO");
const std::string illegal_seek = fseek_failed("Illegal seek");

class failures : public card_test {
protected:
	// A FIFO that the test holds open for reading, so that an open for
	// writing does not fail at once; closed with the test.
	std::string fifo_with_reader(const std::string &name)
	{
		EXPECT_EQ(mkfifo(path(name).c_str(), 0644), 0);
		reader = open(path(name).c_str(), O_RDONLY | O_NONBLOCK);
		EXPECT_GE(reader, 0);
		return name;
	}

	// Whether the FIFO's reader was handed any byte.
	bool reader_got_bytes()
	{
		char byte;
		return read(reader, &byte, 1) > 0;
	}

	void TearDown() override
	{
		if (reader >= 0)
			close(reader);
		card_test::TearDown();
	}

private:
	int reader = -1;
};

} // namespace

TEST_F(failures, the_command_line_is_checked)
{
	put(image());
	ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
	// The unreadable image is read by a user that its mode binds.
	put(image(), card_image::full_size, "unreadable.gme");
	ASSERT_EQ(chmod(path("unreadable.gme").c_str(), 0), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	// An image that cannot be opened also gives the system's reason, so
	// that a missing file and an unreadable one can be told apart.
	const std::string dialogue_takes_one =
		refusal("the dialogue takes one image; -l, -d and -c take one or more");
	std::vector<std::string> too_many_texts;
	for (int i = 0; i < 33; i++)
		too_many_texts.insert(too_many_texts.end(), {"-s", "x"});
	too_many_texts.push_back("card.gme");
	const std::string valid_controls = "Valid arguments are:\n"
					   "  - 'none', 'off'\n"
					   "  - 'simple', 'never'\n"
					   "  - 'existing', 'nil'\n"
					   "  - 'numbered', 't'\n";
	struct {
		std::vector<std::string> args;
		std::string message;
		std::string err;
		std::vector<std::pair<std::string, std::string>> environment = {};
	} cases[] = {
		// Only a run with no argument at all shows the banner and the
		// usage; every other usage error is its reason and one line more
		// on standard error.
		{{}, cp437_banner() + usage, refusal("no image given")},
		{{"-l"}, "", usage_error("no image given")},
		{{"card.gme", "card.gme"}, "", dialogue_takes_one + try_help},
		{{"--bogus", "card.gme"}, "", usage_error("unknown option '--bogus'")},
		{{"-lz", "card.gme"}, "", usage_error("unknown option '-z'")},
		{{"--list=x", "card.gme"}, "", usage_error("--list takes no argument")},
		{{"--d", "card.gme"}, "", usage_error("ambiguous option '--d'")},
		{{"card.gme", "-s"}, "", usage_error("-s needs a text")},
		{too_many_texts, "", usage_error("-s may be given at most 32 times")},
		{{"-b", "-l", "card.gme"}, "", usage_error("-b goes only with -c")},
		{{"-S", ".old", "card.gme"}, "", usage_error("-S goes only with -c")},
		{{"-c", "new.mcr", "--backup=xyz", "card.gme"}, "",
		 refusal("invalid argument 'xyz' for '--backup'") + valid_controls + try_help},
		{{"-c", "new.mcr", "--backup=n", "card.gme"}, "",
		 refusal("ambiguous argument 'n' for '--backup'") + valid_controls + try_help},
		{{"-c", "new.mcr", "-b", "card.gme"}, "",
		 refusal("invalid argument 'xyz' for 'VERSION_CONTROL'") + valid_controls + try_help, {{"VERSION_CONTROL", "xyz"}}},
		{{"-c", "new.mcr", "-S"}, "", usage_error("-S needs a suffix")},
		// Options that would do nothing in the mode.
		{{"-H", "card.gme"}, "", usage_error("-H goes only with -l")},
		{{"-d", "out", "--with-filename", "card.gme"}, "", usage_error("--with-filename goes only with -l")},
		{{"-c", "new.mcr", "--no-filename", "card.gme"}, "", usage_error("--no-filename goes only with -l")},
		{{"-c", "new.mcr", "-f", "mcs", "card.gme"}, "", usage_error("-f does not go with -c")},
		{{"-c", "new.mcr", "--icons=never", "card.gme"}, "", usage_error("--icons does not go with -c")},
		{{"-d", "out", "-d", "other", "card.gme"}, "", usage_error("-d given twice with another folder")},
		{{"-c", "a.mcr", "--card=b.mcr", "card.gme"}, "", usage_error("-c given twice with another card")},
		{{"-d", "out", "-f", "mcs", "-f", "raw", "card.gme"}, "", usage_error("-f given twice with another format")},
		{{"--fresh", "-l", "card.gme"}, "", usage_error("--fresh goes only with -c")},
		{{"--replace", "-d", "out", "card.gme"}, "", usage_error("--replace goes only with -c")},
		{{"-n", "-l", "card.gme"}, "", usage_error("--dry-run goes only with -c or -d")},
		{{"--dry-run", "card.gme"}, "", usage_error("--dry-run goes only with -c or -d")},
		{{"-p", "-l", "card.gme"}, "", usage_error("-p goes only with -d")},
		{{"--json", "card.gme"}, "", usage_error("--json goes with -l")},
		{{"-c", "new.txt", "card.gme"}, "", "sorvik: new.txt: unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n" + try_help},
		{{"-c", "new.mcr"}, "", usage_error("no image given")},
		{{"missing.gme"}, cp437_banner() + not_found, reason("missing.gme", "No such file or directory")},
		{{"folder"}, cp437_banner() + not_found, reason("folder", "Is a directory")},
		{{"unreadable.gme"}, cp437_banner() + not_found, reason("unreadable.gme", "Permission denied")},
	};
	for (const auto &c : cases) {
		session s;
		s.args = c.args;
		s.environment = c.environment;
		s.unprivileged = true;
		outcome o = run(s);
		EXPECT_EQ(o.out, c.message) << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(written(), std::set<std::string>{"folder"});
	}
	chmod(path("unreadable.gme").c_str(), 0644); // for the check that no image changed
}

// A FIFO with no reader fails its open at once instead of holding the
// run; one with a reader opens, but cannot be positioned, and is refused
// before a byte of the save reaches the reader.
TEST_F(failures, an_output_that_cannot_seek_fails_as_a_write_error)
{
	std::string card = put(two_saves_card());
	ASSERT_EQ(mkfifo(path("no-reader").c_str(), 0644), 0);
	struct {
		std::string reply;
		std::string out; // after the save's prompt
		std::string err;
	} cases[] = {
		{"no-reader", write_error, reason("no-reader", "No such device or address")},
		{fifo_with_reader("reader"), seek_write_error, illegal_seek},
	};
	for (const auto &c : cases) {
		outcome o = run({card}, {c.reply + "\n"});
		EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + c.out) << c.reply;
		EXPECT_EQ(o.err, c.err) << c.reply;
		EXPECT_EQ(o.status, 1) << c.reply;
	}
	EXPECT_FALSE(reader_got_bytes());
	EXPECT_EQ(written(), (std::set<std::string>{"no-reader", "reader"}));
}

TEST_F(failures, an_output_that_cannot_be_opened_ends_the_run)
{
	std::string card = put(two_saves_card());
	ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
	// Each says why, before the failure's own message.
	const struct {
		std::string reply;
		std::string err;
	} cases[] = {
		{"\n", no_file_name},
		{"\x04", no_file_name},
		{"missing/dir/out\n", reason("missing/dir/out", "No such file or directory")},
		{"first.sav/under-a-file\n", reason("first.sav/under-a-file", "Not a directory")},
		{"folder\n", reason("folder", "Is a directory")},
	};
	for (const auto &c : cases) {
		outcome o = run({card}, {"first.sav\n", c.reply});
		EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + write_error)
		    << c.reply;
		EXPECT_EQ(o.err, c.err) << c.reply;
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(read_file(path("first.sav")), two_saves_card().save_file(1, 1));
		EXPECT_EQ(written(), (std::set<std::string>{"first.sav", "folder"}));
	}
}

// A file-size limit, with the signal it raises at its default action as
// a shell leaves it: the run fails, the files before stay whole, and the
// file that could not be written in full is removed.
TEST_F(failures, a_write_that_fails_ends_the_run_and_leaves_no_part_of_a_save)
{
	std::string card = put(two_saves_card());
	session s;
	s.args = {card};
	s.replies = {"first.sav\n", "second.sav\n"};
	s.file_size_limit = 54 + 8192; // room for the first save only
	outcome disk = run(s);
	EXPECT_EQ(disk.out, cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + write_error);
	EXPECT_EQ(disk.err, reason("second.sav", "File too large"));
	EXPECT_EQ(disk.status, 1);
	EXPECT_EQ(read_file(path("first.sav")), two_saves_card().save_file(1, 1));
	EXPECT_EQ(written(), std::set<std::string>{"first.sav"});

	// Named through a symbolic link, the file itself is removed.
	ASSERT_EQ(symlink("target.sav", path("link.sav").c_str()), 0);
	s.replies = {"first.sav\n", "link.sav\n"};
	outcome linked = run(s);
	EXPECT_EQ(linked.status, 1);
	EXPECT_FALSE(file_exists(path("target.sav")));
}

// A file system of 16 KiB with a small old file on it: the 3-block save
// does not fit beside it. The old file stays as it was, bytes, mode and
// owner, and the file that was to replace it goes. Mounting needs root
// (as the tests run in CI); elsewhere the test is skipped.
TEST_F(failures, a_full_disk_leaves_the_file_it_was_to_replace_as_it_was)
{
	const std::string small = path("small");
	ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
	if (mount("sorvik-test", small.c_str(), "tmpfs", 0, "size=16k") != 0)
		GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
	struct unmount {
		std::string at;
		~unmount() { umount2(at.c_str(), MNT_DETACH); }
	} mounted{small};
	const std::string old = std::string(100, 'o');
	const std::string old_file = small + "/old.psx";
	file_mode before = put_old_file(old_file, old, 0640);
	outcome o = run({put(two_saves_card())}, {"/dev/null\n", "small/old.psx\n"});
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + write_error);
	EXPECT_EQ(o.err, reason("small/old.psx", "No space left on device"));
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(folder_files(small), (std::map<std::string, std::string>{{"old.psx", old}}));
	EXPECT_EQ(mode_of(old_file), before);
}

// The reader of standard output or standard error goes away before the
// second reply, and SIGPIPE is at its default, as in a shell: the failure
// that follows undoes its work before its message kills the run. Only an
// output's own failures leave an unfinished file, and those report on
// standard output; standard error's row shows its message killing the run.
TEST_F(failures, a_failure_whose_message_meets_a_reader_gone_removes_the_unfinished_file_first)
{
	image card = two_saves_card();
	std::string image_name = put(card);
	struct {
		std::string label;
		int stream;
		std::string second_reply;
		std::set<std::string> files;
	} cases[] = {
		// The FIFO is made for the second row.
		{"standard output, a write fails", 1, "second.sav", {"first.sav", "fifo"}},
		{"standard error, an output cannot be positioned", 2, fifo_with_reader("fifo"), {"first.sav", "fifo"}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {image_name};
		s.replies = {"first.sav\n", c.second_reply + "\n"};
		s.file_size_limit = 54 + 8192; // room for the first save only
		s.reader_gone = c.stream;
		s.reader_gone_at = 1;
		outcome o = run(s);
		EXPECT_EQ(o.status, 128 + SIGPIPE) << c.label;
		EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1)) << c.label;
		EXPECT_EQ(written(), c.files) << c.label;
		std::filesystem::remove(path("first.sav"));
	}
	EXPECT_FALSE(reader_got_bytes());
}

// Started with standard descriptors closed, the run opens them on
// /dev/null first, so none of its own files becomes one: a report on
// standard error does not land in an output (here a FIFO, whose reader
// would see it). A closed standard output still fails as one.
TEST_F(failures, closed_standard_descriptors_take_none_of_the_runs_files)
{
	image card = two_saves_card();
	std::string image_name = put(card);
	const std::map<std::string, std::string> both = {{"first.sav", card.save_file(1, 1)},
							 {"second.sav", card.save_file(2, 3)}};
	const std::string runs_file_as_standard =
	    R"re(^openat\(.*"(card\.gme|/dev/tty|first\.sav|second\.sav|fifo)".* = [0-2]<)re";
	struct {
		std::string label;
		std::vector<int> closed;
		std::string reply;
		std::string out;
		std::string err;
		int status;
		std::map<std::string, std::string> files; // the FIFO aside
	} cases[] = {
		{"0 and 2 closed", {0, 2}, "first.sav",
		 cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + done, "", 0, both},
		{"0 and 2 closed, a report on standard error", {0, 2}, fifo_with_reader("fifo"),
		 cp437_banner() + first_report + prompt(1) + seek_write_error, "", 1, {}},
		{"1 closed", {1}, "first.sav", "", stdout_failed("Bad file descriptor"), 1, {}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {image_name};
		s.replies = {c.reply + "\n", "second.sav\n"};
		s.closed_fds = c.closed;
		outcome o;
		if (have_strace()) {
			trace t = run_traced(s, {}, &o);
			EXPECT_FALSE(t.shows(runs_file_as_standard)) << c.label;
		} else {
			o = run(s);
		}
		EXPECT_EQ(o.out, c.out) << c.label;
		EXPECT_EQ(o.err, c.err) << c.label;
		EXPECT_EQ(o.status, c.status) << c.label;
		expect_files(c.files, {"fifo"}, c.label);
		for (const auto &[name, bytes] : c.files)
			std::filesystem::remove(path(name));
	}
	EXPECT_FALSE(reader_got_bytes());
}

// Standard output on a full device: the run stops where it first flushes,
// says so on standard error, and writes no save it has not asked about.
TEST_F(failures, standard_output_that_cannot_be_written_ends_the_run)
{
	std::string full = full_device();
	image empty;
	for (const image &card : {empty, two_saves_card()}) {
		session s;
		s.args = {put(card)};
		s.replies = {"first.sav\n", "second.sav\n"};
		s.stdout_path = full;
		outcome o = run(s);
		EXPECT_EQ(o.err, stdout_failed("No space left on device"));
		EXPECT_EQ(o.status, 1);
		EXPECT_TRUE(written().empty());
	}
}

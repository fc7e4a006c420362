// The dialogue of a run and the single-save file, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include "card_test.h"

using card_image::image;

namespace {

image one_save_card()
{
	image card;
	card.states("QF").description(1, "PLUM ORCHARD  Day 3").name(1, "BXTEST-00001PLUMS");
	return card;
}

std::string utf8_banner()
{
	static const std::map<char, std::string> box = {
		{'\xC9', "\u2554"}, {'\xCD', "\u2550"}, {'\xCB', "\u2566"}, {'\xBB', "\u2557"},
		{'\xBA', "\u2551"}, {'\xCC', "\u2560"}, {'\xCE', "\u256C"}, {'\xB9', "\u2563"},
		{'\xC8', "\u255A"}, {'\xCA', "\u2569"}, {'\xBC', "\u255D"}};
	std::string text;
	for (char c : cp437_banner())
		text += box.count(c) ? box.at(c) : std::string(1, c);
	return text;
}

// Longer than a run takes to reach the open of its file.
constexpr time_t lease_wait_s = 10;

// Another program's read lease on a file, as a file server takes one: an
// open for writing breaks it, the kernel signals the holder (SIGIO) and
// the holder gives it up. Returns the holder once the lease is held, -1
// if it could not be taken; the holder ends with status 0 once it has
// seen the break.
pid_t hold_lease(const std::string &file)
{
	int ready[2];
	if (pipe(ready) != 0)
		return -1;
	pid_t holder = fork();
	if (holder == 0) {
		close(ready[0]);
		// Blocked, so that the break waits to be taken instead of
		// ending the holder.
		sigset_t io;
		sigemptyset(&io);
		sigaddset(&io, SIGIO);
		sigprocmask(SIG_BLOCK, &io, nullptr);
		int fd = open(file.c_str(), O_RDONLY);
		char held = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
		if (write(ready[1], &held, 1) != 1 || !held)
			_exit(2);
		const timespec limit = {lease_wait_s, 0};
		bool broken = sigtimedwait(&io, nullptr, &limit) == SIGIO;
		fcntl(fd, F_SETLEASE, F_UNLCK);
		_exit(broken ? 0 : 1);
	}
	close(ready[1]);
	char held = 0;
	bool is_held = holder > 0 && read(ready[0], &held, 1) == 1 && held;
	close(ready[0]);
	if (holder > 0 && !is_held)
		waitpid(holder, nullptr, 0);
	return is_held ? holder : -1;
}

class dialogue : public card_test {};

} // namespace

TEST_F(dialogue, one_save_dialogue_and_file)
{
	image card = one_save_card();
	outcome o = run({put(card)}, {"plums.sav\n"});
	EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
				 prompt(1) + done);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(read_file(path("plums.sav")), card.save_file(1, 1));
	EXPECT_EQ(read_file(path("plums.sav")).size(), 54u + 8192u);
	EXPECT_EQ(written(), std::set<std::string>{"plums.sav"});
	// Created as any program's new file: 0666 less the umask.
	mode_t mask = umask(0);
	umask(mask);
	struct stat status;
	ASSERT_EQ(stat(path("plums.sav").c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(dialogue, dialogue_on_the_terminal_shows_prompt_and_echo)
{
	session s;
	s.args = {put(one_save_card())};
	s.replies = {"plums.sav\n"};
	s.stdout_on_terminal = true;
	outcome o = run(s);
	EXPECT_EQ(o.terminal, on_terminal(cp437_banner() +
					   report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
					   asking(1) + "plums.sav\n\n" + done));
	EXPECT_EQ(o.status, 0);
}

// As a shell's > does: one that its user may write but not read too, and
// one under another program's lease, whose break the open waits for.
// Root passes every permission check, so then the tool runs as a user
// that the file's mode binds.
TEST_F(dialogue, an_existing_file_is_replaced_without_asking)
{
	image card = one_save_card();
	std::string image_name = put(card);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // the unprivileged run reads the image
	struct {
		std::string label;
		mode_t mode;
		bool leased;
	} cases[] = {
		{"0644", 0644, false},
		{"write-only", 0200, false},
		{"under a lease", 0644, true},
	};
	for (const auto &c : cases) {
		std::ofstream(path("old.sav")) << std::string(100000, 'x');
		ASSERT_EQ(chmod(path("old.sav").c_str(), c.mode), 0);
		if (geteuid() == 0) {
			ASSERT_EQ(chown(path("old.sav").c_str(), unprivileged_user, unprivileged_user), 0);
		}
		pid_t holder = c.leased ? hold_lease(path("old.sav")) : 0;
		ASSERT_GE(holder, 0) << c.label << ": no lease could be taken";
		session s;
		s.args = {image_name};
		s.replies = {"old.sav\n"};
		s.unprivileged = c.mode == 0200;
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
					 prompt(1) + done) << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_EQ(read_file(path("old.sav")), card.save_file(1, 1)) << c.label;
		if (c.leased) {
			int status = -1;
			ASSERT_EQ(waitpid(holder, &status, 0), holder);
			EXPECT_EQ(status, 0) << c.label << ": the lease was not broken";
		}
		std::filesystem::remove(path("old.sav"));
	}
}

// An existing file is replaced by a new one, renamed over it once whole:
// a program that has the old file open keeps reading the old bytes, and
// the name keeps the old file's mode, owner and group. Where a rename
// would change the file or cannot be done, the file is written in place,
// as a shell's > does, and a reader sees the new bytes. Rows that need
// another user are run only as root.
TEST_F(dialogue, an_existing_file_is_replaced_once_whole_or_else_written_in_place)
{
	image card = one_save_card();
	std::string image_name = put(card);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // the unprivileged run reads the image
	const std::string old = "an existing file's own bytes";
	const bool root = geteuid() == 0;
	enum class named { once, through_a_link, twice }; // the old file
	struct {
		std::string label;
		std::string folder;   // made for the row, with this mode and owner
		mode_t folder_mode;
		uid_t folder_owner;
		std::string file;     // the old file, in the folder
		uid_t file_owner;     // where not the one put_old_file gives
		named names;
		std::string reply;
		bool unprivileged;
		bool needs_root;
		bool replaced;
	} cases[] = {
		{"a file of its own", "plain", 0755, 0, "old.sav", unprivileged_user, named::once, "plain/old.sav", false,
		 false, true},
		{"by an absolute path", "plain", 0755, 0, "old.sav", unprivileged_user, named::once,
		 path("plain/old.sav"), false, false, true},
		{"a symbolic link", "plain", 0755, 0, "old.sav", unprivileged_user, named::through_a_link,
		 "plain/link.sav", false, false, false},
		{"a file with a second name", "plain", 0755, 0, "old.sav", unprivileged_user, named::twice,
		 "plain/old.sav", false, false, false},
		{"an owner the run cannot give", "open", 0777, 0, "old.sav", 0, named::once, "open/old.sav", true, true,
		 false},
		{"a sticky folder, the file another's", "sticky", 01777, unprivileged_user, "old.sav", unprivileged_user,
		 named::once, "sticky/old.sav", false, true, false},
		{"a folder that takes no new file", "closed", 0555, 0, "old.sav", unprivileged_user, named::once,
		 "closed/old.sav", true, false, false},
	};
	for (const auto &c : cases) {
		if (c.needs_root && !root)
			continue;
		const std::string folder = path(c.folder);
		const std::string file = folder + "/" + c.file;
		ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << c.label;
		file_mode before = put_old_file(file, old, 0646);
		if (root) {
			ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0) << c.label;
			before = mode_of(file);
		}
		if (c.names == named::through_a_link) {
			ASSERT_EQ(symlink("old.sav", (folder + "/link.sav").c_str()), 0);
		}
		if (c.names == named::twice) {
			ASSERT_EQ(link(file.c_str(), (folder + "/twin.sav").c_str()), 0);
		}
		int reader = open(file.c_str(), O_RDONLY);
		ASSERT_GE(reader, 0) << c.label;
		ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0) << c.label;
		if (root) {
			ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0) << c.label;
		}
		session s;
		s.args = {image_name};
		s.replies = {c.reply + "\n"};
		s.unprivileged = c.unprivileged;
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
					 prompt(1) + done) << c.label;
		EXPECT_EQ(o.err, "") << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_EQ(read_file(file), card.save_file(1, 1)) << c.label;
		EXPECT_EQ(mode_of(file), before) << c.label;
		std::string seen(old.size(), '\0');
		EXPECT_EQ(pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size())) << c.label;
		EXPECT_EQ(seen == old, c.replaced) << c.label << ": the reader's file was written in place";
		close(reader);
		for (const auto &entry : std::filesystem::directory_iterator(folder))
			EXPECT_FALSE(entry.path().filename().string().starts_with(".sorvik-")) << c.label;
		if (c.names == named::through_a_link) {
			EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.sav"));
		}
		if (c.names == named::twice) {
			EXPECT_EQ(read_file(folder + "/twin.sav"), card.save_file(1, 1));
		}
		ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
		std::filesystem::remove_all(folder);
	}
}

// Each prompt takes one line, and a reply never holds a line feed. What
// was typed while the terminal was in another program's raw mode was
// meant for that program: it is dropped as the line mode is set. In line
// mode, a line typed ahead answers the next prompt.
TEST_F(dialogue, typed_ahead_answers_a_prompt_only_in_line_mode)
{
	image card = two_saves_card();
	std::string image_name = put(card);
	struct {
		std::string label;
		bool raw;
		std::string typed_ahead;
		std::vector<std::string> replies;
	} cases[] = {
		{"raw: lines typed ahead", true, "a\nb\nc\nd\n", {"one\n", "two\n"}},
		{"raw: a word without Enter", true, "orch", {"one\n", "two\n"}},
		{"line mode: a line typed ahead", false, "one\n", {"two\n"}},
		{"line mode: both lines typed ahead", false, "one\ntwo\n", {}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {image_name};
		s.raw_terminal = c.raw;
		s.typed_ahead = c.typed_ahead;
		s.replies = c.replies;
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
					 report(2, 3, "SECOND", "TWO") + prompt(2) + done)
		    << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_EQ(written(), (std::set<std::string>{"one", "two"})) << c.label;
		EXPECT_EQ(read_file(path("one")), card.save_file(1, 1)) << c.label;
		EXPECT_EQ(read_file(path("two")), card.save_file(2, 3)) << c.label;
		std::filesystem::remove(path("one"));
		std::filesystem::remove(path("two"));
	}
}

// Piped through tee or grep, the banner still reads as the terminal
// behind them shows it.
TEST_F(dialogue, banner_follows_the_locale_on_a_terminal_or_not)
{
	struct {
		bool on_terminal;
		const char *locale;
		std::string banner;
	} cases[] = {
		{false, "C", cp437_banner()},
		{false, "C.UTF-8", utf8_banner()},
		{true, "C", on_terminal(cp437_banner())},
		{true, "C.UTF-8", on_terminal(utf8_banner())},
	};
	for (const auto &c : cases) {
		session s;
		s.stdout_on_terminal = c.on_terminal;
		s.locale = c.locale;
		outcome o = run(s);
		EXPECT_EQ(o.out, c.banner + (c.on_terminal ? on_terminal(usage) : usage))
		    << c.on_terminal << " " << c.locale;
		EXPECT_EQ(o.status, 1);
	}
}

// C0 controls, DEL and the C1 range, raw (CSI 0x9B, OSC 0x9D) and in
// their UTF-8 forms, are shown as '?'; other bytes as they are.
TEST_F(dialogue, control_bytes_are_shown_as_question_marks_and_written_raw)
{
	struct {
		std::string description, name, shown_description, shown_name;
	} cases[] = {
		{"A\x01" "B\x1b[2J\x1f\x7f" "C\xa0\xff D", "N\t\x1b]0;x\x07" "M\xe9",
		 "A?B?[2J??C\xa0\xff D", "N??]0;x?M\xe9"},
		{"\x9b" "2J\x9d" "0;title\x07" "end", "\x9b" "H\x80\x9f\xa0",
		 "?2J?0;title?end", "?H??\xa0"},
		{"\xc2\x9b" "2J \xc2\x9d" "0;t\xc2\x9c", "\xc3\x84\xc2\x9b" "1m",
		 "\xc2?2J \xc2?0;t\xc2?", "\xc3?\xc2?1m"},
	};
	for (const auto &c : cases) {
		image card;
		card.states("Q").description(1, c.description).name(1, c.name);
		outcome o = run({put(card)}, {"out\n"});
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, c.shown_description, c.shown_name) +
					 prompt(1) + done);
		EXPECT_EQ(read_file(path("out")), card.save_file(1, 1));
	}
}

TEST_F(dialogue, replies_come_from_the_terminal_not_standard_input)
{
	session s;
	s.args = {put(one_save_card())};
	s.stdin_pipe = true;
	s.stdin_data = "from-stdin\n";
	s.replies = {"from-tty\n"};
	outcome o = run(s);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(written(), std::set<std::string>{"from-tty"});
}

// A line is ended by Enter or by Ctrl+D; it fits when its characters and
// its line feed, if it has one, fit into 80. Each case types a second line
// at once behind the first: it answers the prompt asked again.
TEST_F(dialogue, a_reply_that_does_not_fit_is_dropped_whole_and_asked_again)
{
	const std::string longest(79, 'n');
	struct {
		std::string typed;
		std::string taken; // empty when the line does not fit
	} cases[] = {
		{longest + "\n", longest},
		{longest + "x\n", ""},
		{std::string(300, 'y') + "\n", ""},
		{std::string(5000, 'z') + "\n", ""},
		{longest + "x\x04", longest + "x"},
		{longest + "xx\x04", ""},
		{std::string(256 + 80, 'v') + "\x04", ""},
	};
	image card = one_save_card();
	std::string image_name = put(card);
	std::string banner_and_report =
	    cp437_banner() + report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS");
	for (const auto &c : cases) {
		std::string second = "second-" + std::to_string(c.typed.size());
		std::set<std::string> before = written();
		outcome o = run({image_name}, {c.typed + second + "\n"});
		std::set<std::string> now = written(), added;
		std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
				    std::inserter(added, added.begin()));
		bool fits = !c.taken.empty();
		std::string taken = fits ? c.taken : second;
		EXPECT_EQ(o.out, banner_and_report + prompt(1) +
					 (fits ? "" : too_long + prompt(1)) + done)
		    << c.typed.size();
		EXPECT_EQ(added, std::set<std::string>{taken}) << c.typed.size();
		EXPECT_EQ(read_file(path(taken)), card.save_file(1, 1));
		EXPECT_EQ(o.status, 0);
	}
}

// Left in raw mode by some other program, the terminal still takes a
// line with echo and Enter, and gets its raw mode back.
TEST_F(dialogue, a_reply_is_read_in_line_mode_and_the_mode_put_back)
{
	session s;
	s.args = {put(one_save_card())};
	s.raw_terminal = true;
	s.stdout_on_terminal = true;
	s.replies = {"plumz\x7f" "s\r"};
	outcome o = run(s);
	EXPECT_NE(o.terminal.find(asking(1) + "plumz\b \bs"), std::string::npos) << o.terminal;
	EXPECT_EQ(o.status, 0);
	EXPECT_TRUE(file_exists(path("plums")));
	EXPECT_TRUE(o.mode_restored);
}

// By any path: the reply is refused before any open for writing, so the
// image is never opened for writing (which sync tools would take as a
// change); only the file of the second reply is.
TEST_F(dialogue, a_reply_naming_the_image_is_refused_and_asked_again)
{
	std::string image_name = put(one_save_card());
	ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
	ASSERT_EQ(symlink("card.gme", path("soft.gme").c_str()), 0);
	ASSERT_EQ(link(path("card.gme").c_str(), path("hard.gme").c_str()), 0);
	const std::string names[] = {image_name, path(image_name), "./sub/../card.gme", "soft.gme",
				     "hard.gme"};
	const std::string other_open_for_writing = R"re(^openat\((?!.*"(kept\.sav|/dev/tty)").*O_(WRONLY|RDWR))re";
	for (const std::string &name : names) {
		std::filesystem::remove(path("kept.sav")); // new each time, not replaced
		session s;
		s.args = {image_name};
		s.replies = {name + "\n", "kept.sav\n"};
		outcome o;
		if (have_strace()) {
			trace t = run_traced(s, {}, &o);
			EXPECT_TRUE(t.shows(R"(^openat\(.*"kept\.sav", O_WRONLY)")) << name;
			EXPECT_FALSE(t.shows(other_open_for_writing)) << name;
		} else {
			o = run(s);
		}
		EXPECT_EQ(o.out, cp437_banner() +
				     report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
				     prompt(1) + image_refused + prompt(1) + done)
		    << name;
		EXPECT_EQ(o.status, 0);
		EXPECT_EQ(read_file(path("hard.gme")), read_file(path("card.gme")));
	}
}

// A save's file is not replaced by a later one, by whatever path the reply
// names it; /dev/null, which keeps nothing, may take any number of saves.
// A file that a reply creates is new, even where the system gives it the
// inode of an earlier save's file that was removed (as ext4 does).
TEST_F(dialogue, a_reply_naming_the_file_of_an_earlier_save_is_refused_and_asked_again)
{
	image card;
	card.states("QQQQ").name(1, "A").name(2, "B").name(3, "C").name(4, "D");
	std::string image_name = put(card);
	std::string dialogue;
	for (int n = 1; n <= 4; n++)
		dialogue += report(n, 1, "", std::string(1, static_cast<char>('A' + n - 1))) + prompt(n);
	struct {
		std::string label;
		std::vector<std::string> replies;
		std::string refused; // after save 4's prompt
		std::set<std::string> files;
		std::string removed = ""; // once save 2's prompt shows
	} cases[] = {
		{"earlier files", {"a\n", "b\n", "c\n", "c\n", "./a\n", "d\n"},
		 earlier_save_refused(3) + prompt(4) + earlier_save_refused(1) + prompt(4), {"a", "b", "c", "d"}},
		{"/dev/null twice", {"/dev/null\n", "/dev/null\n", "c\n", "d\n"}, "", {"c", "d"}},
		{"a new file after save 1's was removed", {"a\n", "b\n", "c\n", "d\n"}, "", {"b", "c", "d"}, "a"},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {image_name};
		s.replies = c.replies;
		s.at_prompt = [&](size_t index, int) {
			if (index == 1 && !c.removed.empty())
				std::filesystem::remove(path(c.removed));
		};
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + dialogue + c.refused + done) << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_EQ(written(), c.files) << c.label;
		for (const std::string &f : c.files) {
			EXPECT_EQ(read_file(path(f)), card.save_file(static_cast<size_t>(f[0] - 'a' + 1), 1)) << c.label;
			std::filesystem::remove(path(f));
		}
	}
}

TEST_F(dialogue, end_of_input_or_no_terminal_is_an_empty_name)
{
	std::string image_name = put(one_save_card());
	session ctrl_d;
	ctrl_d.args = {image_name};
	ctrl_d.replies = {"\x04"};
	session no_tty;
	no_tty.args = {image_name};
	no_tty.no_terminal = true;
	for (const session &s : {ctrl_d, no_tty}) {
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() +
				     report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS") +
				     prompt(1) + write_error);
		EXPECT_EQ(o.status, 1);
		EXPECT_TRUE(written().empty());
	}
}

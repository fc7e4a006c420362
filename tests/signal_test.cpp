// The signals that end a run from outside: each puts back what the run
// holds (the terminal's mode at a prompt, the unfinished file while a save
// is written) and then ends the run as the signal itself does, 128 + its
// number in a shell. One that the run's parent ignored or blocked stays so.
#include <unistd.h>

#include <csignal>

#include "card_test.h"

using card_image::image;

namespace {

class signals : public card_test {};

struct ending_signal {
	int number;
	const char *name;
};

const ending_signal ending[] = {
	{SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"},     {SIGALRM, "ALRM"},
	{SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGXCPU, "XCPU"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
};

const std::string first_report = report(1, 1, "FIRST", "ONE");
const std::string second_report = report(2, 3, "SECOND", "TWO");


} // namespace

// Sent to the tool, or typed as Ctrl+C and Ctrl+\ on a terminal that a
// raw mode left without signal keys, which the reply mode gives back.
TEST_F(signals, an_ending_signal_at_a_prompt_puts_the_terminal_back)
{
	std::string image_name = put(two_saves_card());
	struct row {
		std::string label;
		int number;
		std::string key; // typed; else the signal is sent
	};
	std::vector<row> rows = {{"Ctrl+C", SIGINT, "\x03"}, {"Ctrl+\\", SIGQUIT, "\x1c"}};
	for (const ending_signal &sig : ending)
		rows.push_back({sig.name, sig.number, ""});
	for (const row &r : rows) {
		session s;
		s.args = {image_name};
		s.raw_terminal = true;
		if (!r.key.empty())
			s.replies = {r.key};
		else
			s.at_prompt = [&](size_t, int) { kill(session_tool(), r.number); };
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + first_report + asking(1)) << r.label;
		EXPECT_EQ(o.status, 128 + r.number) << r.label;
		EXPECT_TRUE(o.mode_restored) << r.label;
		EXPECT_TRUE(written().empty()) << r.label;
	}
}

// The file's one write waits a second, found in a trace of the run.
TEST_F(signals, an_ending_signal_while_a_file_is_written_removes_it)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	session s;
	s.args = {put(two_saves_card())};
	s.replies = {"out.sav\n", "second.sav\n"};
	const std::string written_to = on_file("writev", "out.sav");
	const int write = run_traced(s).number("writev", written_to);
	ASSERT_GT(write, 0);
	std::filesystem::remove(path("out.sav"));
	std::filesystem::remove(path("second.sav"));
	for (const ending_signal &sig : ending) {
		std::filesystem::remove(trace_file());
		s.wrapper = strace({"-y", "-e", "inject=writev:delay_enter=1000000:when=" + std::to_string(write)},
				   trace_file());
		s.after_reply = [&](size_t, int) {
			ASSERT_TRUE(wait_for_line(trace_file(), written_to)) << sig.name;
			kill(session_tool(), sig.number);
		};
		outcome o = run(s);
		EXPECT_EQ(o.status, 128 + sig.number) << sig.name;
		EXPECT_TRUE(written().empty()) << sig.name;
	}
}

// A kill while the file that is to replace an existing one is written (its
// first write waits a second): the old file stays, bytes, mode and owner,
// and the new one goes.
TEST_F(signals, an_ending_signal_while_a_file_is_replaced_keeps_the_old_one)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	const std::string old = "an existing file's own bytes";
	file_mode before = put_old_file(path("old.sav"), old, 0640);
	session s;
	s.args = {put(two_saves_card())};
	s.replies = {"old.sav\n", "second.sav\n"};
	s.wrapper = strace({"-y", "-e", "inject=writev:delay_enter=1000000:when=1"}, trace_file());
	s.after_reply = [&](size_t, int) {
		ASSERT_TRUE(wait_for_line(trace_file(), R"(^writev\()"));
		kill(session_tool(), SIGTERM);
	};
	outcome o = run(s);
	EXPECT_EQ(o.status, 128 + SIGTERM);
	EXPECT_EQ(written(), std::set<std::string>{"old.sav"});
	EXPECT_EQ(read_file(path("old.sav")), old);
	EXPECT_EQ(mode_of(path("old.sav")), before);
}

// Ctrl+C typed with SIGINT ignored changes nothing; a hang-up that the
// parent blocked stays pending past the first reply's end, through the
// end of the run.
TEST_F(signals, a_signal_ignored_or_blocked_at_the_start_stays_so)
{
	image card = two_saves_card();
	std::string image_name = put(card);
	struct {
		std::string label;
		bool ignored; // else blocked
		int number;
		std::vector<std::string> replies;
	} cases[] = {
		{"SIGINT ignored, Ctrl+C typed", true, SIGINT, {"\x03one\n", "two\n"}},
		{"SIGHUP blocked, sent at the second prompt", false, SIGHUP, {"one\n", "two\n"}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {image_name};
		s.replies = c.replies;
		(c.ignored ? s.ignored_signals : s.blocked_signals) = {c.number};
		if (!c.ignored)
			s.at_prompt = [&](size_t index, int) {
				if (index == 1)
					kill(session_tool(), c.number);
			};
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + second_report + prompt(2) + done)
		    << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_EQ(read_file(path("one")), card.save_file(1, 1)) << c.label;
		EXPECT_EQ(read_file(path("two")), card.save_file(2, 3)) << c.label;
		std::filesystem::remove(path("one"));
		std::filesystem::remove(path("two"));
	}
}

TEST_F(signals, ctrl_c_at_the_second_prompt_keeps_the_first_file_whole)
{
	image card = two_saves_card();
	outcome o = run({put(card)}, {"first\n", "\x03"});
	EXPECT_EQ(o.status, 128 + SIGINT);
	EXPECT_EQ(o.out, cp437_banner() + first_report + prompt(1) + second_report +
				 asking(2));
	EXPECT_EQ(read_file(path("first")), card.save_file(1, 1));
	EXPECT_EQ(written(), std::set<std::string>{"first"});
}

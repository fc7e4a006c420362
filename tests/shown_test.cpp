// What reaches the terminal of a card's texts and of the paths the user
// gave: format characters of a description as '?', in the listing and the
// report; a path's controls as '?' in every line and message, and on a
// terminal its C1 controls, format characters and bytes that are not
// UTF-8 as well; the files written under their exact names.
#include "card_test.h"

using card_image::image;

namespace {

class shown : public card_test {};

// Two single-block saves, the second deleted.
image card_with_deleted(const std::string &live, const std::string &deleted)
{
	image card;
	card.states("QQ").state(2, card_layout::deleted);
	card.description(1, live).name(1, "ONE").description(2, deleted).name(2, "TWO");
	return card;
}

// Right-to-left override, isolates, marks, the Arabic letter mark, line
// and paragraph separators, byte order mark, interlinear annotation and
// a tag letter; the joiners between D and E are kept.
const std::string formatted = "A\u202eB\u2066C\u2069D\u200c\u200dE\u200e\u200fF\u061cG\u2028H\u2029I\ufeff"
			      "J\ufff9K\ufffbL\U000e0041M\u202a\u2067\u2068N";
const std::string formatted_shown = "A?B?C?D\u200c\u200dE??F?G?H?I?J?K?L?M???N";

// The listing's line for a save with no title, after the image's path
// when there is one, up to its end or, with --deleted, its mark.
std::string line_of(const std::string &image, int number, int blocks, const std::string &name,
		    const std::string &description)
{
	return (image.empty() ? "" : image + "\t") + std::to_string(number) + "\t" + std::to_string(blocks) + "\t" +
	       name + "\t\t" + description;
}

// The lines of two_saves_card().
std::string two_saves_lines(const std::string &image)
{
	return line_of(image, 1, 1, "ONE", "FIRST") + "\n" + line_of(image, 2, 3, "TWO", "SECOND") + "\n";
}

} // namespace

// The override would reorder the rest of the line, the deleted field
// after it among the rest; in a file too, since the reader's viewer
// reorders it there.
TEST_F(shown, format_characters_of_a_description_show_as_question_marks)
{
	const image with_deleted = card_with_deleted(formatted, "\u202edeleted text");
	std::string card = put(with_deleted);
	for (bool on_terminal : {false, true}) {
		session s;
		s.args = {"--deleted", "-l", card};
		s.locale = "C.UTF-8";
		s.stdout_on_terminal = on_terminal;
		outcome o = run(s);
		std::string lines = line_of("", 1, 1, "ONE", formatted_shown) + "\t\n" +
				    line_of("", 2, 1, "TWO", "?deleted text") + "\tdeleted\n";
		EXPECT_EQ(o.out, on_terminal ? ::on_terminal(lines) : lines) << on_terminal;
		EXPECT_EQ(o.status, 0);
	}

	session s;
	s.args = {card};
	s.locale = "C.UTF-8";
	s.replies = {"out\n"};
	outcome o = run(s);
	EXPECT_NE(o.out.find(report(1, 1, formatted_shown, "ONE") + prompt(1) + deleted_left(1) + done),
		  std::string::npos)
	    << o.out;
	EXPECT_EQ(read_file(path("out")), with_deleted.save_file(1, 1));
}

// A tab or a line feed in an image's name would split its lines, an
// escape sequence would set the terminal's title: each control is '?',
// in a file as on a terminal, in the listing, the folder mode's lines and
// the messages; the folder's own name the same, the files in it named
// exactly.
TEST_F(shown, controls_in_a_path_show_as_question_marks_everywhere)
{
	const std::string tab = put(two_saves_card(), card_image::full_size, "a\tb.gme");
	const std::string feed = put(two_saves_card(), card_image::full_size, "line\nfeed.gme");
	const std::string escape = put(two_saves_card(), card_image::full_size, "\x1b]0;owned\x07\x7f.gme");
	const std::string bad = put_bytes("not a card", "bad\x1b[2J.gme");
	const std::string folder = "out\tput\n";
	const std::string errors = reason("gone?.gme", "No such file or directory") +
				   "sorvik: bad?[2J.gme: " + no_form;

	std::string listed;
	for (const char *shown_image : {"a?b.gme", "line?feed.gme", "?]0;owned??.gme"})
		listed += two_saves_lines(shown_image);
	for (bool on_terminal : {false, true}) {
		SCOPED_TRACE(on_terminal ? "on a terminal" : "into a pipe");
		session s;
		s.args = {"-l", tab, feed, "gone\r.gme", bad, escape};
		s.locale = "C.UTF-8";
		s.stdout_on_terminal = on_terminal;
		outcome o = run(s);
		EXPECT_EQ(o.out, on_terminal ? ::on_terminal(listed) : listed);
		EXPECT_EQ(o.err, errors);
		EXPECT_EQ(o.status, 1);
	}

	outcome o = run(folder_run({"-d", folder, tab, feed, "gone\r.gme", bad, escape}));
	EXPECT_EQ(o.out, "a?b.gme: save 1, 1 blocks: out?put?/ONE.psx\n"
			 "a?b.gme: save 2, 3 blocks: out?put?/TWO.psx\n"
			 "line?feed.gme: save 1, 1 blocks: unchanged out?put?/ONE.psx\n"
			 "line?feed.gme: save 2, 3 blocks: unchanged out?put?/TWO.psx\n"
			 "?]0;owned??.gme: save 1, 1 blocks: unchanged out?put?/ONE.psx\n"
			 "?]0;owned??.gme: save 2, 3 blocks: unchanged out?put?/TWO.psx\n");
	EXPECT_EQ(o.err, errors);
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(folder_files(path(folder)),
		  (std::map<std::string, std::string>{{"ONE.psx", two_saves_card().save_file(1, 1)},
						       {"TWO.psx", two_saves_card().save_file(2, 3)}}));

	// Each message goes out whole, in one write, as a run side by side
	// with another expects.
	if (have_strace()) {
		trace t = run_traced(folder_run({"-l", "gone\r.gme"}), {"-e", "trace=write", "-s", "100"});
		EXPECT_TRUE(t.shows("^write\\(2<[^>]*>, " +
				    literally("\"sorvik: gone?.gme: No such file or directory\\n\"")));
	}

	// A folder that cannot be made, and the dialogue's image.
	o = run(folder_run({"-d", "no\tsuch/out", tab}));
	EXPECT_EQ(o.err, reason("no?such/out", "No such file or directory"));
	o = run({"gone\x1b[2J.gme"});
	EXPECT_EQ(o.err, reason("gone?[2J.gme", "No such file or directory"));
	EXPECT_EQ(o.out, cp437_banner() + not_found);

	// -p's refusals, a failed write that ends the folder mode's run, and
	// a stream larger than any image, each naming its paths.
	o = run(folder_run({"-d", folder, "-p", tab, tab}));
	EXPECT_EQ(o.err, refusal("a?b.gme and a?b.gme would share out?put?/a_b; give them distinct names"));
	o = run(folder_run({"-d", folder, "-p", "x\t/.."}));
	EXPECT_EQ(o.err, refusal("x?/..: -p needs an image with a file name of its own"));
	session limited = folder_run({"-d", "full\x1b[2J", tab});
	limited.file_size_limit = 100;
	o = run(limited);
	EXPECT_EQ(o.err, reason("full?[2J/ONE.psx", "File too large"));
	EXPECT_EQ(o.status, 1);
	std::filesystem::create_symlink("/dev/fd/3", path("big\t.gme"));
	session streamed = folder_run({"-l", "big\t.gme"});
	streamed.image_pipe = true;
	streamed.image_data = std::string(4 * card_image::full_size, 'Q');
	o = run(streamed);
	EXPECT_EQ(o.err, refusal("big?.gme: larger than any memory-card image or save file"));
}

// A byte that is not UTF-8, a C1 control and a format character in a
// path reach a file or a pipe as they are, so that a script can open the
// path it is given; on a terminal each is '?', standard output and
// standard error each as they are. Outside a UTF-8 locale the C1 range's
// bytes alone are '?'.
TEST_F(shown, other_characters_of_a_path_show_as_question_marks_on_a_terminal)
{
	const std::string odd = "caf\xe9\xc2\x9b\xe2\x80\xae-\xc3\xa9.gme";
	const std::string card = put(two_saves_card(), card_image::full_size, odd);
	const std::string other = put(two_saves_card(), card_image::full_size, "b.gme");
	const struct {
		const char *locale;
		bool on_terminal;
		std::string shown;
	} cases[] = {
		{"C.UTF-8", false, odd},
		{"C.UTF-8", true, "caf??" "?-\xc3\xa9.gme"},
		{"C", false, odd},
		{"C", true, "caf\xe9\xc2?\xe2?\xae-\xc3\xa9.gme"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.locale << (c.on_terminal ? " on a terminal" : " into pipes"));
		session s;
		s.args = {"-l", card, odd + ".gone", other};
		s.locale = c.locale;
		s.stdout_on_terminal = s.stderr_on_terminal = c.on_terminal;
		outcome o = run(s);
		const std::string missing = reason(c.shown + ".gone", "No such file or directory");
		if (c.on_terminal) {
			EXPECT_EQ(o.terminal, on_terminal(two_saves_lines(c.shown) + missing + two_saves_lines("b.gme")));
		} else {
			EXPECT_EQ(o.out, two_saves_lines(c.shown) + two_saves_lines("b.gme"));
			EXPECT_EQ(o.err, missing);
		}

		s.args = {"-d", odd + ".d", card};
		o = run(s);
		const std::string placed = c.shown + ": save 1, 1 blocks: " + c.shown + ".d/ONE.psx\n" + c.shown +
					   ": save 2, 3 blocks: " + c.shown + ".d/TWO.psx\n";
		EXPECT_EQ(o.out, c.on_terminal ? on_terminal(placed) : placed);
		EXPECT_TRUE(file_exists(path(odd + ".d/ONE.psx")));
		std::filesystem::remove_all(path(odd + ".d"));
	}
}

// A reply names the file exactly, whatever it holds but controls.
TEST_F(shown, the_dialogue_writes_the_file_a_reply_names)
{
	const std::string name = "save\xe9\xe2\x80\xae.psx";
	outcome o = run({put(two_saves_card())}, {name + "\n", "plain\n"});
	EXPECT_EQ(o.status, 0);
	expect_files({{name, two_saves_card().save_file(1, 1)}, {"plain", two_saves_card().save_file(2, 3)}}, {},
		     "replies");
}

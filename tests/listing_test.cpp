// The listing and the command line, through the real tool: plain
// tab-separated lines wherever icons are not shown, and on a UTF-8
// terminal each save's icon with its fields beside it, as a terminal
// emulator shows them; the icon in the interactive report the same way.
#include "card_test.h"
#include "screen.h"

using card_image::image;

namespace {

const std::string upper_half = "\u2580";
const std::string lower_half = "\u2584";
constexpr int icon_columns = 16;
constexpr int icon_rows = 8;
constexpr int tab_width = 8;

uint16_t entry(int red, int green, int blue)
{
	return static_cast<uint16_t>(red | green << 5 | blue << 10);
}

// Transparent, then red, green and blue at full strength, which the
// 256-colour cube holds exactly.
const uint16_t palette[16] = {0x0000, entry(31, 0, 0), entry(0, 31, 0), entry(0, 0, 31)};

colour colour_of(int index, bool true_colour)
{
	const colour cube[] = {colour::terminal_own(), colour::palette(196), colour::palette(46), colour::palette(21)};
	const colour rgb[] = {colour::terminal_own(), colour::rgb(255, 0, 0), colour::rgb(0, 255, 0),
			      colour::rgb(0, 0, 255)};
	return true_colour ? rgb[index] : cube[index];
}

// Every pair of the four colours on every line, and every pixel row
// different: an opaque pair, a transparent upper or lower pixel and two
// transparent ones all show, each in several places.
int upper_index(int line, int column) { return (column + line) % 4; }
int lower_index(int line, int column) { return (column / 4 + line) % 4; }

const unsigned char (&icon_pixels())[128]
{
	static unsigned char pixels[128];
	auto set = [](int row, int column, int index) {
		unsigned char &pair = pixels[row * 8 + column / 2];
		pair = column % 2 == 0 ? (pair & 0xf0) | index : (pair & 0x0f) | index << 4;
	};
	for (int line = 0; line < icon_rows; line++)
		for (int column = 0; column < icon_columns; column++) {
			set(2 * line, column, upper_index(line, column));
			set(2 * line + 1, column, lower_index(line, column));
		}
	return pixels;
}

// The icon's 8 rows from row top, each cell against its two pixels.
void expect_icon(const screen &terminal, int top, bool true_colour)
{
	for (int line = 0; line < icon_rows; line++)
		for (int column = 0; column < icon_columns; column++) {
			SCOPED_TRACE(testing::Message() << "icon line " << line << ", column " << column);
			screen_cell got = terminal.cell(top + line, column);
			int upper = upper_index(line, column), lower = lower_index(line, column);
			EXPECT_FALSE(got.reversed);
			if (upper == 0 && lower == 0) {
				EXPECT_EQ(got.text, " ");
				EXPECT_EQ(got.background, colour::terminal_own());
			} else if (upper == 0) {
				EXPECT_EQ(got.text, lower_half);
				EXPECT_EQ(got.foreground, colour_of(lower, true_colour));
				EXPECT_EQ(got.background, colour::terminal_own());
			} else {
				EXPECT_EQ(got.text, upper_half);
				EXPECT_EQ(got.foreground, colour_of(upper, true_colour));
				EXPECT_EQ(got.background, colour_of(lower, true_colour));
			}
		}
}

// The icon's columns of a save without one: blank, on the terminal's own
// background.
void expect_no_icon(const screen &terminal, int top)
{
	for (int line = 0; line < icon_rows; line++)
		for (int column = 0; column < icon_columns; column++) {
			screen_cell got = terminal.cell(top + line, column);
			EXPECT_TRUE(got.text == " " || got.text.empty()) << line << ", " << column;
			EXPECT_EQ(got.background, colour::terminal_own()) << line << ", " << column;
		}
}

// A row's characters from a column on, unwritten cells as spaces,
// trailing spaces dropped.
std::string text_from(const screen &terminal, int row, int column, int columns)
{
	std::string text;
	for (; column < columns; column++) {
		screen_cell c = terminal.cell(row, column);
		if (!c.continuation)
			text += c.text.empty() ? " " : c.text;
	}
	return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A text as the terminal lays it out from a column: tabs to the next
// stop.
std::string laid_out(const std::string &text, int column)
{
	std::string shown;
	for (char c : text) {
		if (c != '\t') {
			shown += c;
			column++;
			continue;
		}
		do {
			shown += ' ';
			column++;
		} while (column % tab_width != 0);
	}
	return shown;
}

// ＦＦ７／ＳＡＶＥ０２ and セーブ as the console writes them.
const std::string full_width_title = "\x82\x65\x82\x65\x82\x56\x81\x5e\x82\x72\x82\x60\x82\x75\x82\x64\x82\x4f\x82\x51";
const std::string kana_title = "\x83\x5a\x81\x5b\x83\x75";
const std::string kana_in_utf8 = "\u30bb\u30fc\u30d6";

// Save 1 at block 1 with an icon and a full-width title; save 2 over
// blocks 2 to 4 with a header that holds no icon, a kana title, and a tab
// in its description and name; save 3 at block 5 with neither title nor
// description.
image listed_card()
{
	image card;
	card.states("QQRSQ")
	    .description(1, "PLUM ORCHARD  Day 3").name(1, "BXTEST-00001PLUMS")
	    .title(1, full_width_title).icon(1, card_layout::one_icon_frame, palette, icon_pixels())
	    .description(2, "TIDE\tRALLY").name(2, "BXTEST-00002\tTIDE")
	    .title(2, kana_title).icon(2, 0x00, palette, icon_pixels())
	    .name(5, "BXTEST-00003EMPTY");
	return card;
}

struct listed {
	int number, blocks;
	std::string name, title, description;
};

std::vector<listed> listed_saves(bool utf8)
{
	return {
		{1, 1, "BXTEST-00001PLUMS", "FF7/SAVE02", "PLUM ORCHARD  Day 3"},
		{2, 3, "BXTEST-00002?TIDE", utf8 ? kana_in_utf8 : "???", "TIDE?RALLY"},
		{3, 1, "BXTEST-00003EMPTY", "", ""},
	};
}

std::string line_of(const listed &s, const std::string &image = "")
{
	return (image.empty() ? "" : image + "\t") + std::to_string(s.number) + "\t" + std::to_string(s.blocks) +
	       "\t" + s.name + "\t" + s.title + "\t" + s.description + "\n";
}

std::string lines_of(const std::vector<listed> &saves, const std::string &image = "")
{
	std::string text;
	for (const listed &s : saves)
		text += line_of(s, image);
	return text;
}

// The fields beside a save's icon: number, blocks and name, then the
// title, then the description.
void expect_fields_beside(const screen &terminal, int top, const listed &s, const std::string &image = "")
{
	const std::string first = (image.empty() ? "" : image + "\t") + std::to_string(s.number) + "\t" +
				  std::to_string(s.blocks) + "\t" + s.name;
	const std::string fields[icon_rows] = {first, s.title, s.description};
	for (int line = 0; line < icon_rows; line++) {
		std::string expected = fields[line].empty() ? "" : laid_out("  " + fields[line], icon_columns);
		EXPECT_EQ(text_from(terminal, top + line, icon_columns, 200), expected) << "line " << line;
	}
	// The text after the icon is in the terminal's own colours.
	screen_cell after = terminal.cell(top, icon_columns + 2);
	EXPECT_EQ(after.foreground, colour::terminal_own());
	EXPECT_EQ(after.background, colour::terminal_own());
}

const std::pair<std::string, std::string> xterm = {"TERM", "xterm-256color"};

session on_utf8_terminal(std::vector<std::string> args, bool true_colour = false)
{
	session s;
	s.args = std::move(args);
	s.stdout_on_terminal = true;
	s.locale = "C.UTF-8";
	s.environment = {xterm};
	if (true_colour)
		s.environment.push_back({"COLORTERM", "truecolor"});
	return s;
}

class listing : public card_test {};

} // namespace

// Wherever the icon's conditions do not hold, one line a save; no banner,
// no prompt, no terminal needed, nothing written.
TEST_F(listing, plain_lines_where_icons_are_not_shown)
{
	std::string card = put(listed_card());
	struct {
		std::string label;
		std::string locale;
		bool on_terminal, no_terminal;
		std::vector<std::pair<std::string, std::string>> environment;
	} cases[] = {
		{"a pipe in the C locale", "C", false, false, {}},
		{"a pipe in a UTF-8 locale", "C.UTF-8", false, false, {xterm}},
		{"no terminal at all", "C.UTF-8", false, true, {xterm}},
		{"a terminal in the C locale", "C", true, false, {xterm}},
		{"a terminal with NO_COLOR", "C.UTF-8", true, false, {xterm, {"NO_COLOR", "1"}}},
		{"a dumb terminal", "C.UTF-8", true, false, {{"TERM", "dumb"}}},
	};
	for (const auto &c : cases) {
		session s;
		s.args = {"-l", card};
		s.locale = c.locale;
		s.stdout_on_terminal = c.on_terminal;
		s.no_terminal = c.no_terminal;
		s.environment = c.environment;
		outcome o = run(s);
		std::string lines = lines_of(listed_saves(c.locale != "C"));
		EXPECT_EQ(o.out, c.on_terminal ? on_terminal(lines) : lines) << c.label;
		EXPECT_EQ(o.err, "") << c.label;
		EXPECT_EQ(o.status, 0) << c.label;
		EXPECT_TRUE(written().empty()) << c.label;
	}
}

// Each save takes the icon's 8 lines, its fields beside them; a save
// without an icon keeps the same columns.
TEST_F(listing, icons_and_fields_on_a_utf8_terminal)
{
	std::string card = put(listed_card());
	const std::vector<listed> saves = listed_saves(true);
	for (bool true_colour : {false, true}) {
		SCOPED_TRACE(true_colour ? "24-bit colour" : "256 colours");
		outcome o = run(on_utf8_terminal({"-l", card}, true_colour));
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 0);
		screen terminal(3 * icon_rows + 2, 200);
		terminal.feed_raw(o.terminal);
		expect_icon(terminal, 0, true_colour);
		expect_no_icon(terminal, icon_rows);
		expect_no_icon(terminal, 2 * icon_rows);
		for (int k = 0; k < 3; k++) {
			SCOPED_TRACE(testing::Message() << "save " << k + 1);
			expect_fields_beside(terminal, k * icon_rows, saves[k]);
		}
		EXPECT_EQ(terminal.row_text(3 * icon_rows), std::string(200, ' '));
	}
}

// With more than one image each line begins with the image's path. An
// image that fails says why on standard error, the next one is still
// listed, and the run ends with status 1.
TEST_F(listing, several_images_with_failing_ones_among_them)
{
	std::string first = put(listed_card(), card_image::full_size, "a.gme");
	std::string bad = put_bytes("not a card at all", "bad.gme");
	std::string cut = put(listed_card(), card_image::directory_end - 100, "cut.gme");
	std::string last = put(two_saves_card(), card_image::full_size, "b.gme");
	const std::vector<std::string> args = {"-l", first, "missing.gme", bad, cut, last};
	const std::vector<listed> last_saves = {{1, 1, "ONE", "", "FIRST"}, {2, 3, "TWO", "", "SECOND"}};
	const std::string err = reason("missing.gme", "No such file or directory") + "sorvik: bad.gme: " +
				no_form + "sorvik: cut.gme: " + directory_cut;

	session s;
	s.args = args;
	outcome o = run(s);
	EXPECT_EQ(o.out, lines_of(listed_saves(false), first) + lines_of(last_saves, last));
	EXPECT_EQ(o.err, err);
	EXPECT_EQ(o.status, 1);

	// Beside the icons, the path first as well.
	o = run(on_utf8_terminal(args));
	EXPECT_EQ(o.err, err);
	EXPECT_EQ(o.status, 1);
	screen terminal(5 * icon_rows + 2, 200);
	terminal.feed_raw(o.terminal);
	expect_icon(terminal, 0, false);
	expect_fields_beside(terminal, 0, listed_saves(true)[0], first);
	expect_fields_beside(terminal, 4 * icon_rows, last_saves[1], last);
	EXPECT_TRUE(written().empty());
}

// A save that the image does not hold whole is still listed from its
// directory frame, with its title and icon when its first block is
// there; the run ends with status 1.
TEST_F(listing, a_save_the_image_does_not_hold_whole_is_still_listed)
{
	// Save 1's flag is none of an icon's; save 2's is that of an icon of
	// three frames, whose first is shown.
	image card;
	card.states("QQSQ")
	    .description(1, "ONE").name(1, "BXTEST-1").title(1, full_width_title)
	    .icon(1, 0x14, palette, icon_pixels())
	    .description(2, "TWO").name(2, "BXTEST-2").title(2, full_width_title)
	    .icon(2, 0x13, palette, icon_pixels())
	    .description(4, "FOUR").name(4, "BXTEST-4").title(4, full_width_title)
	    .icon(4, card_layout::one_icon_frame, palette, icon_pixels());
	// Block 2 is whole, block 3 is cut, block 4 is not there at all.
	std::string image_name = put(card, card_image::data_at(3) + 100);
	const std::vector<listed> saves = {
		{1, 1, "BXTEST-1", "FF7/SAVE02", "ONE"},
		{2, 2, "BXTEST-2", "FF7/SAVE02", "TWO"},
		{3, 1, "BXTEST-4", "", "FOUR"},
	};
	const std::string err = "sorvik: card.gme: " + cut_in_save(2) + "sorvik: card.gme: " + cut_in_save(3);

	outcome o = run({"-l", image_name});
	EXPECT_EQ(o.out, lines_of(saves));
	EXPECT_EQ(o.err, err);
	EXPECT_EQ(o.status, 1);

	o = run(on_utf8_terminal({"-l", image_name}));
	EXPECT_EQ(o.err, err);
	EXPECT_EQ(o.status, 1);
	screen terminal(3 * icon_rows + 2, 200);
	terminal.feed_raw(o.terminal);
	expect_no_icon(terminal, 0);
	expect_icon(terminal, icon_rows, false);
	expect_no_icon(terminal, 2 * icon_rows);
	for (int k = 0; k < 3; k++)
		expect_fields_beside(terminal, k * icon_rows, saves[k]);
}

// Deleted saves are listed only when asked for.
TEST_F(listing, a_card_without_saves_lists_nothing)
{
	image deleted_only;
	deleted_only.states("DF").name(1, "GONE");
	for (const image &card : {image(), deleted_only}) {
		for (const session &s : {session{}, on_utf8_terminal({})}) {
			session listing_run = s;
			listing_run.args = {"-l", put(card)};
			outcome o = run(listing_run);
			EXPECT_EQ(o.out, "");
			EXPECT_EQ(o.err, "");
			EXPECT_EQ(o.status, 0);
		}
	}
}

TEST_F(listing, the_options)
{
	image card;
	// A title without the header's mark before it, which is read all the
	// same.
	card.states("Q").description(1, "ONLY").name(1, "BXTEST-1").title(1, full_width_title);
	ASSERT_NE(card.bytes[card_image::data_at(1)], 'S');
	std::string image_name = put(card);
	put(card, card_image::full_size, "-l");
	const std::string line = line_of({1, 1, "BXTEST-1", "FF7/SAVE02", "ONLY"});
	struct {
		std::vector<std::string> args;
		std::vector<std::string> replies;
		std::string out;
		int status;
		std::set<std::string> files;
		std::string err = "";
	} cases[] = {
		{{"--help"}, {}, usage, 0, {}},
		{{"-h", image_name}, {}, usage, 0, {}},
		{{"--version"}, {}, "sorvik 0.9\n", 0, {}},
		{{"-V", image_name}, {}, "sorvik 0.9\n", 0, {}},
		{{"--list", image_name, image_name}, {}, image_name + "\t" + line + image_name + "\t" + line, 0, {}},
		// The image's path as asked, whatever the count of images.
		{{"-lH", image_name}, {}, image_name + "\t" + line, 0, {}},
		{{"-l", "--with-filename", image_name}, {}, image_name + "\t" + line, 0, {}},
		{{"-l", "--no-filename", image_name, image_name}, {}, line + line, 0, {}},
		{{"-l", "-H", "--no-filename", image_name}, {}, line, 0, {}},
		// "--" ends the options, before an image named like one.
		{{"-l", "--", "-l"}, {}, line, 0, {}},
		{{"--", "-l"}, {"out\n"}, cp437_banner() + report(1, 1, "ONLY", "BXTEST-1", "FF7/SAVE02") + prompt(1) + done,
		 0, {"out"}},
		// Mistakes: the reason and a pointer to --help, and none of
		// getopt's own messages.
		{{"--bogus", image_name}, {}, "", 1, {}, usage_error("unknown option '--bogus'")},
		{{"-q", image_name}, {}, "", 1, {}, usage_error("unknown option '-q'")},
	};
	for (const auto &c : cases) {
		outcome o = run(c.args, c.replies);
		EXPECT_EQ(o.out, c.out) << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
		EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
		EXPECT_EQ(written(), c.files) << testing::PrintToString(c.args);
		std::filesystem::remove(path("out"));
	}
}

// In the interactive run on a UTF-8 terminal, the icon comes right after
// the "contains" line and its blank line, and a blank line follows it; a
// save without an icon shows none; and never in a pipe.
TEST_F(listing, the_report_shows_the_icon_on_a_utf8_terminal)
{
	std::string card = put(listed_card());
	session s = on_utf8_terminal({card});
	s.replies = {"one\n", "two\n", "three\n"};
	outcome o = run(s);
	EXPECT_EQ(o.status, 0);
	screen terminal(80, 100);
	terminal.feed_raw(o.terminal);
	int contains = -1;
	for (int row = 0; row < 80 && contains < 0; row++)
		if (terminal.row_text(row).starts_with("Save 1 contains 1 blocks."))
			contains = row;
	ASSERT_GE(contains, 0) << o.terminal;
	EXPECT_EQ(text_from(terminal, contains + 1, 0, 100), "");
	expect_icon(terminal, contains + 2, false);
	EXPECT_EQ(text_from(terminal, contains + 2 + icon_rows, 0, 100), "");
	EXPECT_EQ(text_from(terminal, contains + 3 + icon_rows, 0, 100), "Save description: PLUM ORCHARD  Day 3");
	EXPECT_EQ(text_from(terminal, contains + 5 + icon_rows, 0, 100), "Save title: FF7/SAVE02");

	// What follows, and the same run in a pipe, hold no icon.
	const std::string second = report(2, 3, "TIDE?RALLY", "BXTEST-00002?TIDE", kana_in_utf8);
	const std::string third = report(3, 1, "", "BXTEST-00003EMPTY");
	size_t at = o.terminal.find("Save 2 contains");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(o.terminal.substr(at),
		  on_terminal(second + asking(2) + "two\n\n" + third + asking(3) + "three\n\n" + done));
	for (const char *f : {"one", "two", "three"})
		std::filesystem::remove(path(f));
	s.stdout_on_terminal = false;
	o = run(s);
	EXPECT_EQ(o.status, 0);
	at = o.out.find("Save 1 contains");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(o.out.substr(at), report(1, 1, "PLUM ORCHARD  Day 3", "BXTEST-00001PLUMS", "FF7/SAVE02") +
					  prompt(1) + second + prompt(2) + third + prompt(3) + done);
}

// A converter that must be loaded costs more than a whole run: titles of
// full-width letters and digits are read without it.
TEST_F(listing, the_converter_is_loaded_only_for_a_title_that_needs_it)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	image full_width;
	full_width.states("QQ").title(1, full_width_title).title(2, "PLAIN ASCII");
	image kana;
	kana.states("QQ").title(1, full_width_title).title(2, kana_title);
	// The locale itself opens the converters' cache, but loads none.
	const std::string converter_opened = R"(^openat\(.*/gconv/[^"]*\.so")";
	for (const auto &[card, needed] : {std::pair{full_width, false}, {kana, true}}) {
		session s;
		s.args = {"-l", put(card)};
		s.locale = "C.UTF-8";
		outcome o;
		trace t = run_traced(s, {"-e", "trace=openat"}, &o);
		EXPECT_EQ(o.status, 0);
		EXPECT_EQ(t.shows(converter_opened), needed) << (needed ? "kana" : "full-width");
	}
}

// --icons=always draws them wherever the locale has their block
// characters, NO_COLOR, no terminal and no TERM notwithstanding, in 256
// colours unless COLORTERM says 24-bit; never leaves them out on a
// terminal that shows them; outside a UTF-8 locale always draws none and
// says so once.
TEST_F(listing, icons_on_demand)
{
	std::string card = put(listed_card());
	std::string second = put(two_saves_card(), card_image::full_size, "b.gme");
	const std::vector<listed> saves = listed_saves(true);
	for (bool true_colour : {false, true}) {
		SCOPED_TRACE(true_colour ? "24-bit colour" : "256 colours");
		session s;
		s.args = {"--icons=always", "-l", card};
		s.locale = "C.UTF-8";
		s.environment = {{"NO_COLOR", "1"}};
		if (true_colour)
			s.environment.push_back({"COLORTERM", "24bit"});
		outcome o = run(s);
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 0);
		screen terminal(3 * icon_rows + 2, 200);
		terminal.feed_written(o.out);
		expect_icon(terminal, 0, true_colour);
		for (int k = 0; k < 3; k++)
			expect_fields_beside(terminal, k * icon_rows, saves[k]);
	}

	outcome o = run(on_utf8_terminal({"--icons=never", "-l", card}));
	EXPECT_EQ(o.out, on_terminal(lines_of(saves)));
	EXPECT_EQ(o.err, "");

	// The dialogue likewise.
	session dialogue;
	dialogue.args = {"--icons=always", card};
	dialogue.locale = "C.UTF-8";
	dialogue.replies = {"one\n", "two\n", "three\n"};
	o = run(dialogue);
	EXPECT_NE(o.out.find(upper_half), std::string::npos) << o.out;
	EXPECT_EQ(o.status, 0);
	for (const char *f : {"one", "two", "three"})
		std::filesystem::remove(path(f));
	session never = on_utf8_terminal({"--icons=NEVER", card});
	never.replies = dialogue.replies;
	o = run(never);
	EXPECT_EQ(o.terminal.find(upper_half), std::string::npos) << o.terminal;
	EXPECT_EQ(o.status, 0);
	for (const char *f : {"one", "two", "three"})
		std::filesystem::remove(path(f));

	session c_locale = on_utf8_terminal({"--icons=always", "-l", card, second});
	c_locale.locale = "C";
	o = run(c_locale);
	EXPECT_EQ(o.out, on_terminal(lines_of(listed_saves(false), card) +
				     lines_of({{1, 1, "ONE", "", "FIRST"}, {2, 3, "TWO", "", "SECOND"}}, second)));
	EXPECT_EQ(o.err, "sorvik: --icons=always draws no icons outside a UTF-8 locale\n");
	EXPECT_EQ(o.status, 0);

	o = run({"--icons=sometimes", "-l", card});
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, usage_error("unknown value 'sometimes' for --icons (auto, never, always)"));
	EXPECT_EQ(o.status, 1);
}

// Every way a run ends early: its messages, its status, and what it
// leaves behind.
#include <sys/stat.h>

#include "card_test.h"

using card_image::image;

namespace {

const std::string usage = "Usage: sorvik <sourcefile>\n";
const std::string not_found = "Source file not found.\n";
const std::string not_dex = "Error. File is not a Dex Drive file.\n";
const std::string write_error = "Error writing output file.\n";

image two_saves_card()
{
	image card;
	card.states("QQRSF").description(1, "FIRST").name(1, "ONE").description(2, "SECOND").name(2, "TWO");
	return card;
}

} // namespace

TEST_F(card_test, the_command_line_and_the_image_are_checked)
{
	put(image());
	put_bytes("123-456-ST", "short.gme");
	put_bytes("123-456-STX" + std::string(200000, '\0'), "wrong.gme");
	put_bytes("123-456\0STD" + std::string(200000, '\0'), "zero.gme");
	put_bytes("", "empty.gme");
	ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
	struct {
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
		{{}, usage},
		{{"card.gme", "card.gme"}, usage},
		{{"missing.gme"}, not_found},
		{{"folder"}, not_found},
		{{"short.gme"}, not_dex},
		{{"wrong.gme"}, not_dex},
		{{"zero.gme"}, not_dex},
		{{"empty.gme"}, not_dex},
	};
	for (const auto &c : cases) {
		outcome o = run(c.args);
		EXPECT_EQ(o.out, cp437_banner() + c.message) << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(written(), std::set<std::string>{"folder"});
	}
}

TEST_F(card_test, any_byte_may_follow_the_signature)
{
	for (unsigned char eleventh : {0x00, 0x20, 0xff}) {
		image card;
		card.bytes[11] = eleventh;
		outcome o = run({put(card)});
		EXPECT_EQ(o.out, cp437_banner() + done);
		EXPECT_EQ(o.status, 0);
	}
}

TEST_F(card_test, an_image_that_cannot_seek_fails_as_a_read_error)
{
	std::string bytes = two_saves_card().save_file(1, 1); // any bytes will do
	session s;
	s.args = {"/dev/stdin"};
	s.stdin_pipe = true;
	s.stdin_data = "123-456-STD" + bytes.substr(0, 1000);
	outcome o = run(s);
	EXPECT_EQ(o.err, "Fseek failed: Illegal seek\n");
	EXPECT_EQ(o.out, cp437_banner() + "Error reading input file\n");
	EXPECT_EQ(o.status, 1);
}

TEST_F(card_test, an_output_that_cannot_seek_fails_as_a_write_error)
{
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
	outcome o = run({put(two_saves_card())}, {"fifo\n"});
	EXPECT_EQ(o.err, "Fseek failed: Illegal seek\n");
	EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
				 "Error writing output file\n");
	EXPECT_EQ(o.status, 1);
	EXPECT_TRUE(file_exists(path("fifo")));
}

TEST_F(card_test, an_output_that_cannot_be_opened_ends_the_run)
{
	std::string card = put(two_saves_card());
	for (const char *reply : {"\n", "missing/dir/out\n", "first.sav/under-a-file\n"}) {
		outcome o = run({card}, {"first.sav\n", reply});
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
					 report(2, 3, "SECOND", "TWO") + prompt(2) + write_error)
		    << reply;
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(read_file(path("first.sav")), two_saves_card().save_file(1, 1));
		EXPECT_EQ(written(), std::set<std::string>{"first.sav"});
	}
}

// A full device and a full disk: the run fails, the files before stay
// whole, and a regular file that could not be written in full is removed.
TEST_F(card_test, a_write_that_fails_ends_the_run_and_leaves_no_part_of_a_save)
{
	std::string card = put(two_saves_card());
	outcome full = run({card}, {"first.sav\n", full_device() + "\n"});
	EXPECT_EQ(full.err, "Fseek failed: No space left on device\n");
	EXPECT_EQ(full.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
				    report(2, 3, "SECOND", "TWO") + prompt(2) +
				    "Error writing output file\n");
	EXPECT_EQ(full.status, 1);

	session s;
	s.args = {card};
	s.replies = {"first.sav\n", "second.sav\n"};
	s.file_size_limit = 54 + 8192; // room for the first save only
	outcome disk = run(s);
	EXPECT_EQ(disk.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
				    report(2, 3, "SECOND", "TWO") + prompt(2) + write_error);
	EXPECT_EQ(disk.err, "");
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

TEST_F(card_test, an_image_that_ends_inside_a_save_writes_the_saves_before_it)
{
	image card = two_saves_card();
	for (size_t cut : {card_image::data_at(2), card_image::data_at(3) + 100, card_image::data_at(5) - 1}) {
		std::string name = "cut" + std::to_string(cut) + ".gme";
		outcome o = run({put(card, cut, name)}, {"first.sav\n", "second.sav\n"});
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
					 report(2, 3, "SECOND", "TWO") +
					 "Error. Source file ends inside save 2.\n")
		    << cut;
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(read_file(path("first.sav")), card.save_file(1, 1));
		EXPECT_FALSE(file_exists(path("second.sav")));
	}
}

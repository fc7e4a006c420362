// Every way a run ends early: its messages, its status, and what it
// leaves behind.
#include <sys/stat.h>

#include "card_test.h"

using card_image::image;

namespace {

const std::string usage = "Usage: sorvik <sourcefile>\n";
const std::string not_found = "Source file not found.\n";
const std::string not_dex = "Error. File is not a Dex Drive file.\n";

} // namespace

TEST_F(card_test, the_command_line_is_checked)
{
	put(image());
	ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
	struct {
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
		{{}, usage},
		{{"card.gme", "card.gme"}, usage},
		{{"missing.gme"}, not_found},
		{{"folder"}, not_found},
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
	ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
	for (const char *reply : {"\n", "missing/dir/out\n", "first.sav/under-a-file\n", "folder\n"}) {
		outcome o = run({card}, {"first.sav\n", reply});
		EXPECT_EQ(o.out, cp437_banner() + report(1, 1, "FIRST", "ONE") + prompt(1) +
					 report(2, 3, "SECOND", "TWO") + prompt(2) + write_error)
		    << reply;
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(read_file(path("first.sav")), two_saves_card().save_file(1, 1));
		EXPECT_EQ(written(), (std::set<std::string>{"first.sav", "folder"}));
	}
}

// A file-size limit, with the signal it raises at its default action as
// a shell leaves it: the run fails, the files before stay whole, and the
// file that could not be written in full is removed.
TEST_F(card_test, a_write_that_fails_ends_the_run_and_leaves_no_part_of_a_save)
{
	std::string card = put(two_saves_card());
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

// Standard output on a full device: the run stops where it first flushes,
// says so on standard error, and writes no save it has not asked about.
TEST_F(card_test, standard_output_that_cannot_be_written_ends_the_run)
{
	std::string full = full_device();
	image empty;
	for (const image &card : {empty, two_saves_card()}) {
		session s;
		s.args = {put(card)};
		s.replies = {"first.sav\n", "second.sav\n"};
		s.stdout_path = full;
		outcome o = run(s);
		EXPECT_EQ(o.err, "Error writing standard output: No space left on device\n");
		EXPECT_EQ(o.status, 1);
		EXPECT_TRUE(written().empty());
	}
}

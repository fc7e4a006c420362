// Cards of every shape, end to end: which saves the run finds, what it
// says of each, and what each file holds.
#include <cctype>
#include <csignal>

#include "card_test.h"

using card_image::image;

namespace {

struct save {
	size_t first, blocks;
};

struct card_case {
	std::string states; // Q R S F, D deleted (0xA1); the rest of the card free
	std::vector<save> saves;
};

void PrintTo(const card_case &c, std::ostream *os) { *os << testing::PrintToString(c.states); }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Each block has a description and name of its own, but for block 4,
// which has no description, so a save shown or written from the wrong
// block gives itself away.
image card_of(const std::string &states)
{
	image card;
	card.states(states);
	for (size_t b = 1; b <= card_image::blocks; b++) {
		card.name(b, "BXTEST-" + std::to_string(1000 + b) + "NAME");
		if (b != 4)
			card.description(b, "Description of block " + std::to_string(b));
	}
	return card;
}

std::string description_of(size_t block)
{
	return block == 4 ? "" : "Description of block " + std::to_string(block);
}

std::string name_of(size_t block) { return "BXTEST-" + std::to_string(1000 + block) + "NAME"; }

class walk_cards : public card_test, public testing::WithParamInterface<card_case> {};

} // namespace

TEST_P(walk_cards, every_save_from_its_own_first_block)
{
	const card_case &c = GetParam();
	image card = card_of(c.states);
	std::vector<std::string> replies;
	std::string expected = cp437_banner();
	for (size_t i = 0; i < c.saves.size(); i++) {
		int number = static_cast<int>(i + 1);
		replies.push_back("save" + std::to_string(number) + "\n");
		expected += report(number, c.saves[i].blocks, description_of(c.saves[i].first),
				   name_of(c.saves[i].first)) +
			    prompt(number);
	}
	outcome o = run({put(card)}, replies);
	EXPECT_EQ(o.out, expected + done);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	std::set<std::string> files;
	for (size_t i = 0; i < c.saves.size(); i++) {
		std::string name = "save" + std::to_string(i + 1);
		files.insert(name);
		EXPECT_EQ(read_file(path(name)), card.save_file(c.saves[i].first, c.saves[i].blocks)) << name;
	}
	EXPECT_EQ(written(), files);
}

INSTANTIATE_TEST_SUITE_P(cards, walk_cards, testing::Values(
	card_case{"QF", {{1, 1}}},
	card_case{"QQF", {{1, 1}, {2, 1}}},
	card_case{"QSF", {{1, 2}}},
	card_case{"QRSF", {{1, 3}}},
	card_case{"QRRRSQF", {{1, 5}, {6, 1}}},
	card_case{"QQQSQRRSF", {{1, 1}, {2, 1}, {3, 2}, {5, 4}}},
	card_case{"FF", {}},
	card_case{"FQ", {{2, 1}}},
	card_case{"QQFQ", {{1, 1}, {2, 1}, {4, 1}}},
	card_case{"QRF", {{1, 2}}},
	card_case{"QRRF", {{1, 3}}},
	card_case{"QRQRS", {{1, 2}, {3, 3}}},
	card_case{"QDQ", {{1, 1}, {3, 1}}},
	card_case{"QDF", {{1, 1}}},
	card_case{"SSQ", {{3, 1}}},
	card_case{"QRRQF", {{1, 3}, {4, 1}}},
	card_case{"QSSQ", {{1, 2}, {4, 1}}},
	card_case{"Q\x01Q\xffQ", {{1, 1}, {3, 1}, {5, 1}}},
	card_case{repeat('Q', 15), {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
				    {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}}},
	card_case{repeat('Q', 13) + "F", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
					  {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}}},
	card_case{repeat('Q', 14), {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
				    {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}},
	card_case{repeat('Q', 13) + "S", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
					  {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 2}}},
	card_case{repeat('F', 14) + "Q", {{15, 1}}},
	card_case{"Q" + repeat('R', 13) + "S", {{1, 15}}},
	card_case{"Q" + repeat('R', 14), {{1, 15}}}),
	[](const testing::TestParamInfo<card_case> &info) {
		std::string name;
		for (char c : info.param.states)
			name += std::isalpha(static_cast<unsigned char>(c))
					? std::string(1, c)
					: "x" + std::to_string(static_cast<unsigned char>(c));
		return name;
	});

TEST_F(card_test, ctrl_c_at_the_second_prompt_keeps_the_first_file_whole)
{
	image card = card_of("QQRSF");
	outcome o = run({put(card)}, {"first\n", "\x03"});
	EXPECT_EQ(o.status, 128 + SIGINT);
	EXPECT_EQ(o.out, cp437_banner() + report(1, 1, description_of(1), name_of(1)) + prompt(1) +
				 report(2, 3, description_of(2), name_of(2)) +
				 "Enter filename for save 2, or CTRL+C to quit: ");
	EXPECT_EQ(read_file(path("first")), card.save_file(1, 1));
	EXPECT_EQ(written(), std::set<std::string>{"first"});
}

TEST_F(card_test, the_demo_card_is_what_its_generator_makes_and_shows_the_walk)
{
	ASSERT_EQ(std::system((std::string(MAKE_DEMO) + " " + path("demo.gme")).c_str()), 0);
	EXPECT_EQ(read_file(path("demo.gme")), read_file(DEMO_CARD));

	outcome o = run({DEMO_CARD}, {"a\n", "b\n", "c\n", "d\n"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(written(), (std::set<std::string>{"a", "b", "c", "d", "demo.gme"}));
	EXPECT_EQ(read_file(path("b")).size(), 54u + 3 * 8192);
	EXPECT_EQ(read_file(path("c")).size(), 54u + 2 * 8192);
}

TEST_F(card_test, a_run_over_many_saves_is_clean_under_memcheck)
{
#ifdef SORVIK_SANITIZED
	GTEST_SKIP() << "memcheck does not run sanitized builds";
#endif
	if (std::system("valgrind --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "valgrind is not installed";
	image card = card_of("QQRSDFQSQRF");
	session s;
	s.wrapper = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
		     "--errors-for-leak-kinds=definite,indirect"};
	s.args = {put(card)};
	s.replies = {"a\n", "b\n", "c\n", "d\n"};
	outcome o = run(s);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(read_file(path("d")), card.save_file(9, 2));
}

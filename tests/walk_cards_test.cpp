// Cards of every shape, end to end: which saves the run finds, what it
// says of each, and what each file holds.
#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>

#include "card_test.h"

using card_image::image;

namespace {

using blocks = std::vector<size_t>;

struct card_case {
	std::string label;
	std::string states;                  // Q R S F, D deleted (0xA1); the rest of the card free
	std::function<void(image &)> change; // saves spread by their links, damage
	std::vector<blocks> saves;           // reported, each its blocks in order
};

void PrintTo(const card_case &c, std::ostream *os) { *os << c.label; }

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

// Saves in a row, named by their states alone, as cards that consoles
// write before any save is deleted.
card_case packed(const std::string &states, std::vector<blocks> saves)
{
	std::string label;
	for (char c : states)
		label += std::isalpha(static_cast<unsigned char>(c))
				 ? std::string(1, c)
				 : "x" + std::to_string(static_cast<unsigned char>(c));
	return {label, states, nullptr, std::move(saves)};
}

// Saves 1 and 3 in a row, and save 2 over blocks 2 and 5 around save 3;
// each row damages save 2's links in one way, so it keeps block 2 alone.
card_case unsound(const std::string &label, std::function<void(image &)> damage)
{
	return {label, "", [damage](image &card) {
		card.chain({1}).chain({2, 5}).chain({3, 4});
		damage(card);
	}, {{1}, {2}, {3, 4}}};
}

// Images cut short, spread saves among them, are in the cut table with
// the wrapped cards.
class walk : public card_test, public testing::WithParamInterface<card_case> {};
class walk_runs : public card_test {};

} // namespace

TEST_P(walk, every_save_from_its_own_blocks)
{
	const card_case &c = GetParam();
	image card = card_of(c.states);
	if (c.change)
		c.change(card);
	std::vector<std::string> replies;
	std::string expected = cp437_banner();
	for (size_t i = 0; i < c.saves.size(); i++) {
		int number = static_cast<int>(i + 1);
		replies.push_back("save" + std::to_string(number) + "\n");
		expected += report(number, c.saves[i].size(), description_of(c.saves[i][0]),
				   name_of(c.saves[i][0])) +
			    prompt(number);
	}
	// Each deleted first block begins a deleted save, passed over and
	// counted.
	int deleted = static_cast<int>(std::count(c.states.begin(), c.states.end(), 'D'));
	if (c.saves.empty())
		expected += no_saves;
	if (deleted > 0)
		expected += deleted_left(deleted);
	outcome o = run({put(card)}, replies);
	EXPECT_EQ(o.out, expected + done);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	std::set<std::string> files;
	for (size_t i = 0; i < c.saves.size(); i++) {
		std::string name = "save" + std::to_string(i + 1);
		files.insert(name);
		EXPECT_EQ(read_file(path(name)), card.save_file(c.saves[i])) << name;
	}
	EXPECT_EQ(written(), files);
}

INSTANTIATE_TEST_SUITE_P(packed, walk, testing::Values(
	packed("QF", {{1}}),
	packed("QQF", {{1}, {2}}),
	packed("QSF", {{1, 2}}),
	packed("QRSF", {{1, 2, 3}}),
	packed("QRRRSQF", {{1, 2, 3, 4, 5}, {6}}),
	packed("QQQSQRRSF", {{1}, {2}, {3, 4}, {5, 6, 7, 8}}),
	packed("FF", {}),
	packed("FQ", {{2}}),
	packed("QQFQ", {{1}, {2}, {4}}),
	packed("QRF", {{1, 2}}),
	packed("QRRF", {{1, 2, 3}}),
	packed("QRQRS", {{1, 2}, {3, 4, 5}}),
	packed("QDQ", {{1}, {3}}),
	packed("QDF", {{1}}),
	packed("SSQ", {{3}}),
	packed("QRRQF", {{1, 2, 3}, {4}}),
	packed("QSSQ", {{1, 2}, {4}}),
	packed("Q\x01Q\xffQ", {{1}, {3}, {5}}),
	packed(repeat('Q', 15), {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}, {15}}),
	packed(repeat('Q', 13) + "F", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}}),
	packed(repeat('Q', 14), {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}}),
	packed(repeat('Q', 13) + "S", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13, 14}}),
	packed(repeat('F', 14) + "Q", {{15}}),
	packed("Q" + repeat('R', 13) + "S", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}),
	packed("Q" + repeat('R', 14), {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}})),
	[](const testing::TestParamInfo<card_case> &info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(linked, walk, testing::Values(
	card_case{"two_holes", "", [](image &card) { card.chain({1}).chain({2, 4}).chain({3}); },
		  {{1}, {2, 4}, {3}}},
	card_case{"ten_blocks_over_three_holes", "",
		  [](image &card) {
			  card.chain({1}).chain({2, 3, 5, 6, 8, 9, 10, 11, 12, 13}).chain({4}).chain({7});
		  },
		  {{1}, {2, 3, 5, 6, 8, 9, 10, 11, 12, 13}, {4}, {7}}},
	card_case{"links_backwards", "", [](image &card) { card.chain({1}).chain({9, 3}); }, {{1}, {9, 3}}},
	card_case{"backwards_over_a_middle", "", [](image &card) { card.chain({8, 2, 5, 1}); },
		  {{8, 2, 5, 1}}},
	unsound("link_past_block_15", [](image &card) { card.link(2, 15); }),
	unsound("link_far_past_block_15", [](image &card) { card.link(2, 0xFFFE); }),
	unsound("loop", [](image &card) { card.chain({2, 5, 7, 9}).link(7, 4); }),
	unsound("link_to_itself", [](image &card) { card.link(2, 1); }),
	// Each of these would be sound but for the one fault it names.
	unsound("link_to_free", [](image &card) { card.chain({2, 5, 7}).state(5, 0xA0); }),
	unsound("link_to_deleted", [](image &card) { card.chain({2, 5, 7}).state(5, 0xA2); }),
	unsound("link_to_first", [](image &card) { card.link(2, 2).save_size(2, 3 * 8192); }),
	unsound("middle_without_link",
		[](image &card) { card.chain({2, 5, 7}).link(5, 0xFFFF).save_size(2, 2 * 8192); }),
	unsound("size_too_large", [](image &card) { card.save_size(2, 3 * 8192); }),
	unsound("size_unset", [](image &card) { card.save_size(2, 0); }),
	card_case{"link_to_a_block_an_earlier_chain_took", "",
		  [](image &card) { card.chain({1, 5}).chain({2, 6}).link(2, 4).chain({3, 4}); },
		  {{1, 5}, {2}, {3, 4}}},
	card_case{"damaged_save_before_a_later_chain", "",
		  [](image &card) { card.chain({1}).save_size(1, 0).chain({3, 2, 4}); }, {{1}, {3, 2, 4}}},
	card_case{"damaged_run_stops_before_a_later_chain", "QRR",
		  [](image &card) { card.chain({4, 3, 5}); }, {{1, 2}, {4, 3, 5}}},
	card_case{"links_and_sizes_unset", "QRSQRRQF",
		  [](image &card) {
			  for (size_t b = 1; b <= 8; b++)
				  card.link(b, 0).save_size(b, 0);
		  },
		  {{1, 2, 3}, {4, 5, 6}, {7}}},
	card_case{"header_copy_disagrees", "",
		  [](image &card) {
			  card.chain({2, 5});
			  for (size_t b = 1; b <= card_image::blocks; b++)
				  card.header_state(b, 0);
			  card.header_state(1, 0x51).header_state(3, 0x51).header_state(4, 0x53);
		  },
		  {{2, 5}}}),
	[](const testing::TestParamInfo<card_case> &info) { return info.param.label; });

// The raw demo card gives the same files.
TEST_F(walk_runs, the_demo_cards_are_what_their_generator_makes_and_show_the_walk)
{
	ASSERT_EQ(std::system((std::string(MAKE_DEMO) + " " + path("demo.gme") + " " + path("demo.mcr")).c_str()),
		  0);
	EXPECT_EQ(read_file(path("demo.gme")), read_file(DEMO_CARD));
	EXPECT_EQ(read_file(path("demo.mcr")), read_file(RAW_DEMO_CARD));

	outcome o = run({DEMO_CARD}, {"a\n", "b\n", "c\n", "d\n"});
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(written(), (std::set<std::string>{"a", "b", "c", "d", "demo.gme", "demo.mcr"}));
	outcome raw = run({RAW_DEMO_CARD}, {"ra\n", "rb\n", "rc\n", "rd\n"});
	EXPECT_EQ(raw.status, 0);
	for (const char *f : {"a", "b", "c", "d"})
		EXPECT_EQ(read_file(path(std::string("r") + f)), read_file(path(f))) << f;
	EXPECT_EQ(read_file(path("b")).size(), 54u + 3 * 8192);
	// The third save lies in blocks 5 and 7, around the fourth.
	const std::string demo = read_file(DEMO_CARD);
	EXPECT_EQ(read_file(path("c")), demo.substr(card_image::name_at(5), card_image::name_length) +
						demo.substr(card_image::data_at(5), card_image::block_size) +
						demo.substr(card_image::data_at(7), card_image::block_size));
}

TEST_F(walk_runs, a_run_over_many_saves_is_clean_under_memcheck)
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
	// Valgrind 3.19 does not know Landlock's calls: it notes the first,
	// which fails as on a kernel without Landlock, and the run goes on
	// unconfined.
	static const std::regex landlock_unknown(
		"--([0-9]+)-- WARNING: unhandled amd64-linux syscall: 444\n(--\\1-- .*\n)*");
	EXPECT_EQ(std::regex_replace(o.err, landlock_unknown, ""), "");
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(read_file(path("d")), card.save_file(9, 2));
}

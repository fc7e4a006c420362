// Deleted saves, end to end: which ones the card holds, what each mode
// says of them with --deleted and without, and each file written from
// them, byte for byte.
#include <filesystem>
#include <functional>

#include "card_test.h"

using card_image::image;

namespace {

using blocks = std::vector<size_t>;

// A save as the walk should find it.
struct found {
	blocks in; // in the order of its file
	bool deleted = false;
	bool whole = true;
};

found live(blocks in) { return {std::move(in), false, true}; }
found whole_deleted(blocks in) { return {std::move(in), true, true}; }
found overwritten(blocks in) { return {std::move(in), true, false}; }

struct deleted_case {
	std::string label;
	std::function<void(image &)> build; // on a card whose blocks are all free
	std::vector<found> saves;           // in the order of their numbers
};

void PrintTo(const deleted_case &c, std::ostream *os) { *os << c.label; }

// Deleting a save on the console marks each of its blocks and keeps the
// rest of its frames.
constexpr unsigned char deleted_mark = card_layout::deleted - card_layout::first;

void delete_save(image &card, const blocks &save)
{
	for (size_t b : save)
		card.state(b, static_cast<unsigned char>(card.bytes[card_image::frame_at(b)] + deleted_mark));
}

void write_and_delete(image &card, const blocks &save)
{
	card.chain(save);
	delete_save(card, save);
}

void clear_links(image &card, const blocks &save)
{
	for (size_t b : save)
		card.link(b, card_image::no_link);
}

// Each block has a name and a description of its own, so a save shown
// or written from the wrong block gives itself away.
image card_of(const deleted_case &c)
{
	image card;
	for (size_t b = 1; b <= card_image::blocks; b++)
		card.name(b, "BXTEST-" + std::to_string(1000 + b) + "NAME")
		    .description(b, "Description of block " + std::to_string(b));
	c.build(card);
	return card;
}

// A field as the card holds it, up to its first zero byte.
std::string text_at(const image &card, size_t offset, size_t length)
{
	const char *field = reinterpret_cast<const char *>(&card.bytes[offset]);
	return std::string(field, strnlen(field, length));
}

std::string name_of(const image &card, size_t block)
{
	return text_at(card, card_image::name_at(block), card_image::name_length);
}

std::string description_of(const image &card, size_t block)
{
	return text_at(card, card_image::description_at(block), card_image::description_stride);
}

std::string deleted_report(int number, size_t blocks, const std::string &description, const std::string &name)
{
	std::string text = report(number, blocks, description, name);
	const std::string live_head = " blocks.\n";
	return text.replace(text.find(live_head), live_head.size(), " blocks (deleted).\n");
}

std::string not_written(int number)
{
	return "Save " + std::to_string(number) +
	       " was deleted and later saves took some of its blocks; it is not written.\n";
}

std::string also_holds(size_t count)
{
	if (count == 1)
		return "The card also holds 1 deleted save; --deleted shows it.\n";
	return "The card also holds " + std::to_string(count) + " deleted saves; --deleted shows them.\n";
}

// The listing's last field, present only with --deleted.
std::string mark_of(const found &s)
{
	return !s.deleted ? "" : s.whole ? "deleted" : "deleted, overwritten";
}

// Without --deleted, the live saves alone, as before.
std::vector<found> shown(const deleted_case &c, bool with_deleted)
{
	std::vector<found> saves;
	for (const found &s : c.saves)
		if (with_deleted || !s.deleted)
			saves.push_back(s);
	return saves;
}

size_t deleted_count(const deleted_case &c) { return c.saves.size() - shown(c, false).size(); }

// The files in a folder, each with its bytes.
std::vector<std::string> with_flag(std::vector<std::string> args, bool with_deleted)
{
	if (with_deleted)
		args.insert(args.begin(), "--deleted");
	return args;
}

class deleted : public card_test, public testing::WithParamInterface<deleted_case> {};

} // namespace

TEST_P(deleted, the_listing_marks_them_in_a_last_field)
{
	const deleted_case &c = GetParam();
	image card = card_of(c);
	std::string image_name = put(card);
	for (bool with_deleted : {true, false}) {
		std::string expected;
		int number = 0;
		for (const found &s : shown(c, with_deleted)) {
			expected += std::to_string(++number) + "\t" + std::to_string(s.in.size()) + "\t" +
				    name_of(card, s.in[0]) + "\t\t" + description_of(card, s.in[0]);
			expected += with_deleted ? "\t" + mark_of(s) + "\n" : "\n";
		}
		outcome o = run(folder_run(with_flag({"-l", image_name}, with_deleted)));
		EXPECT_EQ(o.out, expected) << with_deleted;
		EXPECT_EQ(o.err, "") << with_deleted;
		EXPECT_EQ(o.status, 0) << with_deleted;
	}
	EXPECT_EQ(written(), std::set<std::string>{});
}

// Deleted saves take names of their own, so they never pass for the live
// saves of the same name.
TEST_P(deleted, the_folder_mode_writes_the_whole_ones_beside_the_live_ones)
{
	const deleted_case &c = GetParam();
	image card = card_of(c);
	std::string image_name = put(card);
	for (bool with_deleted : {true, false}) {
		std::string folder = with_deleted ? "all" : "live";
		std::string out, err;
		std::map<std::string, std::string> files;
		std::map<std::string, int> taken;
		int number = 0;
		for (const found &s : shown(c, with_deleted)) {
			number++;
			if (!s.whole) {
				err += "sorvik: " + image_name + ": " + not_written(number);
				continue;
			}
			std::string stem = name_of(card, s.in[0]) + (s.deleted ? "-deleted" : "");
			int attempt = ++taken[stem];
			std::string file = stem + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".psx";
			out += image_name + ": save " + std::to_string(number) + ", " + std::to_string(s.in.size()) +
			       " blocks: " + folder + "/" + file + "\n";
			files[file] = card.save_file(s.in);
		}
		outcome o = run(folder_run(with_flag({"-d", folder, image_name}, with_deleted)));
		EXPECT_EQ(o.out, out) << with_deleted;
		EXPECT_EQ(o.err, err) << with_deleted;
		EXPECT_EQ(o.status, 0) << with_deleted;
		EXPECT_EQ(folder_files(path(folder)), files) << with_deleted;
	}
}

TEST_P(deleted, the_interactive_run_reports_them_or_counts_them)
{
	const deleted_case &c = GetParam();
	image card = card_of(c);
	std::string image_name = put(card);
	std::map<std::string, std::string> files;
	for (bool with_deleted : {true, false}) {
		std::string prefix = with_deleted ? "all" : "live";
		std::string expected = cp437_banner();
		std::vector<std::string> replies;
		int number = 0;
		for (const found &s : shown(c, with_deleted)) {
			number++;
			std::string name = name_of(card, s.in[0]), description = description_of(card, s.in[0]);
			expected += s.deleted ? deleted_report(number, s.in.size(), description, name)
					      : report(number, s.in.size(), description, name);
			if (!s.whole) {
				expected += not_written(number);
				continue;
			}
			std::string file = prefix + std::to_string(number);
			expected += prompt(number);
			replies.push_back(file + "\n");
			files[file] = card.save_file(s.in);
		}
		if (number == 0)
			expected += no_saves;
		if (!with_deleted && deleted_count(c) > 0)
			expected += also_holds(deleted_count(c));
		outcome o = run(with_flag({image_name}, with_deleted), replies);
		EXPECT_EQ(o.out, expected + done) << with_deleted;
		EXPECT_EQ(o.err, "") << with_deleted;
		EXPECT_EQ(o.status, 0) << with_deleted;
	}
	expect_files(files, {}, c.label);
}

// Each live save first, the deleted ones numbered on from them in card
// order of their first blocks.
INSTANTIATE_TEST_SUITE_P(cards, deleted, testing::Values(
	deleted_case{"one_block",
		     [](image &card) {
			     card.chain({1}).chain({3});
			     write_and_delete(card, {2});
		     },
		     {live({1}), live({3}), whole_deleted({2})}},
	deleted_case{"several_blocks_chained_by_links",
		     [](image &card) {
			     card.chain({1}).chain({3});
			     write_and_delete(card, {2, 5, 4});
		     },
		     {live({1}), live({3}), whole_deleted({2, 5, 4})}},
	deleted_case{"several_blocks_in_a_row_with_cleared_links",
		     [](image &card) {
			     card.chain({1}).chain({5});
			     write_and_delete(card, {2, 3, 4});
			     clear_links(card, {2, 3, 4});
		     },
		     {live({1}), live({5}), whole_deleted({2, 3, 4})}},
	// Its size field says three blocks; two are left.
	deleted_case{"a_later_save_took_its_last_block",
		     [](image &card) {
			     card.chain({1});
			     write_and_delete(card, {2, 3, 4});
			     card.chain({4});
		     },
		     {live({1}), live({4}), overwritten({2, 3})}},
	deleted_case{"a_later_save_took_its_middle_block",
		     [](image &card) {
			     write_and_delete(card, {2, 3, 4});
			     card.chain({3});
		     },
		     {live({3}), overwritten({2})}},
	deleted_case{"a_later_save_took_a_block_of_cleared_links",
		     [](image &card) {
			     write_and_delete(card, {1, 2, 3});
			     clear_links(card, {1, 2, 3});
			     card.chain({3, 5});
		     },
		     {live({3, 5}), overwritten({1, 2})}},
	// The blocks after it look like its own, but its link says that it
	// went on elsewhere.
	deleted_case{"its_link_names_a_live_block",
		     [](image &card) {
			     card.chain({1}).chain({5});
			     write_and_delete(card, {2, 3});
			     card.link(2, 4);
		     },
		     {live({1}), live({5}), overwritten({2, 3})}},
	deleted_case{"its_link_names_a_block_an_earlier_deleted_save_holds",
		     [](image &card) {
			     write_and_delete(card, {2, 6});
			     write_and_delete(card, {3, 4});
			     card.link(3, 5);
		     },
		     {whole_deleted({2, 6}), overwritten({3, 4})}},
	deleted_case{"two_with_the_same_name",
		     [](image &card) {
			     card.chain({1});
			     write_and_delete(card, {2});
			     write_and_delete(card, {3, 4});
			     for (size_t b : blocks{1, 2, 3})
				     card.name(b, "BXTEST-SAMENAME");
		     },
		     {live({1}), whole_deleted({2}), whole_deleted({3, 4})}},
	// As a card that its owner cleared save by save.
	deleted_case{"five_deleted_saves",
		     [](image &card) {
			     card.chain({1}).chain({8});
			     for (const blocks &save : {blocks{2}, blocks{3}, blocks{4, 6}, blocks{5}, blocks{7}})
				     write_and_delete(card, save);
		     },
		     {live({1}), live({8}), whole_deleted({2}), whole_deleted({3}), whole_deleted({4, 6}), whole_deleted({5}),
		      whole_deleted({7})}}),
	[](const testing::TestParamInfo<deleted_case> &info) { return info.param.label; });

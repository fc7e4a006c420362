// The forms of a save's file, end to end: each form's bytes for saves of
// every shape, in the interactive run and with -d, the .mcs frame as a
// card would hold it, and a card rebuilt from the files that holds the
// same saves.
#include <filesystem>
#include <functional>

#include "card_test.h"

using card_image::image;

namespace {

using blocks = std::vector<size_t>;
using card_layout::block_size;
using card_layout::frame_length;
using card_layout::name_length;

constexpr size_t checksum_at = frame_length - 1;

// One block, several in a row (more than 16 bits of size), one spread
// backwards over the card with a save in its hole.
const std::vector<blocks> shapes = {{1}, {2, 3, 4, 5, 6, 7, 8, 9}, {10, 13, 11}, {12}};
const std::vector<std::string> names = {"BXTEST-00001ONE", "BXTEST-00002ROW", "BXTEST-00003SPREAD",
					"BXTEST-00004HOLE"};

image card_of_shapes()
{
	image card;
	for (size_t k = 0; k < shapes.size(); k++)
		card.chain(shapes[k]).name(shapes[k][0], names[k]).description(shapes[k][0], "Shape " + std::to_string(k + 1));
	return card;
}

std::string name_field(const image &card, size_t block)
{
	return std::string(reinterpret_cast<const char *>(&card.bytes[card_image::name_at(block)]), name_length);
}

std::string blocks_of(const image &card, const blocks &save) { return card.save_file(save).substr(name_length); }

// The save's frame as a card holds it when the save lies from block 1 in
// a row, with its checksum.
std::string mcs_frame(const image &card, const blocks &save)
{
	image at_block_1;
	blocks row;
	for (size_t b = 1; b <= save.size(); b++)
		row.push_back(b);
	at_block_1.chain(row);
	std::string frame(reinterpret_cast<const char *>(&at_block_1.bytes[card_image::frame_at(1)]), frame_length);
	frame.replace(card_layout::frame_name, name_length, name_field(card, save[0]));
	char sum = 0;
	for (size_t i = 0; i < checksum_at; i++)
		sum ^= frame[i];
	frame[checksum_at] = sum;
	return frame;
}

uint32_t little_endian(const std::string &bytes, size_t at, size_t length)
{
	uint32_t value = 0;
	for (size_t i = length; i-- > 0;)
		value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
	return value;
}

// A save as a file gives it back: its name field and its blocks.
struct unpacked {
	std::string name_field;
	std::string blocks;
};

struct format_case {
	std::string label;
	std::vector<std::string> options; // none for the default
	std::string extension;            // of its files with -d
	std::function<std::string(const image &, const blocks &)> file;
	std::function<unpacked(const std::string &file_name, const std::string &bytes)> read;
};

unpacked read_psx(const std::string &, const std::string &bytes)
{
	return {bytes.substr(0, name_length), bytes.substr(name_length)};
}

// Other tools take the save's size from the frame.
unpacked read_mcs(const std::string &, const std::string &bytes)
{
	std::string blocks = bytes.substr(frame_length);
	EXPECT_EQ(little_endian(bytes, card_layout::frame_size, 4), blocks.size());
	return {bytes.substr(card_layout::frame_name, name_length), blocks};
}

// A raw save's name is its file's name.
unpacked read_raw(const std::string &file_name, const std::string &bytes)
{
	std::string field = file_name;
	field.resize(name_length, '\0');
	return {field, bytes};
}

const format_case psx = {"psx", {"-f", "psx"}, ".psx",
			 [](const image &card, const blocks &save) { return card.save_file(save); }, read_psx};
// Format names are taken in either case.
const format_case mcs = {"mcs", {"--format=Mcs"}, ".mcs",
			 [](const image &card, const blocks &save) {
				 return mcs_frame(card, save) + blocks_of(card, save);
			 },
			 read_mcs};
const format_case raw = {"raw", {"-f", "RAW"}, "", blocks_of, read_raw};
const format_case default_psx = {"default", {}, ".psx", psx.file, read_psx};
const format_case all_formats[] = {default_psx, psx, mcs, raw};

std::vector<std::string> args_of(const format_case &f, std::vector<std::string> args)
{
	args.insert(args.begin(), f.options.begin(), f.options.end());
	return args;
}

std::string placed_line(const std::string &image, size_t number, size_t count, const std::string &file)
{
	return image + ": save " + std::to_string(number) + ", " + std::to_string(count) + " blocks: " + file + "\n";
}

class formats : public card_test {};

} // namespace

TEST_F(formats, the_folder_mode_writes_every_save_in_each_form)
{
	image card = card_of_shapes();
	std::string image_name = put(card);
	for (const format_case &f : all_formats) {
		std::string folder = "out-" + f.label, out;
		std::map<std::string, std::string> files;
		for (size_t k = 0; k < shapes.size(); k++) {
			std::string file = names[k] + f.extension;
			out += placed_line(image_name, k + 1, shapes[k].size(), folder + "/" + file);
			files[file] = f.file(card, shapes[k]);
		}
		outcome o = run(folder_run(args_of(f, {"-d", folder, image_name})));
		EXPECT_EQ(o.out, out) << f.label;
		EXPECT_EQ(o.err, "") << f.label;
		EXPECT_EQ(o.status, 0) << f.label;
		EXPECT_EQ(folder_files(path(folder)), files) << f.label;
	}
}

// Each reply is refused as in the default form: first the image, then
// the file of the save before.
TEST_F(formats, the_interactive_run_writes_every_save_in_each_form)
{
	image card = card_of_shapes();
	std::string image_name = put(card);
	std::map<std::string, std::string> files;
	for (const format_case &f : all_formats) {
		std::string expected = cp437_banner();
		std::vector<std::string> replies;
		for (size_t k = 0; k < shapes.size(); k++) {
			int number = static_cast<int>(k + 1);
			std::string file = f.label + std::to_string(number);
			expected += report(number, shapes[k].size(), "Shape " + std::to_string(number), names[k]) + prompt(number);
			if (k == 0) {
				replies.push_back(image_name + "\n");
				expected += image_refused + prompt(number);
			} else if (k == 1) {
				replies.push_back(f.label + "1\n");
				expected += earlier_save_refused(1) + prompt(number);
			}
			replies.push_back(file + "\n");
			files[file] = f.file(card, shapes[k]);
		}
		outcome o = run(args_of(f, {image_name}), replies);
		EXPECT_EQ(o.out, expected + done) << f.label;
		EXPECT_EQ(o.err, "") << f.label;
		EXPECT_EQ(o.status, 0) << f.label;
	}
	expect_files(files, {}, "interactive");
}

// As a card holds the save from block 1: its state, size and link, its
// name field, zeros, and the checksum.
TEST_F(formats, the_mcs_frame_holds_the_save_as_a_card_would)
{
	image card = card_of_shapes();
	std::string image_name = put(card);
	outcome o = run(folder_run({"-f", "mcs", "-d", "out", image_name}));
	ASSERT_EQ(o.status, 0);
	for (size_t k = 0; k < shapes.size(); k++) {
		std::string file = read_file(path("out/" + names[k] + ".mcs"));
		ASSERT_GE(file.size(), frame_length) << names[k];
		std::string frame = file.substr(0, frame_length);
		EXPECT_EQ(static_cast<unsigned char>(frame[card_layout::frame_state]), card_layout::first) << names[k];
		EXPECT_EQ(little_endian(frame, card_layout::frame_size, 4), block_size * shapes[k].size()) << names[k];
		EXPECT_EQ(little_endian(frame, card_layout::frame_link, 2), shapes[k].size() == 1 ? card_layout::no_link : 1u)
		    << names[k];
		EXPECT_EQ(frame.substr(card_layout::frame_name, name_length), name_field(card, shapes[k][0])) << names[k];
		std::string rest = frame.substr(1, card_layout::frame_size - 1) +
				   frame.substr(card_layout::frame_name + name_length,
						checksum_at - card_layout::frame_name - name_length);
		EXPECT_EQ(rest, std::string(rest.size(), '\0')) << names[k];
		char sum = 0;
		for (char c : frame)
			sum ^= c;
		EXPECT_EQ(sum, 0) << names[k];
		EXPECT_EQ(file.substr(frame_length), blocks_of(card, shapes[k])) << names[k];
	}
}

// The files go back onto a card of the tests' own making, each save in a
// row from the first free block; the tool finds there the saves it wrote,
// under the same names.
TEST_F(formats, a_card_rebuilt_from_the_files_holds_the_same_saves)
{
	image card = card_of_shapes();
	std::string image_name = put(card);
	for (const format_case &f : all_formats) {
		std::string folder = "out-" + f.label;
		ASSERT_EQ(run(folder_run(args_of(f, {"-d", folder, image_name}))).status, 0) << f.label;
		image rebuilt;
		size_t next = 1;
		for (const std::string &name : names) {
			std::string file_name = name + f.extension;
			unpacked save = f.read(file_name, read_file(path(folder + "/" + file_name)));
			ASSERT_EQ(save.blocks.size() % block_size, 0u) << f.label << " " << file_name;
			blocks row;
			for (size_t i = 0; i < save.blocks.size() / block_size; i++)
				row.push_back(next + i);
			rebuilt.chain(row).name(next, save.name_field);
			std::memcpy(&rebuilt.bytes[card_image::data_at(next)], save.blocks.data(), save.blocks.size());
			next += row.size();
		}
		std::string rebuilt_name = put(rebuilt, card_image::full_size, "rebuilt-" + f.label + ".gme");
		std::string back = "back-" + f.label;
		outcome o = run(folder_run({"-d", back, rebuilt_name}));
		EXPECT_EQ(o.status, 0) << f.label;
		std::map<std::string, std::string> files;
		for (size_t k = 0; k < shapes.size(); k++)
			files[names[k] + ".psx"] = card.save_file(shapes[k]);
		EXPECT_EQ(folder_files(path(back)), files) << f.label;
	}
}

// A clash takes the next free name in every form; a file already there
// is never replaced, and one that holds the save's bytes is left as it is.
TEST_F(formats, the_folder_mode_never_replaces_a_file_in_any_form)
{
	image card;
	card.states("QQF").name(1, "BXTEST-SAME").name(2, "BXTEST-SAME");
	std::string image_name = put(card);
	for (const format_case &f : all_formats) {
		std::string folder = "out-" + f.label;
		std::string stem = "BXTEST-SAME", other = "another tool's file\n";
		std::filesystem::create_directory(path(folder));
		card_image::write_file(path(folder + "/" + stem + f.extension), other);
		std::string first = stem + "-2" + f.extension, second = stem + "-3" + f.extension;
		outcome o = run(folder_run(args_of(f, {"-d", folder, image_name})));
		EXPECT_EQ(o.out, placed_line(image_name, 1, 1, folder + "/" + first) +
					 placed_line(image_name, 2, 1, folder + "/" + second))
		    << f.label;
		EXPECT_EQ(o.status, 0) << f.label;
		std::map<std::string, std::string> files = {
			{stem + f.extension, other}, {first, f.file(card, {1})}, {second, f.file(card, {2})}};
		EXPECT_EQ(folder_files(path(folder)), files) << f.label;
		outcome again = run(folder_run(args_of(f, {"-d", folder, image_name})));
		EXPECT_EQ(again.out, placed_line(image_name, 1, 1, "unchanged " + folder + "/" + first) +
					     placed_line(image_name, 2, 1, "unchanged " + folder + "/" + second))
		    << f.label;
		EXPECT_EQ(folder_files(path(folder)), files) << f.label;
	}
}

// Only whole files, in every form: a save that the image ends inside gets
// none, in either mode.
TEST_F(formats, a_save_the_image_ends_inside_is_written_in_no_form)
{
	image card = card_of_shapes();
	std::string image_name = put(card, card_image::data_at(3) + 100);
	for (const format_case &f : all_formats) {
		std::string folder = "out-" + f.label, err;
		for (int number = 2; number <= 4; number++)
			err += "sorvik: " + image_name + ": " + cut_in_save(number);
		outcome o = run(folder_run(args_of(f, {"-d", folder, image_name})));
		EXPECT_EQ(o.out, placed_line(image_name, 1, 1, folder + "/" + names[0] + f.extension)) << f.label;
		EXPECT_EQ(o.err, err) << f.label;
		EXPECT_EQ(o.status, 1) << f.label;
		EXPECT_EQ(folder_files(path(folder)),
			  (std::map<std::string, std::string>{{names[0] + f.extension, f.file(card, {1})}}))
		    << f.label;

		std::string file = f.label + "1";
		outcome asked = run(args_of(f, {image_name}), {file + "\n"});
		EXPECT_EQ(asked.out, cp437_banner() + report(1, 1, "Shape 1", names[0]) + prompt(1) +
					     report(2, shapes[1].size(), "Shape 2", names[1]) + cut_in_save(2))
		    << f.label;
		EXPECT_EQ(asked.status, 1) << f.label;
		EXPECT_EQ(read_file(path(file)), f.file(card, {1})) << f.label;
	}
}

TEST_F(formats, an_unknown_format_is_a_usage_error)
{
	std::string image_name = put(card_of_shapes());
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"-f", "gme", image_name}, refusal("unknown format 'gme' (psx, mcs, raw, psv)")},
		{{"--format=", "-d", "out", image_name}, refusal("unknown format '' (psx, mcs, raw, psv)")},
		{{"-l", "-f", "mcs2", image_name}, refusal("unknown format 'mcs2' (psx, mcs, raw, psv)")},
		{{image_name, "-f"}, refusal("-f needs a format")},
	};
	for (const auto &c : cases) {
		outcome o = run(folder_run(c.args));
		EXPECT_EQ(o.out, "") << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, c.err + try_help) << testing::PrintToString(c.args);
		EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
	}
	EXPECT_EQ(written(), std::set<std::string>{});
}

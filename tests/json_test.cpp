// The JSON listing through the real tool: each line parsed with the JSON
// library and checked against values worked out by hand, and against the
// plain listing's fields wherever that shows no '?'.
#include <jansson.h>

#include <sstream>

#include "card_test.h"

using card_image::image;

namespace {

// The fields of each kind of line, in their order.
const std::vector<std::string> image_keys = {"image", "kind", "saves", "deleted", "free_blocks"};
const std::vector<std::string> save_keys = {"image", "save",  "blocks", "first_block", "name",
					    "product_code", "title", "description", "state", "icon_frames",
					    "palette"};

std::vector<std::string> split(const std::string &text, char at)
{
	std::vector<std::string> parts;
	std::stringstream in(text);
	for (std::string part; std::getline(in, part, at);)
		parts.push_back(part);
	return parts;
}

// One line as the library reads it, its fields as text: strings as they
// are, numbers in decimal, anything else as compact JSON.
struct json_line {
	std::vector<std::string> keys;
	std::map<std::string, std::string> fields;
};

json_line parsed(const std::string &line)
{
	json_error_t error;
	json_t *object = json_loads(line.c_str(), 0, &error);
	json_line got;
	EXPECT_TRUE(json_is_object(object)) << error.text << ": " << line;
	if (!json_is_object(object)) {
		json_decref(object);
		return got;
	}
	for (void *at = json_object_iter(object); at != nullptr; at = json_object_iter_next(object, at)) {
		std::string key = json_object_iter_key(at);
		json_t *value = json_object_iter_value(at);
		got.keys.push_back(key);
		if (json_is_string(value)) {
			got.fields[key] = json_string_value(value);
		} else if (json_is_integer(value)) {
			got.fields[key] = std::to_string(json_integer_value(value));
		} else {
			char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
			got.fields[key] = text;
			free(text);
		}
	}
	json_decref(object);
	return got;
}

std::vector<json_line> parsed_lines(const std::string &out)
{
	std::vector<json_line> lines;
	for (const std::string &line : split(out, '\n'))
		lines.push_back(parsed(line));
	return lines;
}

// Every byte printable ASCII, each line ended by a line feed.
void expect_plain_ascii(const std::string &out)
{
	for (size_t i = 0; i < out.size(); i++)
		EXPECT_TRUE(out[i] == '\n' || (out[i] >= 0x20 && out[i] < 0x7F))
		    << "byte " << i << ": " << static_cast<int>(static_cast<unsigned char>(out[i]));
	EXPECT_TRUE(out.empty() || out.back() == '\n');
}

const std::string replacement = "\uFFFD";

// セーブ, and a title that holds a control character.
const std::string kana_title = "\x83\x5a\x81\x5b\x83\x75";

// Save 1 at block 1 with an icon of one frame and a palette of a few
// colours, the rest transparent; save 2 over blocks 2 to 4
// with an icon of three frames, a byte beyond ASCII in its product code
// and a tab in its description; save 3 at block 5 with no title and a
// description in the Windows code page, one byte of which decodes to
// nothing; a whole deleted save at block 6; at block 7 a deleted save
// whose size says that block 8 was its, which save 4 now holds.
image json_card()
{
	uint16_t palette[16] = {};
	const uint16_t colours[16] = {0x0000, 0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x4210, 0x0001};
	unsigned char pixels[128] = {};
	image card;
	card.states("QQRSQDDQ")
	    .name(1, "BXTEST-00001PLUMS").title(1, card_image::full_width("PLUMS 1")).description(1, "PLUM ORCHARD")
	    .icon(1, card_layout::one_icon_frame, colours, pixels)
	    .name(2, "BXTEST-0\xE9" "0002TIDE").title(2, kana_title).description(2, "TIDE\tRALLY")
	    .icon(2, 0x13, palette, pixels)
	    .name(5, "BXTEST-00003").description(5, "caf\xE9 \x81")
	    .name(6, "BXTEST-GONE").save_size(6, card_layout::block_size).description(6, "GONE")
	    .name(7, "BXTEST-OVER").save_size(7, 2 * card_layout::block_size).link(7, 7)
	    .name(8, "BXTEST-00008").title(8, "A\x01" "B");
	return card;
}

struct expected_save {
	int save, blocks, first_block;
	std::string name, product_code, title, description, state;
	int icon_frames;
	std::string palette;
};

// Each 5-bit channel widened to 8 bits, its top bits repeated below.
const std::string few_colours = "[null,\"#ffffff\",\"#ff0000\",\"#00ff00\",\"#0000ff\",\"#848484\",\"#080000\","
				"null,null,null,null,null,null,null,null,null]";
const std::string all_transparent = "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]";

const std::vector<expected_save> json_card_saves = {
	{1, 1, 1, "BXTEST-00001PLUMS", "BXTEST-00001", "PLUMS 1", "PLUM ORCHARD", "live", 1, few_colours},
	{2, 3, 2, "BXTEST-0" + replacement + "0002TIDE", "BXTEST-0" + replacement + "000", "\u30bb\u30fc\u30d6",
	 "TIDE\tRALLY", "live", 3, all_transparent},
	{3, 1, 5, "BXTEST-00003", "BXTEST-00003", "", "caf\u00e9 " + replacement, "live", 0, "null"},
	{4, 1, 8, "BXTEST-00008", "BXTEST-00008", "A\x01" "B", "", "live", 0, "null"},
	{5, 1, 6, "BXTEST-GONE", "BXTEST-GONE", "", "GONE", "deleted", 0, "null"},
	{6, 1, 7, "BXTEST-OVER", "BXTEST-OVER", "", "", "overwritten", 0, "null"},
};

std::map<std::string, std::string> fields_of(const expected_save &s, const std::string &image)
{
	return {{"image", image},
		{"save", std::to_string(s.save)},
		{"blocks", std::to_string(s.blocks)},
		{"first_block", std::to_string(s.first_block)},
		{"name", s.name},
		{"product_code", s.product_code},
		{"title", s.title},
		{"description", s.description},
		{"state", s.state},
		{"icon_frames", std::to_string(s.icon_frames)},
		{"palette", s.palette}};
}

std::map<std::string, std::string> image_fields(const std::string &path, const std::string &kind, int saves,
						int deleted, int free_blocks)
{
	return {{"image", path},
		{"kind", kind},
		{"saves", std::to_string(saves)},
		{"deleted", std::to_string(deleted)},
		{"free_blocks", std::to_string(free_blocks)}};
}

session json_run(std::vector<std::string> args, const std::string &locale = "C")
{
	session s;
	s.args = {"-l", "--json"};
	s.args.insert(s.args.end(), args.begin(), args.end());
	s.locale = locale;
	return s;
}

class json_listing : public card_test {};

} // namespace

// The image's line, then one for each save, with exactly the fields
// named, whatever the locale; texts as the listing decodes them.
TEST_F(json_listing, every_field_of_every_line)
{
	std::string card = put(json_card());
	outcome first;
	for (const char *locale : {"C", "C.UTF-8"}) {
		SCOPED_TRACE(locale);
		outcome o = run(json_run({"--deleted", card}, locale));
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 0);
		expect_plain_ascii(o.out);
		std::vector<json_line> lines = parsed_lines(o.out);
		ASSERT_EQ(lines.size(), 1 + json_card_saves.size()) << o.out;
		// Blocks 9 to 15 free, 6 and 7 deleted.
		EXPECT_EQ(lines[0].keys, image_keys);
		EXPECT_EQ(lines[0].fields, image_fields(card, "card reader", 4, 2, 9));
		for (size_t k = 0; k < json_card_saves.size(); k++) {
			EXPECT_EQ(lines[k + 1].keys, save_keys) << "save " << k + 1;
			EXPECT_EQ(lines[k + 1].fields, fields_of(json_card_saves[k], card)) << "save " << k + 1;
		}
		if (first.out.empty())
			first = o;
		EXPECT_EQ(o.out, first.out) << "the same in every locale";
	}

	// The plain listing's number, blocks, name, title and description,
	// wherever it shows no '?'.
	session plain;
	plain.args = {"-l", "--deleted", card};
	plain.locale = "C.UTF-8";
	outcome listed = run(plain);
	std::vector<std::string> listed_lines = split(listed.out, '\n');
	std::vector<json_line> lines = parsed_lines(first.out);
	ASSERT_EQ(listed_lines.size() + 1, lines.size()) << listed.out;
	const std::string compared[] = {"save", "blocks", "name", "title", "description"};
	int questioned = 0;
	for (size_t k = 0; k < listed_lines.size(); k++) {
		std::vector<std::string> fields = split(listed_lines[k], '\t');
		fields.resize(std::size(compared));
		for (size_t f = 0; f < std::size(compared); f++) {
			if (fields[f].find('?') != std::string::npos) {
				questioned++;
				continue;
			}
			EXPECT_EQ(lines[k + 1].fields[compared[f]], fields[f]) << "save " << k + 1 << ", " << compared[f];
		}
	}
	EXPECT_EQ(questioned, 4) << "the listing shows '?' in save 2's name and description, 3's and 4's texts";
}

// The image's line holds the card's own counts, whatever the selection
// takes; its kind names the image's wrapping; a blank card is one line.
TEST_F(json_listing, each_image_as_its_card_is)
{
	std::string card = put(json_card());
	const auto image_line = image_fields(card, "card reader", 4, 2, 9);

	outcome o = run(json_run({"-s", "tide", card}));
	std::vector<json_line> lines = parsed_lines(o.out);
	ASSERT_EQ(lines.size(), 2u) << o.out;
	EXPECT_EQ(lines[0].fields, image_line);
	EXPECT_EQ(lines[1].fields["save"], "2");
	EXPECT_EQ(o.status, 0);

	o = run(json_run({"-s", "nothing like it", card}));
	lines = parsed_lines(o.out);
	ASSERT_EQ(lines.size(), 1u) << o.out;
	EXPECT_EQ(lines[0].fields, image_line);
	EXPECT_EQ(o.err, "sorvik: no save matches the selection\n");
	EXPECT_EQ(o.status, 1);

	// The byte layout in full, for a blank card.
	std::string blank = put(image(), card_image::full_size, "blank.gme");
	o = run(json_run({blank}));
	EXPECT_EQ(o.out, R"({"image":"blank.gme","kind":"card reader","saves":0,"deleted":0,"free_blocks":15})"
			 "\n");
	EXPECT_EQ(o.status, 0);

	const std::pair<card_image::wrapping, std::string> kinds[] = {
		{card_image::wrapping::dex, "card reader"},
		{card_image::wrapping::zeroed_header, "zeroed card reader"},
		{card_image::wrapping::raw, "raw"},
		{card_image::wrapping::vgs, "vgs"},
		{card_image::wrapping::vmp, "vmp"},
		{card_image::wrapping::psv_card, "psv card"},
	};
	for (const auto &[wrapping, kind] : kinds) {
		std::string name = put_bytes(json_card().wrapped(wrapping), kind + ".img");
		o = run(json_run({name}));
		lines = parsed_lines(o.out);
		ASSERT_EQ(lines.size(), 5u) << kind << ": " << o.out;
		EXPECT_EQ(lines[0].fields, image_fields(name, kind, 4, 2, 9));
		EXPECT_EQ(o.status, 0) << kind;
	}
}

// A single-save file is one save in the form that names its kind, with
// no block free.
TEST_F(json_listing, single_saves_by_their_forms)
{
	std::string card = put(json_card());
	const std::pair<std::string, std::string> forms[] = {
		{"psx", "psx"}, {"mcs", "mcs"}, {"raw", "raw save"}, {"psv", "psv"}};
	for (const auto &[format, kind] : forms) {
		std::filesystem::remove_all(path("saves"));
		ASSERT_EQ(run(folder_run({"-d", "saves", "-f", format, "-s", "PLUMS", card})).status, 0) << format;
		std::map<std::string, std::string> files = folder_files(path("saves"));
		ASSERT_EQ(files.size(), 1u) << format;
		std::string name = "saves/" + files.begin()->first;
		outcome o = run(json_run({name}));
		std::vector<json_line> lines = parsed_lines(o.out);
		ASSERT_EQ(lines.size(), 2u) << kind << ": " << o.out;
		EXPECT_EQ(lines[0].fields, image_fields(name, kind, 1, 0, 0));
		expected_save save = json_card_saves[0];
		save.description = ""; // a card reader's, not the save's
		EXPECT_EQ(lines[1].fields, fields_of(save, name)) << kind;
	}
	std::filesystem::remove_all(path("saves"));
}

// An image that fails says why on standard error and gives no line; a
// path that is not UTF-8 is mended; a save the image does not hold whole
// is listed all the same.
TEST_F(json_listing, failures_and_awkward_paths)
{
	std::string odd = put(json_card(), card_image::full_size, "caf\xE9\x1b.gme");
	std::string cut = put(json_card(), card_image::data_at(2) + 100, "cut.gme");
	std::string bad = put_bytes("not a card at all", "bad.gme");
	outcome o = run(json_run({odd, "missing.gme", bad, cut}));
	expect_plain_ascii(o.out);
	std::vector<json_line> lines = parsed_lines(o.out);
	ASSERT_EQ(lines.size(), 10u) << o.out;
	EXPECT_EQ(lines[0].fields["image"], "caf" + replacement + "\x1b.gme");
	EXPECT_NE(o.out.find(R"("image":"caf\uFFFD\u001B.gme")"), std::string::npos) << o.out;
	EXPECT_EQ(lines[5].fields, image_fields(cut, "card reader", 4, 2, 9));
	EXPECT_EQ(lines[6].fields, fields_of(json_card_saves[0], cut));
	// Save 2 is listed from its frame, its first block cut off.
	EXPECT_EQ(lines[7].fields["title"], "");
	EXPECT_EQ(lines[7].fields["icon_frames"], "0");
	EXPECT_EQ(lines[7].fields["palette"], "null");
	EXPECT_EQ(o.err, reason("missing.gme", "No such file or directory") + "sorvik: bad.gme: " + no_form +
			     "sorvik: cut.gme: " + cut_in_save(2) + "sorvik: cut.gme: " + cut_in_save(3) +
			     "sorvik: cut.gme: " + cut_in_save(4));
	EXPECT_EQ(o.status, 1);
}

// No run reads the system's random source: the lines take no hash seed.
// (The C library's own allocator asks getrandom for its key in every run,
// listing or not.)
TEST_F(json_listing, no_run_reads_the_random_source)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	std::string card = put(json_card());
	outcome o;
	trace t = run_traced(json_run({card}), {"-f", "-e", "trace=open,openat"}, &o);
	EXPECT_EQ(o.status, 0);
	EXPECT_TRUE(t.shows(literally(card))) << "the trace holds the run";
	EXPECT_FALSE(t.shows("/dev/u?random"));
}

// --json belongs to the listing.
TEST_F(json_listing, only_with_the_listing)
{
	std::string card = put(json_card());
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"--json", card}, {"--json", "-d", "out", card}}) {
		outcome o = run(args);
		EXPECT_EQ(o.out, "") << testing::PrintToString(args);
		EXPECT_EQ(o.err, usage_error("--json goes with -l")) << testing::PrintToString(args);
		EXPECT_EQ(o.status, 1);
		EXPECT_TRUE(written().empty());
	}
}

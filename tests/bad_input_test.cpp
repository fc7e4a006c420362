// Images from anywhere and replies of every kind: each run ends as it
// should, leaves the image as it was, and leaves no part of a save behind.
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "card_test.h"

using card_image::image;

namespace {

const std::string desc = "Description of the only save on the card";
const std::string name = "BXTEST-00001ONLY";

image one_save_card()
{
	image card;
	card.states("QF").description(1, desc).name(1, name);
	return card;
}

std::string bytes_of(const image &card, size_t size = card_image::full_size)
{
	return std::string(reinterpret_cast<const char *>(card.bytes.data()), size);
}

// A card's text as the terminal must show it: up to its first zero byte,
// control bytes (C0, DEL, C1) as '?'.
std::string shown(const image &card, size_t offset, size_t length)
{
	std::string text;
	for (size_t i = offset; i < offset + length && card.bytes[i] != 0; i++) {
		unsigned char c = card.bytes[i];
		text += c < 0x20 || (c >= 0x7f && c <= 0x9f) ? '?' : static_cast<char>(c);
	}
	return text;
}

// The one character that these bytes decode to as CP932, by the C
// library's converter; false when they are not one character.
bool one_cp932_character(const unsigned char *bytes, size_t length, char32_t &c)
{
	iconv_t converter = iconv_open("UTF-32LE", "CP932");
	if (converter == reinterpret_cast<iconv_t>(-1))
		return false;
	char in[2], out[8];
	std::memcpy(in, bytes, length);
	char *in_at = in, *out_at = out;
	size_t in_left = length, out_left = sizeof out;
	bool one = iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1) &&
		   in_left == 0 && out_left == sizeof out - 4;
	iconv_close(converter);
	std::memcpy(&c, out, 4);
	return one;
}

// A save's title as a C locale shows it: decoded as CP932, a byte that
// does not decode as '?'; full-width forms and the ideographic space as
// ASCII, any other character beyond ASCII and any control as '?';
// trailing spaces dropped.
std::string title_in_c_locale(const image &card, size_t block)
{
	const unsigned char *title = &card.bytes[card_image::data_at(block) + card_layout::title_at];
	size_t length = std::find(title, title + card_layout::title_length, 0) - title;
	std::string text;
	for (size_t at = 0; at < length; at++) {
		char32_t c = title[at];
		if (c >= 0x80 && at + 1 < length && one_cp932_character(title + at, 2, c))
			at++;
		if (c == 0x3000)
			c = ' ';
		if (c >= 0xFF01 && c <= 0xFF5E)
			c -= 0xFF01 - '!';
		text += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
	}
	return text.substr(0, text.find_last_not_of(' ') + 1);
}

// An image that cannot be positioned, as the shell hands it over.
const std::string stdin_pipe = "/dev/stdin";
const std::string fd3_pipe = "/dev/fd/3"; // as <(...) gives it

struct bad_case {
	std::string label;
	std::string bytes;                 // the image's bytes, unless path is set
	std::string path;                  // an image given by its path; the pipes get bytes
	std::vector<std::string> replies;
	std::string out;                   // after the banner
	std::string err;
	int status;
	std::map<std::string, std::string> files; // what the run leaves, images aside
};

class bad_input : public card_test {};

} // namespace

// Images cut short have a table of their own, with the wrapped cards.
TEST_F(bad_input, bad_images_and_replies_end_as_they_should)
{
	using card_image::description_at;
	using card_image::name_at;
	const image card = one_save_card();
	const std::string whole = bytes_of(card);
	const std::string saved = report(1, 1, desc, name) + prompt(1) + done;
	const std::string one = card.save_file(1, 1);
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
	const std::string full = full_device();

	// Random bytes but for the signature and one save at block 2.
	std::mt19937 random(20261222);
	image noise;
	for (unsigned char &c : noise.bytes)
		c = static_cast<unsigned char>(random());
	std::memcpy(noise.bytes.data(), card_layout::signature, card_layout::signature_length);
	noise.states(std::string("\x07Q") + std::string(13, '\x07'));

	image classes;
	classes.states("QRSFD").state(6, 0xA2).state(7, 0xA3).state(8, 0x00).state(9, 0xFF);
	classes.state(10, 'Q').name(1, "ONE").name(10, "TEN");

	const std::string padding(200000, '\0');
	const std::string cannot_seek = fseek_failed("Illegal seek");
	const std::vector<bad_case> cases = {
		{"empty", "", "", {}, not_an_image, "", 1, {}},
		{"tiny", "123", "", {}, not_an_image, "", 1, {}},
		{"signature wrong", "123-456-STX" + padding, "", {}, not_an_image, "", 1, {}},
		{"signature with a zero byte", std::string("123-456\0STD", 11) + padding, "", {}, not_an_image,
		 "", 1, {}},
		{"zeros", std::string(card_image::full_size, '\0'), "", {}, not_an_image, "", 1, {}},
		{"noise", bytes_of(noise), "", {"out\n"},
		 report(1, 1, shown(noise, description_at(2), 255), shown(noise, name_at(2), 54),
			title_in_c_locale(noise, 2)) +
		     prompt(1) + done,
		 "", 0, {{"out", noise.save_file(2, 1)}}},
		{"every state class", bytes_of(classes), "", {"a\n", "b\n"},
		 report(1, 3, "", "ONE") + prompt(1) + report(2, 1, "", "TEN") + prompt(2) + deleted_left(1) + done,
		 "", 0,
		 {{"a", classes.save_file(1, 3)}, {"b", classes.save_file(10, 1)}}},
		{"larger than a card", whole + std::string(70000, 'Q'), "", {"out\n"}, saved, "", 0, {{"out", one}}},
		{"named pipe", "", "fifo", {}, read_error, cannot_seek, 1, {}},
		{"standard input, a pipe", whole, stdin_pipe, {}, read_error, cannot_seek,
		 1, {}},
		{"a pipe on descriptor 3", whole, fd3_pipe, {}, read_error, cannot_seek, 1,
		 {}},
		{"/dev/null", "", "/dev/null", {}, not_an_image, "", 1, {}},
		{"/dev/zero", "", "/dev/zero", {}, not_an_image, "", 1, {}},
		{"reply: /dev/full", whole, "", {full + "\n"}, report(1, 1, desc, name) + prompt(1) + write_error,
		 reason(full, "No space left on device"), 1, {}},
		{"reply: the image", whole, "", {"@image\n", "out\n"},
		 report(1, 1, desc, name) + prompt(1) + image_refused +
		     prompt(1) + done,
		 "", 0, {{"out", one}}},
	};
	for (size_t i = 0; i < cases.size(); i++) {
		const bad_case &c = cases[i];
		for (const char *f : {"out", "a", "b"})
			std::filesystem::remove(path(f));
		// Each image a file of its own, so each is checked for changes.
		session s;
		s.args = {c.path.empty() ? put_bytes(c.bytes, "card" + std::to_string(i) + ".gme") : c.path};
		s.replies = c.replies;
		for (std::string &r : s.replies)
			if (r == "@image\n")
				r = s.args[0] + "\n";
		s.stdin_pipe = c.path == stdin_pipe;
		s.image_pipe = c.path == fd3_pipe;
		s.stdin_data = s.image_data = c.bytes;
		outcome o = run(s);
		EXPECT_EQ(o.out, cp437_banner() + c.out) << c.label;
		EXPECT_EQ(o.err, c.err) << c.label;
		EXPECT_EQ(o.status, c.status) << c.label;
		expect_files(c.files, {"fifo"}, c.label);
	}
}

// The naming rule alone: the stem that a name field gives, the names
// tried in turn, and the raw saves whose names came from their files.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "card/image.h"
#include "forms/image_read.h"
#include "write/image_stem.h"
#include "forms/save_name.h"

namespace {

// The test's own statement of the rule for one byte of the field.
char as_named(unsigned char byte, bool first)
{
	bool printable = byte >= 0x20 && byte < 0x7F;
	bool refused = std::strchr("/\\:*?\"<>|", byte) != nullptr;
	return printable && !refused && !(first && byte == '.') ? static_cast<char>(byte) : '_';
}

// The field in a buffer of exactly its bytes, so that a read past the
// 20 bytes that count, or past the field, is caught by the sanitizer.
std::string stem(const std::string &field)
{
	auto bytes = std::make_unique<char[]>(field.size());
	std::memcpy(bytes.get(), field.data(), field.size());
	char stem[file_name_room];
	stem_of(bytes.get(), stem);
	return stem;
}

std::string name(const std::string &stem, const char *extension, unsigned attempt)
{
	char name[file_name_room];
	file_name(stem.c_str(), extension, attempt, name);
	return name;
}

} // namespace

TEST(save_name, each_byte_first_and_later_follows_the_rule)
{
	for (int b = 1; b < 256; b++) {
		const char c = static_cast<char>(b);
		const unsigned char byte = static_cast<unsigned char>(b);
		EXPECT_EQ(stem(std::string(1, c) + '\0'), std::string(1, as_named(byte, true))) << "first byte " << b;
		EXPECT_EQ(stem(std::string("A") + c + '\0'), std::string("A") + as_named(byte, false))
		    << "second byte " << b;
	}
}

TEST(save_name, a_field_gives_its_first_twenty_bytes_up_to_a_zero)
{
	const struct {
		std::string field;
		std::string stem;
	} cases[] = {
		{"BASLUS-01384DRACULA" + std::string(35, '\0'), "BASLUS-01384DRACULA"},
		{"BESLES-01370V00000@A", "BESLES-01370V00000@A"}, // no zero byte at all
		{"BESLES-01370V00000@A-MORE", "BESLES-01370V00000@A"},
		{std::string("AB\0CD", 5), "AB"},
		{std::string("\0AFTER", 6), "save"},
		{std::string(54, '\0'), "save"},
		{std::string(".", 2), "_"},
		{std::string("..", 3), "_."},
		{std::string("...hidden", 10), "_..hidden"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(stem(c.field), c.stem) << testing::PrintToString(c.field);
}

TEST(save_name, the_names_tried_are_numbered_from_the_second)
{
	const struct {
		std::string stem;
		const char *extension;
		unsigned attempt;
		std::string name;
	} cases[] = {
		{"STEM", "psx", 1, "STEM.psx"},
		{"STEM", "psx", 2, "STEM-2.psx"},
		{"STEM", "mcs", 10, "STEM-10.mcs"},
		{"STEM", "", 1, "STEM"},
		{"STEM", "", 3, "STEM-3"},
		{"save", "psx", 2, "save-2.psx"},
		// The longest stem, a deleted save's, with the last attempt.
		{"BESLES-01370V00000@A-deleted", "psx", 4294967295u, "BESLES-01370V00000@A-deleted-4294967295.psx"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(name(c.stem, c.extension, c.attempt), c.name) << c.stem << " " << c.attempt;
}

// The folder that -p gives each image: its file name without its last
// extension, mapped byte by byte where a file system would refuse it.
TEST(image_stem, is_the_file_name_without_its_last_extension_made_safe)
{
	const struct {
		std::string path;
		std::string stem; // empty: refused
	} cases[] = {
		{"card.gme", "card"},
		{"cards/old/card.backup.mcd", "card.backup"},
		{"/abs/raw", "raw"},
		{".hidden.gme", ".hidden"},
		{"..gme", "..gme"}, // a leading dot begins no extension, so never "."
		{"card.", "card"},
		{"we:ird*<na>me?\"|\\.gme", "we_ird__na_me____"},
		{"tab\there\x7f.gme", "tab_here_"},
		{"\xe3\x83\xa1\xe3\x83\xa2\xe3\x83\xaa.gme", "\xe3\x83\xa1\xe3\x83\xa2\xe3\x83\xaa"}, // UTF-8 kept
		{"bad\xff\xe3\x83.gme", "bad___"},               // not UTF-8, byte by byte
		{"over\xc0\xaf.gme", "over__"},                  // an overlong '/'
		{"-", ""},
		{"/dev/fd/63", ""},
		{"/dev/stdin", ""},
		{"/proc/self/fd/0", ""},
		{"/proc/123/fd/4", ""},
		{"folder/", ""},
		{"..", ""},
	};
	for (const auto &c : cases) {
		char stem[image_stem_room];
		bool named = image_stem(c.path.c_str(), stem);
		EXPECT_EQ(named, !c.stem.empty()) << c.path;
		if (named) {
			EXPECT_EQ(std::string(stem), c.stem) << c.path;
		}
	}
}

// The raw saves that the card mode tells were named from their file
// names: those whose names do not begin as the console's do, 'B' and the
// region's letter. A card, and a save of another form, never are.
TEST(image_named_from_file, is_a_raw_save_whose_name_does_not_begin_as_the_consoles)
{
	char dir[] = "/tmp/sorvik-named-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string block(8192, 'x');
	std::string card(16 * 8192, '\0');
	card.replace(0, 2, "MC");
	// A frame of 8192 bytes at block 1, its XOR in its last byte.
	std::string mcs = std::string("\x51\0\0\0\0\x20", 6) + std::string(121, '\0') + "\x71" + block;
	const struct {
		std::string file, bytes;
		bool named;
	} cases[] = {
		{"BASLUS-00958GS2-1.srm", block, false},
		{"BESLES-01370GAME", block, false},
		{"BISLPSP01770.TOP.A", block, false},
		{"BA", block, false},
		{"BXDEMO-00101", block, true},
		{"bASLUS-00958", block, true},
		{"B.srm", block, true},
		{"SLUS-00958.sav", block, true},
		{"card.srm", card, false},
		{"SLUS-00958", mcs, false},
	};
	for (const auto &c : cases) {
		std::string path = std::string(dir) + "/" + c.file;
		FILE *f = std::fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr) << path;
		std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
		std::fclose(f);
		ASSERT_EQ(open_image(path.c_str()), 0) << c.file;
		EXPECT_EQ(read_card_start(), card_start::read) << c.file;
		EXPECT_EQ(image_named_from_file(), c.named) << c.file;
		close_image();
		unlink(path.c_str());
	}
	rmdir(dir);
}

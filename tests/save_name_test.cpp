// The naming rule alone: the stem that a name field gives, and the names
// tried in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "card/image_stem.h"
#include "card/save_name.h"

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

// Backups of a card as GNU cp and mv make them: the rule read from the
// command line and the environment, the numbered name chosen from a
// folder's names, and the backup linked in a real folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "write/backup.h"
#include "entry/options.h"

namespace {

constexpr backup_kind none = backup_kind::none;
constexpr backup_kind simple = backup_kind::simple;
constexpr backup_kind numbered = backup_kind::numbered;
constexpr backup_kind existing = backup_kind::existing;

struct parsed {
	run_mode mode;
	backup_kind kind;
	std::string suffix; // when kind is not none
};

bool operator==(const parsed &a, const parsed &b)
{
	return a.mode == b.mode && a.kind == b.kind && (a.kind == backup_kind::none || a.suffix == b.suffix);
}

std::ostream &operator<<(std::ostream &out, const parsed &p)
{
	return out << "mode " << static_cast<int>(p.mode) << ", kind " << static_cast<int>(p.kind) << ", suffix '"
		   << p.suffix << "'";
}

// The environment's two variables, set or (null) unset.
void set_environment(const char *name, const char *value)
{
	if (value != nullptr)
		setenv(name, value, 1);
	else
		unsetenv(name);
}

parsed read(std::vector<std::string> args, const char *version_control, const char *suffix)
{
	set_environment("VERSION_CONTROL", version_control);
	set_environment("SIMPLE_BACKUP_SUFFIX", suffix);
	args.insert(args.begin(), "sorvik");
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	options o = read_options(static_cast<int>(args.size()), argv.data());
	parsed p = {o.mode, o.backup.kind, o.backup.suffix != nullptr ? o.backup.suffix : ""};
	unsetenv("VERSION_CONTROL");
	unsetenv("SIMPLE_BACKUP_SUFFIX");
	return p;
}

constexpr run_mode card = run_mode::card;
constexpr run_mode usage = run_mode::usage;

} // namespace

// Each usage error's message is checked through the tool, with the other
// mistakes of the command line.
TEST(backup_options, the_rule_comes_from_the_options_then_the_environment)
{
	const struct {
		std::vector<std::string> args;
		const char *version_control;
		const char *suffix;
		parsed expected;
	} cases[] = {
		{{}, nullptr, nullptr, {card, none, ""}},
		{{}, "bogus", nullptr, {card, none, ""}}, // read only for a backup
		{{"-b"}, nullptr, nullptr, {card, existing, "~"}},
		{{"--backup"}, nullptr, nullptr, {card, existing, "~"}},
		{{"--backup="}, "t", nullptr, {card, numbered, "~"}},
		{{"-b"}, "numbered", nullptr, {card, numbered, "~"}},
		{{"-b"}, "", nullptr, {card, existing, "~"}},
		{{"--backup=never"}, "t", nullptr, {card, simple, "~"}},
		{{"--backup=t", "-b"}, nullptr, nullptr, {card, numbered, "~"}},
		{{"--backup=simple", "--backup=nil"}, nullptr, nullptr, {card, existing, "~"}},
		{{"--backup=none"}, nullptr, nullptr, {card, none, ""}},
		{{"--backup=off"}, nullptr, nullptr, {card, none, ""}},
		// Abbreviations: one kind, however many of its words they start.
		{{"--backup=nu"}, nullptr, nullptr, {card, numbered, "~"}},
		{{"--backup=ne"}, nullptr, nullptr, {card, simple, "~"}},
		{{"--backup=no"}, nullptr, nullptr, {card, none, ""}},
		{{"--backup=ni"}, nullptr, nullptr, {card, existing, "~"}},
		{{"--backup=e"}, nullptr, nullptr, {card, existing, "~"}},
		{{"--backup=s"}, nullptr, nullptr, {card, simple, "~"}},
		{{"--backup=o"}, nullptr, nullptr, {card, none, ""}},
		{{"-b"}, "nu", nullptr, {card, numbered, "~"}},
		{{"--backup=n"}, nullptr, nullptr, {usage, none, ""}},
		{{"--backup=numberedx"}, nullptr, nullptr, {usage, none, ""}},
		{{"--backup=Simple"}, nullptr, nullptr, {usage, none, ""}},
		{{"-b"}, "xyz", nullptr, {usage, none, ""}},
		{{"--backup=simple"}, "xyz", nullptr, {card, simple, "~"}},
		// The suffix.
		{{"-b"}, nullptr, ".bak", {card, existing, ".bak"}},
		{{"-S", ".old"}, nullptr, ".bak", {card, existing, ".old"}},
		{{"--suffix=.old", "--backup=numbered"}, nullptr, nullptr, {card, numbered, ".old"}},
		{{"-S", ".old"}, "never", nullptr, {card, simple, ".old"}},
		{{"-S", ""}, nullptr, ".bak", {card, existing, "~"}},
		{{"-b"}, nullptr, "", {card, existing, "~"}},
		{{"-S", "a/b"}, nullptr, nullptr, {card, existing, "~"}},
		{{"-S", "old/"}, nullptr, nullptr, {card, existing, "~"}},
		{{"-b"}, nullptr, "/x", {card, existing, "~"}},
	};
	for (const auto &c : cases) {
		std::vector<std::string> args = {"-c", "new.mcr", "card.gme"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		EXPECT_EQ(read(args, c.version_control, c.suffix), c.expected)
			<< testing::PrintToString(c.args) << " VERSION_CONTROL=" << (c.version_control ? c.version_control : "(unset)")
			<< " SIMPLE_BACKUP_SUFFIX=" << (c.suffix ? c.suffix : "(unset)");
	}
}

namespace {

struct numbered_case {
	std::vector<std::string> entries;
	std::string next;
	bool any;
};

} // namespace

// The next number is one past the highest NAME.~K~, compared as numbers
// of any length, not as text.
TEST(backup_number, the_next_is_one_past_the_highest_numbered_backup_of_the_name)
{
	const numbered_case cases[] = {
		{{}, "1", false},
		{{"card.mcr.~1~", "card.mcr.~2~"}, "3", true},
		{{"card.mcr.~2~", "card.mcr.~1~"}, "3", true},
		{{"card.mcr.~9~", "card.mcr.~10~"}, "11", true},
		{{"card.mcr.~10~", "card.mcr.~9~"}, "11", true},
		{{"card.mcr.~99~"}, "100", true},
		{{"card.mcr.~1~", "card.mcr.~7~", "card.mcr.~3~"}, "8", true},
		{{"card.mcr.~123456789012345678901234567899~"}, "123456789012345678901234567900", true},
		// Not numbered backups of card.mcr.
		{{"card.mcr.~0~", "card.mcr.~07~", "card.mcr.~~", "card.mcr.~3", "card.mcr.~3~x", "card.mcr.~3a~",
		  "card.mcr.~-3~", "card.mcr~", "card.mcr", "card.mcr.~~3~", "card.mc.~4~", "card.mcrx.~5~",
		  "xcard.mcr.~6~", "card.mcr.~ 6~"},
		 "1", false},
		// Another card's backups beside.
		{{"card.mcr.~12~", "card.mcr.~4~", "card.mcr.bak.~40~"}, "13", true},
	};
	for (const auto &c : cases) {
		backup_number next;
		first_number(next);
		bool any = false;
		for (const std::string &e : c.entries)
			any = note_numbered("card.mcr", e.c_str(), next) || any;
		EXPECT_EQ(next.digits, c.next) << testing::PrintToString(c.entries);
		EXPECT_EQ(any, c.any) << testing::PrintToString(c.entries);
	}
}

namespace {

// What an undo step of the caller's own leaves a mark of.
bool outer_undone;
void undo_outer() { outer_undone = true; }
const undo_step outer_step = {undo_outer, nullptr, nullptr};

class backup_folder : public ::testing::Test {
protected:
	std::string dir;
	int folder = -1;

	void SetUp() override
	{
		char templ[] = "/tmp/sorvik-backup-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		dir = templ;
		folder = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(folder, 0);
		// The caller arms its own step before it makes a backup.
		outer_undone = false;
		arm(&outer_step);
	}

	void TearDown() override
	{
		disarm();
		close(folder);
		std::filesystem::remove_all(dir);
	}

	std::string path(const std::string &name) const { return dir + "/" + name; }

	void put(const std::string &name, const std::string &bytes) const { std::ofstream(path(name)) << bytes; }

	ino_t inode(const std::string &name) const
	{
		struct stat s;
		return lstat(path(name).c_str(), &s) == 0 ? s.st_ino : 0;
	}

	// Every name in the folder, with its bytes, or "<folder>".
	std::map<std::string, std::string> contents() const
	{
		std::map<std::string, std::string> found;
		for (const auto &e : std::filesystem::directory_iterator(dir)) {
			std::string name = e.path().filename();
			if (e.is_directory()) {
				found[name] = "<folder>";
				continue;
			}
			std::stringstream bytes;
			bytes << std::ifstream(e.path()).rdbuf();
			found[name] = bytes.str();
		}
		return found;
	}

	struct made {
		int error;
		std::string name;
	};

	made dry_run(const backup_rule &rule, const std::string &card = "card.mcr") const
	{
		char name[backup_name_room];
		int error = backup_name(folder, card.c_str(), rule, name);
		return {error, name};
	}

	made backup(const backup_rule &rule, const std::string &card = "card.mcr") const
	{
		char name[backup_name_room];
		int error = make_backup(folder, card.c_str(), rule, name);
		return {error, name};
	}
};

const std::string old_card = "the old card";

} // namespace

// The dry run names what the backup then makes: a link to the old card,
// beside everything that was there (a simple backup replaced), with no
// temporary left.
TEST_F(backup_folder, each_rule_links_the_old_card_under_its_backup_name)
{
	const struct {
		std::string label;
		backup_rule rule;
		std::map<std::string, std::string> before; // beside the card
		std::string backup;
	} cases[] = {
		{"simple", {simple, "~"}, {}, "card.mcr~"},
		{"simple over an older one", {simple, "~"}, {{"card.mcr~", "older"}}, "card.mcr~"},
		{"simple with a suffix", {simple, ".bak"}, {{"card.mcr~", "older"}}, "card.mcr.bak"},
		{"numbered, the first", {numbered, "~"}, {{"card.mcr~", "older"}}, "card.mcr.~1~"},
		{"numbered after two", {numbered, "~"}, {{"card.mcr.~1~", "one"}, {"card.mcr.~2~", "two"}}, "card.mcr.~3~"},
		{"existing, none numbered", {existing, "~"}, {{"card.mcr~", "older"}}, "card.mcr~"},
		{"existing, one numbered", {existing, "~"}, {{"card.mcr~", "older"}, {"card.mcr.~4~", "four"}},
		 "card.mcr.~5~"},
		{"none", {none, "~"}, {{"card.mcr~", "older"}}, ""},
	};
	for (const auto &c : cases) {
		std::filesystem::remove_all(dir);
		std::filesystem::create_directory(dir);
		close(folder);
		folder = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		put("card.mcr", old_card);
		for (const auto &[name, bytes] : c.before)
			put(name, bytes);
		auto before = contents();

		made named = dry_run(c.rule);
		EXPECT_EQ(named.error, 0) << c.label;
		EXPECT_EQ(named.name, c.backup) << c.label;
		EXPECT_EQ(contents(), before) << c.label << ": the dry run made something";

		made m = backup(c.rule);
		EXPECT_EQ(m.error, 0) << c.label;
		EXPECT_EQ(m.name, c.backup) << c.label;
		auto expected = before;
		if (!c.backup.empty()) {
			expected[c.backup] = old_card;
			EXPECT_EQ(inode(c.backup), inode("card.mcr")) << c.label << ": not a link to the card";
		}
		EXPECT_EQ(contents(), expected) << c.label;
		EXPECT_EQ(armed_step(), &outer_step) << c.label;
	}
	EXPECT_FALSE(outer_undone);
}

// A rename onto a name that leads to the same file does nothing: the
// temporary must still go.
TEST_F(backup_folder, a_backup_that_is_the_card_already_leaves_no_temporary)
{
	put("card.mcr", old_card);
	ASSERT_EQ(link(path("card.mcr").c_str(), path("card.mcr~").c_str()), 0);

	made m = backup({simple, "~"});

	EXPECT_EQ(m.error, 0);
	EXPECT_EQ(m.name, "card.mcr~");
	EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"card.mcr", old_card}, {"card.mcr~", old_card}}));
}

// A failure leaves the folder as it was and the caller's step armed, for
// the caller to end the run with.
TEST_F(backup_folder, a_failure_leaves_the_folder_as_it_was)
{
	const std::string long_card(NAME_MAX - 1, 'c');
	const std::string numbered_past(NAME_MAX - 3, 'n');
	put("card.mcr", old_card);
	put(long_card, old_card);
	put(numbered_past, old_card);
	std::filesystem::create_directories(path("card.mcr~/inside"));
	const auto before = contents();
	const struct {
		std::string label;
		backup_rule rule;
		std::string card;
		int error;
		int dry_error; // a name alone is wrong only for its length
	} cases[] = {
		{"a suffix past NAME_MAX", {simple, "~~"}, long_card, ENAMETOOLONG, ENAMETOOLONG},
		{"a number past NAME_MAX", {numbered, "~"}, numbered_past, ENAMETOOLONG, ENAMETOOLONG},
		{"a folder at the backup's name", {simple, "~"}, "card.mcr", EISDIR, 0},
		{"no card", {simple, "~"}, "missing.mcr", ENOENT, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(dry_run(c.rule, c.card).error, c.dry_error) << c.label;
		made m = backup(c.rule, c.card);
		EXPECT_EQ(m.error, c.error) << c.label;
		EXPECT_EQ(m.name, "") << c.label;
		EXPECT_EQ(contents(), before) << c.label;
		EXPECT_EQ(armed_step(), &outer_step) << c.label;
	}
	EXPECT_FALSE(outer_undone);
}

// A folder that may be written but not read shows no numbered backup:
// the numbered one then takes the first number free.
TEST_F(backup_folder, a_drop_box_takes_the_first_free_number)
{
	put("card.mcr", old_card);
	put("card.mcr.~1~", "one");
	ASSERT_EQ(chmod(path("card.mcr").c_str(), 0666), 0); // linked by another user
	ASSERT_EQ(chmod(dir.c_str(), 0333), 0);
	int result[2];
	ASSERT_EQ(pipe(result), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		constexpr uid_t nobody = 65534;
		if (getuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
			_exit(100);
		char name[backup_name_room];
		int error = make_backup(folder, "card.mcr", {numbered, "~"}, name);
		ssize_t written = write(result[1], name, strlen(name));
		_exit(written < 0 ? 101 : error);
	}
	close(result[1]);
	char name[backup_name_room] = {};
	ssize_t got = ::read(result[0], name, sizeof name - 1);
	close(result[0]);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_GE(got, 0);
	EXPECT_STREQ(name, "card.mcr.~2~");
	EXPECT_EQ(inode("card.mcr.~2~"), inode("card.mcr"));
	EXPECT_EQ(contents(), (std::map<std::string, std::string>{
				      {"card.mcr", old_card}, {"card.mcr.~1~", "one"}, {"card.mcr.~2~", old_card}}));
}

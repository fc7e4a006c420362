// The folder mode, through the real tool with no controlling terminal:
// every save of many images into one folder, each file named from its
// save and none replaced, each whole when it appears or not there at all;
// what the run says and its status. The faults that only a trace can
// stage (a full disk, a file system without unnamed files, a file planted
// or an interrupt while a file is written) each fail or delay a call
// found in a trace of the same run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <regex>
#include <thread>

#include "card_test.h"

using card_image::image;

namespace {

namespace fs = std::filesystem;

const std::string no_match = "sorvik: no save matches the selection\n";

// The run's line for a save written, or found unchanged, in the folder
// as it was given.
std::string wrote(const std::string &image, int number, int blocks, const std::string &file,
		  const std::string &folder = "out/")
{
	return image + ": save " + std::to_string(number) + ", " + std::to_string(blocks) +
	       " blocks: " + folder + file + "\n";
}

std::string kept(const std::string &image, int number, int blocks, const std::string &file,
		 const std::string &folder = "out/")
{
	return wrote(image, number, blocks, "unchanged " + folder + file, "");
}

// What a folder holds, by name: a regular file's bytes, or one of these.
const std::string a_fifo = "<a FIFO>";
const std::string a_folder = "<a folder>";
const std::string link_mark = "<a link to ";
std::string link_to(const std::string &target) { return link_mark + target + ">"; }

std::map<std::string, std::string> entries(const std::string &folder)
{
	std::map<std::string, std::string> found;
	std::error_code not_a_folder;
	for (const auto &e : fs::directory_iterator(folder, not_a_folder)) {
		std::string &what = found[e.path().filename().string()];
		switch (fs::symlink_status(e.path()).type()) {
		case fs::file_type::regular: what = read_file(e.path()); break;
		case fs::file_type::symlink: what = link_to(fs::read_symlink(e.path()).string()); break;
		case fs::file_type::fifo: what = a_fifo; break;
		case fs::file_type::directory: what = a_folder; break;
		default: what = "<something else>";
		}
	}
	return found;
}

void plant(const std::string &at, const std::string &what)
{
	if (what == a_fifo)
		ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at;
	else if (what == a_folder)
		ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at;
	else if (what.starts_with(link_mark))
		ASSERT_EQ(symlink(what.substr(link_mark.size(), what.size() - link_mark.size() - 1).c_str(),
				  at.c_str()),
			  0)
		    << at;
	else
		card_image::write_file(at, what);
}

std::set<std::string> names_of(const std::map<std::string, std::string> &files)
{
	std::set<std::string> names;
	for (const auto &[name, bytes] : files)
		names.insert(name);
	return names;
}

// The folder holds exactly these, byte for byte; a file that differs is
// named, not dumped.
void expect_entries(const std::string &folder, const std::map<std::string, std::string> &expected,
		    const std::string &label)
{
	std::map<std::string, std::string> found = entries(folder);
	EXPECT_EQ(names_of(found), names_of(expected)) << label;
	for (const auto &[name, bytes] : expected)
		EXPECT_TRUE(!found.count(name) || found.at(name) == bytes) << label << ": " << name << " differs";
}

// One-block saves from block 1, named in turn. Every block's bytes are
// its own, so saves of the same name still differ.
image named(const std::vector<std::string> &names)
{
	image card;
	card.states(std::string(names.size(), 'Q'));
	for (size_t i = 0; i < names.size(); i++)
		card.name(i + 1, names[i]);
	return card;
}

class folder : public card_test {
protected:
	std::string out() const { return path("out"); }
	std::string in_out(const std::string &name) const { return path("out/" + name); }

	// The folder as the run finds it: gone, or holding these.
	void fresh_folder(const std::map<std::string, std::string> &before = {})
	{
		fs::remove_all(out());
		if (before.empty())
			return;
		ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
		for (const auto &[name, what] : before)
			plant(in_out(name), what);
	}

	session unpack(std::vector<std::string> args) const
	{
		session s;
		s.args = std::move(args);
		s.no_terminal = true;
		return s;
	}
};

struct card_file {
	std::string name;
	const image *card; // none: these bytes, or, if none, no file at all
	size_t size = card_image::full_size;
	std::string bytes = "";
};

} // namespace

// Each row runs "sorvik -d out IMAGE..." into a folder that is missing or
// holds the row's files, which stay as they were. A file at a save's name
// that is not exactly the save's bytes, or is not a regular file, is
// passed over; one that is exactly them means the save is unchanged. The
// symbolic link leads out of the folder to a file that holds the save's
// very bytes, so a probe that followed it would call the save unchanged.
TEST_F(folder, every_save_goes_in_under_its_own_name_and_nothing_is_replaced)
{
	const image two = two_saves_card();
	const image three = named({"THREE"});
	const image same = named({"SAME", "SAME", "SAME"});
	const image one_same = named({"SAME"});
	const image other = named({"OTHER", "SAME"}); // its SAME is not one_same's
	const std::string save = one_same.save_file(1, 1);
	const std::string target = save; // outside the folder, by the link

	// The naming rule: the name field's first 20 bytes up to a zero
	// byte; not printable ASCII, a character FAT refuses, and a leading
	// '.' become '_'; none at all is "save".
	const std::vector<std::pair<std::string, std::string>> naming = {
		{"BASLUS-01384DRACULA", "BASLUS-01384DRACULA.psx"},
		{"BESLES-01370V00000@A-AND-MORE", "BESLES-01370V00000@A.psx"},
		{"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.psx"},
		{" two  spaces ", " two  spaces .psx"},
		{".hidden", "_hidden.psx"},
		{"..", "_..psx"},
		{"~!#$%&'()+,;=@[]^`{}", "~!#$%&'()+,;=@[]^`{}.psx"},
		{"\x82\x73\x82\x68\x7f\x01\t\xff" "A", "_s_h____A.psx"},
		{std::string("AB\0CD", 5), "AB.psx"},
		{"", "save.psx"},
		{std::string("\0AFTER", 6), "save-2.psx"},
	};
	std::vector<std::string> fields;
	for (const auto &[field, file] : naming)
		fields.push_back(field);
	const image names = named(fields);
	std::string names_out;
	std::map<std::string, std::string> names_made;
	for (size_t i = 0; i < naming.size(); i++) {
		names_out += wrote("names.gme", static_cast<int>(i + 1), 1, naming[i].second);
		names_made[naming[i].second] = names.save_file(i + 1, 1);
	}

	// Save 1 over blocks 1 and 5, save 2 at block 2, save 3 over blocks
	// 3 and 4; the image ends inside block 4, so only save 2 is whole.
	image spread;
	spread.states("QQQS").chain({1, 5}).name(1, "SPREAD").name(2, "KEPT").name(3, "CUT");
	const size_t cut = card_image::data_at(4) + 100;

	const std::string two_out = wrote("a.gme", 1, 1, "ONE.psx") + wrote("a.gme", 2, 3, "TWO.psx");
	const std::map<std::string, std::string> two_made = {{"ONE.psx", two.save_file(1, 1)},
							     {"TWO.psx", two.save_file(2, 3)}};
	std::string end_changed = save;
	end_changed.back() ^= 1;
	struct {
		std::string label;
		std::vector<card_file> images;
		std::map<std::string, std::string> before; // in the folder
		std::string out;
		std::string err;
		int status;
		std::map<std::string, std::string> made; // the files the run adds
		std::vector<std::string> options = {"-d", "out"};
	} rows[] = {
		{"several images into one folder",
		 {{"a.gme", &two}, {"b.gme", &three}},
		 {},
		 two_out + wrote("b.gme", 1, 1, "THREE.psx"),
		 "",
		 0,
		 {{"ONE.psx", two.save_file(1, 1)},
		  {"TWO.psx", two.save_file(2, 3)},
		  {"THREE.psx", three.save_file(1, 1)}}},
		{"a clash of names within a card",
		 {{"a.gme", &same}},
		 {},
		 wrote("a.gme", 1, 1, "SAME.psx") + wrote("a.gme", 2, 1, "SAME-2.psx") +
		     wrote("a.gme", 3, 1, "SAME-3.psx"),
		 "",
		 0,
		 {{"SAME.psx", same.save_file(1, 1)},
		  {"SAME-2.psx", same.save_file(2, 1)},
		  {"SAME-3.psx", same.save_file(3, 1)}}},
		{"a clash across cards, and a card given twice",
		 {{"a.gme", &one_same}, {"b.gme", &other}, {"c.gme", &one_same}},
		 {},
		 wrote("a.gme", 1, 1, "SAME.psx") + wrote("b.gme", 1, 1, "OTHER.psx") +
		     wrote("b.gme", 2, 1, "SAME-2.psx") + kept("c.gme", 1, 1, "SAME.psx"),
		 "",
		 0,
		 {{"SAME.psx", save}, {"OTHER.psx", other.save_file(1, 1)}, {"SAME-2.psx", other.save_file(2, 1)}}},
		{"a different file already there",
		 {{"a.gme", &one_same}},
		 {{"SAME.psx", "not a save"}},
		 wrote("a.gme", 1, 1, "SAME-2.psx"),
		 "",
		 0,
		 {{"SAME-2.psx", save}}},
		{"files that differ from the save only at its end",
		 {{"a.gme", &one_same}},
		 {{"SAME.psx", save + "x"},
		  {"SAME-2.psx", end_changed},
		  {"SAME-3.psx", save.substr(0, save.size() - 1)},
		  {"SAME-4.psx", ""}},
		 wrote("a.gme", 1, 1, "SAME-5.psx"),
		 "",
		 0,
		 {{"SAME-5.psx", save}}},
		{"a free name between taken ones",
		 {{"a.gme", &one_same}},
		 {{"SAME.psx", "not a save"}, {"SAME-2.psx", a_folder}, {"SAME-3.psx", "x"}, {"SAME-5.psx", "y"}},
		 wrote("a.gme", 1, 1, "SAME-4.psx"),
		 "",
		 0,
		 {{"SAME-4.psx", save}}},
		{"an earlier run's file after another one",
		 {{"a.gme", &one_same}},
		 {{"SAME.psx", "not a save"}, {"SAME-2.psx", save}},
		 kept("a.gme", 1, 1, "SAME-2.psx"),
		 "",
		 0,
		 {}},
		{"a link to the save's bytes, a dangling link, a FIFO and a folder at its names",
		 {{"a.gme", &one_same}},
		 {{"SAME.psx", link_to("../target")}, {"SAME-2.psx", link_to("../nowhere")}, {"SAME-3.psx", a_fifo},
		  {"SAME-4.psx", a_folder}},
		 wrote("a.gme", 1, 1, "SAME-5.psx"),
		 "",
		 0,
		 {{"SAME-5.psx", save}}},
		{"name fields as file names", {{"names.gme", &names}}, {}, names_out, "", 0, names_made},
		{"a cut image among whole ones",
		 {{"a.gme", &two}, {"cut.gme", &spread, cut}, {"b.gme", &three}},
		 {},
		 two_out + wrote("cut.gme", 2, 1, "KEPT.psx") + wrote("b.gme", 1, 1, "THREE.psx"),
		 "sorvik: cut.gme: " + cut_in_save(1) + "sorvik: cut.gme: " + cut_in_save(3),
		 1,
		 {{"ONE.psx", two.save_file(1, 1)},
		  {"TWO.psx", two.save_file(2, 3)},
		  {"KEPT.psx", spread.save_file(2, 1)},
		  {"THREE.psx", three.save_file(1, 1)}}},
		{"images that cannot be read among others",
		 {{"gone.gme", nullptr},
		  {"junk.gme", nullptr, 0, "not a card"},
		  {"short.gme", &two, 100},
		  {"a.gme", &two}},
		 {},
		 two_out,
		 reason("gone.gme", "No such file or directory") + "sorvik: junk.gme: " + no_form +
		     "sorvik: short.gme: " + directory_cut,
		 1,
		 two_made},
		{"the folder given with a slash at its end",
		 {{"a.gme", &two}},
		 {},
		 two_out,
		 "",
		 0,
		 two_made,
		 {"-d", "out/"}},
		{"the folder as a long option",
		 {{"a.gme", &two}},
		 {},
		 wrote("a.gme", 1, 1, "ONE.psx", "./out/") + wrote("a.gme", 2, 3, "TWO.psx", "./out/"),
		 "",
		 0,
		 two_made,
		 {"--directory=./out"}},
	};
	for (const auto &r : rows) {
		fresh_folder(r.before);
		card_image::write_file(path("target"), target);
		std::vector<std::string> args = r.options;
		for (const card_file &f : r.images) {
			if (f.card != nullptr)
				put(*f.card, f.size, f.name);
			else if (!f.bytes.empty())
				put_bytes(f.bytes, f.name);
			args.push_back(f.name);
		}
		outcome o = run(unpack(args));
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		EXPECT_EQ(o.status, r.status) << r.label;
		std::map<std::string, std::string> after = r.before;
		after.insert(r.made.begin(), r.made.end());
		expect_entries(out(), after, r.label);
		EXPECT_EQ(read_file(path("target")), target) << r.label;
		EXPECT_EQ(written(), (std::set<std::string>{"out", "target"})) << r.label;
	}
}

// The second run finds every file, clashes and all, and writes nothing:
// no file and no folder entry is made, changed or removed. The files and
// the folder are dated in the past after the first run, so any write or
// any file made and removed again would date them now.
TEST_F(folder, the_same_command_again_writes_nothing)
{
	const image a = named({"SAME", "SAME"});
	image b; // its SAME at block 3, so it is neither of a's
	b.states("QFQ").name(1, "OTHER").name(3, "SAME");
	session s = unpack({"-d", "out", put(a, card_image::full_size, "a.gme"),
			    put(b, card_image::full_size, "b.gme")});
	const std::map<std::string, std::string> before = {{"SAME.psx", "not a save"}};
	fresh_folder(before);
	outcome first = run(s);
	EXPECT_EQ(first.out, wrote("a.gme", 1, 1, "SAME-2.psx") + wrote("a.gme", 2, 1, "SAME-3.psx") +
				     wrote("b.gme", 1, 1, "OTHER.psx") + wrote("b.gme", 2, 1, "SAME-4.psx"));
	EXPECT_EQ(first.status, 0);
	const std::map<std::string, std::string> files = {{"SAME.psx", "not a save"},
							  {"SAME-2.psx", a.save_file(1, 1)},
							  {"SAME-3.psx", a.save_file(2, 1)},
							  {"OTHER.psx", b.save_file(1, 1)},
							  {"SAME-4.psx", b.save_file(3, 1)}};
	expect_entries(out(), files, "the first run");

	const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
	std::map<std::string, ino_t> inodes;
	for (const auto &[name, bytes] : files) {
		struct stat st;
		ASSERT_EQ(stat(in_out(name).c_str(), &st), 0);
		inodes[name] = st.st_ino;
		ASSERT_EQ(utimensat(AT_FDCWD, in_out(name).c_str(), long_ago, 0), 0);
	}
	ASSERT_EQ(utimensat(AT_FDCWD, out().c_str(), long_ago, 0), 0);

	outcome again = run(s);
	EXPECT_EQ(again.out, kept("a.gme", 1, 1, "SAME-2.psx") + kept("a.gme", 2, 1, "SAME-3.psx") +
				     kept("b.gme", 1, 1, "OTHER.psx") + kept("b.gme", 2, 1, "SAME-4.psx"));
	EXPECT_EQ(again.err, "");
	EXPECT_EQ(again.status, 0);
	expect_entries(out(), files, "the second run");
	for (const auto &[name, inode] : inodes) {
		struct stat st;
		ASSERT_EQ(stat(in_out(name).c_str(), &st), 0);
		EXPECT_EQ(st.st_ino, inode) << name;
		EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec) << name;
	}
	struct stat folder_st;
	ASSERT_EQ(stat(out().c_str(), &folder_st), 0);
	EXPECT_EQ(folder_st.st_mtim.tv_sec, long_ago[1].tv_sec) << "an entry was made or removed";
}

namespace {

// Every entry beneath top, and top itself, by its path from top: its
// kind and mode, its size and its times.
std::map<std::string, std::string> state_beneath(const std::string &top)
{
	std::map<std::string, std::string> found;
	auto take = [&](const fs::path &at) {
		struct stat st;
		ASSERT_EQ(lstat(at.c_str(), &st), 0) << at;
		std::string &what = found[fs::relative(at, top).string()];
		what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
		for (const timespec &t : {st.st_mtim, st.st_ctim})
			what += " " + std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
	};
	take(top);
	for (const auto &e : fs::recursive_directory_iterator(top))
		take(e.path());
	return found;
}

// Dates every entry beneath top, and top, in the past, so that a write,
// or an entry made or removed, dates one now.
void date_long_ago(const std::string &top)
{
	const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, top.c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
	for (const auto &e : fs::recursive_directory_iterator(top))
		ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0) << e.path();
}

// A call that would make, change, rename, remove or lock a file, or a
// write to anything but standard output and standard error.
const std::string changing_call =
	R"(^(openat|open|creat)\(.*(O_WRONLY|O_RDWR|O_CREAT|O_TMPFILE|O_TRUNC))"
	R"(|^(mkdirat|mkdir|linkat|link|symlinkat|symlink|renameat2|renameat|rename|unlinkat|unlink|rmdir|)"
	R"(mknodat|mknod|fchmodat|fchmod|chmod|fchownat|fchown|chown|utimensat|truncate|ftruncate|fallocate|flock)\()"
	R"(|^fcntl\(.*F_(OFD_)?SETLKW?)"
	R"(|^(write|writev|pwrite64|pwritev2?)\((?![12]<))";

} // namespace

// A dry run prints the lines that the run would, status and all, and
// makes, writes, renames and locks nothing; into a missing folder,
// nothing is made. The names it gives are the run's: it reads the
// folder as the run does, and a name it gave an earlier save is taken
// for later ones. Each row's real run after it then prints the dry run's
// lines byte for byte. Where strace is there, the dry run's trace shows
// no call that writes anything but its lines.
TEST_F(folder, a_dry_run_tells_the_runs_lines_and_changes_nothing)
{
	const image two = two_saves_card();
	const image same = named({"SAME", "SAME"});
	const std::string a = put(two, card_image::full_size, "a.gme");
	const std::string s = put(same, card_image::full_size, "s.gme");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const std::string in_a = "out/a/", in_s = "out/s/";
	const std::string denied = "Permission denied";
	const struct {
		std::string label;
		std::string dry; // the option
		std::vector<std::string> args;
		std::map<std::string, std::string> before; // in out; none: it is missing
		mode_t mode;                               // out's, made if missing; 0: as planted
		std::string out;
		std::string err;
		int status;
	} rows[] = {
		{"into a missing folder, a card given twice", "-n", {"-d", "out", a, s, a}, {}, 0,
		 wrote(a, 1, 1, "ONE.psx") + wrote(a, 2, 3, "TWO.psx") + wrote(s, 1, 1, "SAME.psx") +
		     wrote(s, 2, 1, "SAME-2.psx") + kept(a, 1, 1, "ONE.psx") + kept(a, 2, 3, "TWO.psx"),
		 "", 0},
		{"into a folder holding one save's file and another file", "--dry-run", {"-d", "out", a, s},
		 {{"ONE.psx", two.save_file(1, 1)}, {"SAME.psx", "not a save"}}, 0,
		 kept(a, 1, 1, "ONE.psx") + wrote(a, 2, 3, "TWO.psx") + wrote(s, 1, 1, "SAME-2.psx") +
		     wrote(s, 2, 1, "SAME-3.psx"),
		 "", 0},
		{"-p, into a missing folder", "-n", {"-p", "-d", "out", a, s}, {}, 0,
		 wrote(a, 1, 1, "ONE.psx", in_a) + wrote(a, 2, 3, "TWO.psx", in_a) + wrote(s, 1, 1, "SAME.psx", in_s) +
		     wrote(s, 2, 1, "SAME-2.psx", in_s),
		 "", 0},
		{"-p, one image's folder there with a save's file", "-n", {"-d", "out", "-p", a, s},
		 {{"a", a_folder}, {"a/ONE.psx", two.save_file(1, 1)}}, 0,
		 kept(a, 1, 1, "ONE.psx", in_a) + wrote(a, 2, 3, "TWO.psx", in_a) + wrote(s, 1, 1, "SAME.psx", in_s) +
		     wrote(s, 2, 1, "SAME-2.psx", in_s),
		 "", 0},
		{"in a folder that is missing too", "-n", {"-d", "no/out", a}, {}, 0, "",
		 reason("no/out", "No such file or directory"), 1},
		{"into a folder that may not be written", "-n", {"-d", "out", a}, {{"ONE.psx", two.save_file(1, 1)}},
		 0555, kept(a, 1, 1, "ONE.psx"), reason("out/TWO.psx", denied), 1},
		{"-p, in a folder that may not be written", "-n", {"-p", "-d", "out", a, s}, {}, 0555, "",
		 reason("out/a", denied) + reason("out/s", denied), 1},
	};
	const bool traced = have_strace();
	for (const auto &r : rows) {
		fresh_folder(r.before);
		if (r.mode != 0) {
			fs::create_directory(out());
			ASSERT_EQ(chmod(out().c_str(), r.mode), 0) << r.label;
		}
		date_long_ago(dir);
		const std::map<std::string, std::string> before = state_beneath(dir);
		std::vector<std::string> dry_args = r.args;
		dry_args.insert(dry_args.begin(), r.dry);
		session dry = unpack(dry_args);
		dry.unprivileged = r.mode != 0;
		outcome told;
		trace t;
		// Made afresh, since an unprivileged strace may not open the last one.
		fs::remove(trace_file());
		if (traced)
			t = run_traced(dry, {"-e", "trace=%file,%desc"}, &told);
		else
			told = run(dry);
		EXPECT_EQ(told.out, r.out) << r.label;
		EXPECT_EQ(told.err, r.err) << r.label;
		EXPECT_EQ(told.status, r.status) << r.label;
		EXPECT_EQ(state_beneath(dir), before) << r.label << ": the dry run changed something";
		if (traced) {
			for (const std::string &l : t.lines)
				EXPECT_FALSE(std::regex_search(l, std::regex(changing_call))) << r.label << ": " << l;
			EXPECT_EQ(t.shows(R"(^write\(1<)"), !r.out.empty()) << r.label << ": no lines in the trace";
		}

		session real = unpack(r.args);
		real.unprivileged = dry.unprivileged;
		outcome done = run(real);
		EXPECT_EQ(done.out, told.out) << r.label;
		EXPECT_EQ(done.err, told.err) << r.label;
		EXPECT_EQ(done.status, told.status) << r.label;
		if (file_exists(out())) {
			ASSERT_EQ(chmod(out().c_str(), 0755), 0);
		}
	}
}

// A missing folder is made (one level, 0777 less the umask); one that is
// a file, cannot be made or cannot be written ends the run with the
// system's reason, nothing written. A folder that cannot be written
// still serves a run whose every save is there already. Root passes every
// permission check, so those rows run as a user that the modes bind.
TEST_F(folder, a_missing_folder_is_made_and_one_that_cannot_be_used_ends_the_run)
{
	const image card = two_saves_card();
	const std::string a = put(card, card_image::full_size, "a.gme");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const std::map<std::string, std::string> saves = {{"ONE.psx", card.save_file(1, 1)},
							  {"TWO.psx", card.save_file(2, 3)}};
	auto read_only = [&](const std::map<std::string, std::string> &files) {
		return [&, files] {
			ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
			for (const auto &[name, bytes] : files) {
				card_image::write_file(path("ro/" + name), bytes);
				ASSERT_EQ(chmod(path("ro/" + name).c_str(), 0644), 0);
			}
			ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
		};
	};
	const mode_t test_umask = 027;
	struct {
		std::string label;
		std::string folder; // as given
		std::function<void()> set_up;
		bool unprivileged;
		std::string out;
		std::string err;
		int status;
		std::set<std::string> top;                // beside the image
		std::map<std::string, std::string> after; // in the folder
	} rows[] = {
		{"missing", "out", [] {}, false, wrote(a, 1, 1, "ONE.psx") + wrote(a, 2, 3, "TWO.psx"), "", 0, {"out"},
		 saves},
		{"missing, in a folder that is missing too", "no/out", [] {}, false, "",
		 reason("no/out", "No such file or directory"), 1, {}, {}},
		// Kept as the images are: checked unchanged when the test ends.
		{"a file", "file", [&] { put_bytes("not a folder", "file"); }, false, "",
		 reason("file", "Not a directory"), 1, {}, {}},
		{"missing, in a folder that cannot be written", "ro/out", read_only({}), true, "",
		 reason("ro/out", "Permission denied"), 1, {"ro"}, {}},
		{"one that cannot be written", "ro", read_only({}), true, "", reason("ro/ONE.psx", "Permission denied"),
		 1, {"ro"}, {}},
		{"one that cannot be written, every save in it already", "ro", read_only(saves), true,
		 kept(a, 1, 1, "ONE.psx", "ro/") + kept(a, 2, 3, "TWO.psx", "ro/"),
		 "", 0, {"ro"}, saves},
	};
	const mode_t umask_before = umask(test_umask);
	for (const auto &r : rows) {
		r.set_up();
		session s = unpack({"-d", r.folder, a});
		s.unprivileged = r.unprivileged;
		outcome o = run(s);
		EXPECT_EQ(o.out, r.out) << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		EXPECT_EQ(o.status, r.status) << r.label;
		EXPECT_EQ(written(), r.top) << r.label;
		expect_entries(path(r.folder), r.after, r.label);
		struct stat st;
		// The folder as mkdir makes it, its files as a shell's > does.
		if (r.folder == "out" && stat(out().c_str(), &st) == 0) {
			EXPECT_EQ(st.st_mode & 07777, 0777 & ~test_umask) << r.label;
			for (const auto &[name, bytes] : saves)
				if (stat(in_out(name).c_str(), &st) == 0) {
					EXPECT_EQ(st.st_mode & 07777, 0666 & ~test_umask) << r.label << ": " << name;
				}
		}
		chmod(path("ro").c_str(), 0755);
		fs::remove_all(path("ro"));
		fs::remove_all(out());
	}
	umask(umask_before);
}

// With -p each image's saves go into a folder named from its file name,
// made when missing, so that a rerun finds each card's folder again; one
// that cannot be used fails its image alone.
TEST_F(folder, each_image_gets_a_folder_of_its_own)
{
	const image card = two_saves_card();
	const std::string a = put(card, card_image::full_size, "a.gme");
	const std::string b = put(card, card_image::full_size, "we:ird.card.mcd");
	const std::map<std::string, std::string> saves = {{"ONE.psx", card.save_file(1, 1)},
							  {"TWO.psx", card.save_file(2, 3)}};
	const std::string in_a = "out/a/", in_b = "out/we_ird.card/";
	outcome first = run(unpack({"-d", "out", "-p", a, b}));
	EXPECT_EQ(first.out, wrote(a, 1, 1, "ONE.psx", in_a) + wrote(a, 2, 3, "TWO.psx", in_a) +
				     wrote(b, 1, 1, "ONE.psx", in_b) + wrote(b, 2, 3, "TWO.psx", in_b));
	EXPECT_EQ(first.err, "");
	EXPECT_EQ(first.status, 0);
	EXPECT_EQ(entries(out()), (std::map<std::string, std::string>{{"a", a_folder}, {"we_ird.card", a_folder}}));
	expect_entries(in_out("a"), saves, "a");
	expect_entries(in_out("we_ird.card"), saves, "b");

	outcome again = run(unpack({"--per-image", "-d", "out/", a, b}));
	EXPECT_EQ(again.out, kept(a, 1, 1, "ONE.psx", in_a) + kept(a, 2, 3, "TWO.psx", in_a) +
				     kept(b, 1, 1, "ONE.psx", in_b) + kept(b, 2, 3, "TWO.psx", in_b));
	EXPECT_EQ(again.status, 0);

	fs::remove_all(in_out("a"));
	card_image::write_file(in_out("a"), "not a folder");
	outcome blocked = run(unpack({"-d", "out", "-p", a, b}));
	EXPECT_EQ(blocked.out, kept(b, 1, 1, "ONE.psx", in_b) + kept(b, 2, 3, "TWO.psx", in_b));
	EXPECT_EQ(blocked.err, reason("out/a", "Not a directory"));
	EXPECT_EQ(blocked.status, 1);
	EXPECT_EQ(read_file(in_out("a")), "not a folder");
}

// A symbolic link at an image's folder is never followed, wherever it
// leads: that image is refused and nothing is made or written through the
// link, with Landlock, and with Landlock made unavailable (as on an older
// kernel) where only the tool's own opens keep the saves in the folder.
TEST_F(folder, a_link_at_an_images_folder_is_refused)
{
	const image card = two_saves_card();
	const std::string a = put(card, card_image::full_size, "a.gme");
	const std::string b = put(card, card_image::full_size, "b.gme");
	const std::map<std::string, std::string> saves = {{"ONE.psx", card.save_file(1, 1)},
							  {"TWO.psx", card.save_file(2, 3)}};
	const std::string in_b = "out/b/";
	// The last link stays inside the folder given, yet following it would put
	// a's saves in b's folder.
	const struct {
		std::string label;
		std::string target; // of out/a
		bool outside;       // the folder outside is there
		bool b_made;        // b's folder is there
	} links[] = {
		{"to a folder outside", "../outside", true, false},
		{"to a folder outside that is missing", "../outside", false, false},
		{"to the folder of another image", "b", false, true},
	};
	std::vector<std::pair<std::string, std::vector<std::string>>> confinements = {
	    {"with Landlock where the kernel has it", {}}};
	if (have_strace())
		confinements.push_back({"without Landlock", strace({"-e", "inject=landlock_create_ruleset:error=ENOSYS"})});
	for (const auto &[confinement, wrapper] : confinements)
		for (const auto &l : links) {
			const std::string label = confinement + ", a link " + l.label;
			fresh_folder({{"a", link_to(l.target)}});
			if (l.b_made)
				plant(in_out("b"), a_folder);
			fs::remove_all(path("outside"));
			if (l.outside) {
				ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
			}
			session s = unpack({"-d", "out", "-p", a, b});
			s.wrapper = wrapper;
			outcome o = run(s);
			EXPECT_EQ(o.out, wrote(b, 1, 1, "ONE.psx", in_b) + wrote(b, 2, 3, "TWO.psx", in_b)) << label;
			EXPECT_EQ(o.err, "sorvik: out/a: a symbolic link; nothing written there\n") << label;
			EXPECT_EQ(o.status, 1) << label;
			EXPECT_EQ(entries(out()), (std::map<std::string, std::string>{{"a", link_to(l.target)},
										       {"b", a_folder}}))
			    << label;
			expect_entries(in_out("b"), saves, label);
			EXPECT_EQ(file_exists(path("outside")), l.outside) << label;
			EXPECT_TRUE(entries(path("outside")).empty()) << label;
		}
}

// Images that would share a folder, or that have no file name of their
// own, are refused before anything is made.
TEST_F(folder, images_without_a_folder_of_their_own_are_refused)
{
	const std::string a = put(two_saves_card(), card_image::full_size, "a.gme");
	ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
	const std::string sub_a = put(two_saves_card(), card_image::full_size, "sub/a.mcd");
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"-d", "out", "-p", a, sub_a}, refusal("a.gme and sub/a.mcd would share out/a; give them distinct names")},
		{{"-d", "out/", "-p", a, a}, refusal("a.gme and a.gme would share out/a; give them distinct names")},
		{{"-d", "out", "-p", a, "-"}, refusal("-: -p needs an image with a file name of its own")},
		{{"-d", "out", "-p", "/dev/fd/0"}, refusal("/dev/fd/0: -p needs an image with a file name of its own")},
	};
	for (const auto &c : cases) {
		outcome o = run(unpack(c.args));
		EXPECT_EQ(o.out, "") << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
		EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
		EXPECT_EQ(written(), std::set<std::string>{"sub"}) << testing::PrintToString(c.args);
	}
}

// An image's lines go out in one write once its files are in place,
// though standard output is a pipe: a reader sees the run's progress an
// image at a time, and a message on standard error writes the lines held
// before it, so the two come in the order they happen. On a terminal
// each line is written once its file is in place.
TEST_F(folder, lines_are_written_an_image_at_a_time_and_on_a_terminal_each_at_once)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	// Saves 1 and 3 are cut, and tell so on standard error; save 2 is
	// whole.
	image spread;
	spread.states("QQQS").chain({1, 5}).name(1, "SPREAD").name(2, "KEPT").name(3, "CUT");
	const std::string a = put(two_saves_card(), card_image::full_size, "a.gme");
	const std::string cut = put(spread, card_image::data_at(4) + 100, "cut.gme");
	const std::string b = put(named({"THREE"}), card_image::full_size, "b.gme");
	const std::vector<std::string> options = {"-s", "256", "-e", "trace=write,linkat"};
	const std::string line_1 = R"(a\.gme: save 1, 1 blocks: out/ONE\.psx\\n)";
	const std::string line_2 = R"(a\.gme: save 2, 3 blocks: out/TWO\.psx\\n)";
	const std::string kept_line = R"(^write\(1<[^>]*>, "cut\.gme: save 2, 1 blocks: out/KEPT\.psx\\n", )";
	const std::string cut_told = R"(^write\(2<[^>]*>, "sorvik: cut\.gme: .* save 1)";
	const std::string cut_3_told = R"(^write\(2<[^>]*>, "sorvik: cut\.gme: .* save 3)";
	const std::string placed_2 = R"(^linkat\(.*"TWO\.psx")", placed_kept = R"(^linkat\(.*"KEPT\.psx")";

	outcome o;
	trace t = run_traced(unpack({"-d", "out", a, cut, b}), options, &o);
	EXPECT_EQ(o.out, wrote("a.gme", 1, 1, "ONE.psx") + wrote("a.gme", 2, 3, "TWO.psx") +
				 wrote("cut.gme", 2, 1, "KEPT.psx") + wrote("b.gme", 1, 1, "THREE.psx"));
	EXPECT_EQ(o.err, "sorvik: cut.gme: " + cut_in_save(1) + "sorvik: cut.gme: " + cut_in_save(3));
	EXPECT_TRUE(t.shows(R"(^write\(1<[^>]*>, ")" + line_1 + line_2 + "\", ", placed_2));
	EXPECT_TRUE(t.shows(cut_told, placed_2));
	EXPECT_TRUE(t.shows(kept_line, placed_kept));
	EXPECT_TRUE(t.shows(cut_3_told, kept_line)) << "the held line goes out before the message";
	int writes = 0;
	for (const std::string &l : t.lines)
		writes += l.starts_with("write(1<");
	EXPECT_EQ(writes, 3);

	fresh_folder();
	session on_terminal = unpack({"-d", "out", a});
	on_terminal.no_terminal = false;
	on_terminal.stdout_on_terminal = true;
	t = run_traced(on_terminal, options);
	EXPECT_TRUE(t.shows(R"(^write\(1<[^>]*>, ")" + line_1 + "\", ", R"(^linkat\(.*"ONE\.psx")"));
	EXPECT_TRUE(t.shows(placed_2, "^write\\(1<.*ONE"));
	EXPECT_TRUE(t.shows(R"(^write\(1<[^>]*>, ")" + line_2 + "\", ", placed_2));
}

// A name that cannot be looked at ends the run with its reason instead
// of passing for another file: with no descriptor to spare, and in a
// folder that may be listed but not searched. Past NAME-9999 no name is
// tried. Nothing is written in any of them.
TEST_F(folder, a_name_that_cannot_be_had_ends_the_run)
{
	const image card = two_saves_card();
	const image same = named({"SAME"});
	const std::string a = put(card, card_image::full_size, "a.gme");
	const std::string s = put(same, card_image::full_size, "s.gme");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const int last = 9999;
	struct {
		std::string label;
		std::string image;
		std::function<void()> set_up;
		std::vector<std::string> wrapper;
		bool unprivileged;
		std::string err;
	} rows[] = {
		{"no descriptor to spare", a, [] {}, {"sh", "-c", "ulimit -n 5 && exec \"$0\" \"$@\""}, false,
		 reason("out/ONE.psx", "Too many open files")},
		{"a folder that cannot be searched", a,
		 [&] {
			 ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
			 ASSERT_EQ(chmod(out().c_str(), 0666), 0);
		 },
		 {}, true, reason("out/ONE.psx", "Permission denied")},
		{"every name up to the last taken", s,
		 [&] {
			 ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
			 for (int k = 1; k <= last; k++)
				 card_image::write_file(in_out(k == 1 ? "SAME.psx" : "SAME-" + std::to_string(k) + ".psx"), "");
		 },
		 {}, false, "sorvik: out/SAME.psx: no free name up to SAME-9999.psx\n"},
	};
	for (const auto &r : rows) {
		fresh_folder();
		r.set_up();
		const std::set<std::string> before = names_of(entries(out()));
		session run_with = unpack({"-d", "out", r.image});
		run_with.wrapper = r.wrapper;
		run_with.unprivileged = r.unprivileged;
		outcome o = run(run_with);
		EXPECT_EQ(o.out, "") << r.label;
		EXPECT_EQ(o.err, r.err) << r.label;
		EXPECT_EQ(o.status, 1) << r.label;
		EXPECT_EQ(names_of(entries(out())), before) << r.label;
	}
}

// A drop box takes files but shows none (mode 0333, or 1733 as a shared
// one): every save goes in, a second run finds each unchanged, and a file
// of the save's very bytes that the user may not read is another file.
TEST_F(folder, a_drop_box_takes_the_saves_and_knows_them_again)
{
	const image card = two_saves_card();
	const std::string a = put(card, card_image::full_size, "a.gme");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const std::string both = wrote(a, 1, 1, "ONE.psx") + wrote(a, 2, 3, "TWO.psx");
	for (mode_t mode : {0333, 01733}) {
		const std::string label = "mode " + std::to_string(mode);
		fresh_folder({{"TWO.psx", card.save_file(2, 3)}});
		ASSERT_EQ(chmod(in_out("TWO.psx").c_str(), 0600), 0);
		ASSERT_EQ(chmod(out().c_str(), mode), 0);
		session s = unpack({"-d", "out", a});
		s.unprivileged = true;
		outcome first = run(s);
		EXPECT_EQ(first.out, wrote(a, 1, 1, "ONE.psx") + wrote(a, 2, 3, "TWO-2.psx")) << label;
		EXPECT_EQ(first.err, "") << label;
		EXPECT_EQ(first.status, 0) << label;
		outcome again = run(s);
		EXPECT_EQ(again.out, kept(a, 1, 1, "ONE.psx") + kept(a, 2, 3, "TWO-2.psx")) << label;
		EXPECT_EQ(again.status, 0) << label;
		ASSERT_EQ(chmod(out().c_str(), 0755), 0);
		expect_entries(out(),
			       {{"ONE.psx", card.save_file(1, 1)},
				{"TWO.psx", card.save_file(2, 3)},
				{"TWO-2.psx", card.save_file(2, 3)}},
			       label);
	}
}

// A folder of more names than a table of fixed room would take is known
// whole from its listing: a name it lacks is free without a probe, and a
// listed one is looked at once, so a run into it makes no call on a name
// but to look at SAME.psx and to link its own files in.
TEST_F(folder, a_folder_of_any_size_is_known_from_its_listing)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	constexpr int others = 60000;
	const image card = named({"SAME", "SAME", "OTHER"});
	const std::string a = put(card, card_image::full_size, "a.gme");
	fresh_folder({{"SAME.psx", "not a save"}});
	for (int i = 0; i < others; i++) {
		int fd = open(in_out("x-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
		ASSERT_GE(fd, 0) << i;
		close(fd);
	}
	outcome o;
	trace t = run_traced(unpack({"-d", "out", a}), {"-e", "trace=%file,%desc"}, &o);
	EXPECT_EQ(o.out, wrote("a.gme", 1, 1, "SAME-2.psx") + wrote("a.gme", 2, 1, "SAME-3.psx") +
				 wrote("a.gme", 3, 1, "OTHER.psx"));
	EXPECT_EQ(o.status, 0);
	int looks = 0;
	for (const std::string &l : t.lines)
		if (std::regex_search(l, std::regex(R"("(SAME|OTHER)[-.])")) && !l.starts_with("linkat("))
			looks++;
	EXPECT_EQ(looks, 1) << "a name looked at on the file system, beyond SAME.psx once";
	EXPECT_TRUE(t.shows(R"(^newfstatat\(.*"SAME\.psx")"));
	EXPECT_EQ(entries(out()).size(), others + 4u);
}

// Runs started together into one missing folder: each makes it or finds
// it made, and whichever names a save's file first, the others find that
// the file holds their save and leave it, so the folder ends with one
// file a save. Which run wins each name is the scheduler's choice, so the
// race cannot be made to go one way: it is run for some rounds, of which
// most left duplicates while a name taken under a run sent it to the next.
TEST_F(folder, runs_side_by_side_leave_one_file_a_save)
{
	image card;
	card.states("QQQQQQQQQQ");
	const std::vector<std::string> names = {"A", "B", "SAME", "C", "SAME", "D", "E", "SAME", "F", "G"};
	for (size_t i = 0; i < names.size(); i++)
		card.name(i + 1, names[i]);
	const std::string image_name = put(card, card_image::full_size, "ten.gme");
	std::map<std::string, std::string> expected;
	std::map<std::string, int> seen;
	for (size_t i = 0; i < names.size(); i++) {
		int k = ++seen[names[i]];
		expected[names[i] + (k > 1 ? "-" + std::to_string(k) : "") + ".psx"] = card.save_file(i + 1, 1);
	}
	const int rounds = 30, side_by_side = 3;
	for (int round = 0; round < rounds; round++) {
		fresh_folder();
		pid_t runs[side_by_side];
		for (pid_t &pid : runs) {
			pid = fork();
			ASSERT_GE(pid, 0);
			if (pid == 0) {
				int null = open("/dev/null", O_WRONLY);
				dup2(null, STDOUT_FILENO);
				if (chdir(dir.c_str()) == 0)
					execl(SORVIK_BINARY, SORVIK_BINARY, "-d", "out", image_name.c_str(), (char *)nullptr);
				_exit(127);
			}
		}
		for (pid_t pid : runs) {
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
		}
		expect_entries(out(), expected, "round " + std::to_string(round));
		if (testing::Test::HasFailure())
			break;
	}
}

// -s takes the saves whose name field, title (full-width letters as
// ASCII) or description holds the text, ignoring case; several take any
// that one of them takes. In each mode the saves keep their numbers, and
// a selection that takes none says so, status 1.
TEST_F(folder, a_selection_takes_the_same_saves_in_every_mode)
{
	image card;
	card.states("QQQ").name(1, "BASLUS-00001ALPHA").description(1, "First");
	card.name(2, "BXOTHER").title(2, "\x82\x73\x82\x68\x82\x63\x82\x64"); // TIDE, full-width
	card.name(3, "BXTHIRD").description(3, "Gamma Day");
	const std::string image_name = put(card, card_image::full_size, "sel.gme");
	struct save_texts {
		std::string name, title, description;
	};
	const save_texts texts[] = {
		{"BASLUS-00001ALPHA", "", "First"}, {"BXOTHER", "TIDE", ""}, {"BXTHIRD", "", "Gamma Day"}};
	struct {
		std::string label;
		std::vector<std::string> options;
		std::vector<int> taken;
	} selections[] = {
		{"a name, in another case", {"-s", "alpha"}, {1}},
		{"a title's full-width letters", {"--select=tide"}, {2}},
		{"a description, space and all", {"-s", "GAMMA d"}, {3}},
		{"either of two", {"-s", "alpha", "-s", "Day"}, {1, 3}},
		{"nothing", {"-s", "zzz"}, {}},
	};
	enum class mode { folder, listing, dialogue };
	const struct {
		std::string label;
		mode m;
		std::string locale;
	} modes[] = {{"-d", mode::folder, "C"}, {"-d, UTF-8", mode::folder, "C.UTF-8"}, {"-l", mode::listing, "C"},
		     {"the dialogue", mode::dialogue, "C"}};
	for (const auto &m : modes)
		for (const auto &sel : selections) {
			const std::string label = m.label + ": " + sel.label;
			fresh_folder();
			session s;
			s.locale = m.locale;
			s.no_terminal = m.m != mode::dialogue;
			s.args = m.m == mode::folder ? std::vector<std::string>{"-d", "out"}
			       : m.m == mode::listing ? std::vector<std::string>{"-l"}
						       : std::vector<std::string>{};
			s.args.insert(s.args.end(), sel.options.begin(), sel.options.end());
			s.args.push_back(image_name);
			std::string expected = m.m == mode::dialogue ? cp437_banner() : "";
			std::map<std::string, std::string> made, replied;
			for (int k : sel.taken) {
				const save_texts &t = texts[k - 1];
				const std::string file = std::to_string(k) + ".sav";
				if (m.m == mode::folder) {
					expected += wrote(image_name, k, 1, t.name + ".psx");
					made[t.name + ".psx"] = card.save_file(k, 1);
				} else if (m.m == mode::listing) {
					expected += std::to_string(k) + "\t1\t" + t.name + "\t" + t.title + "\t" +
						    t.description + "\n";
				} else {
					expected += report(k, 1, t.description, t.name, t.title) + prompt(k);
					s.replies.push_back(file + "\n");
					replied[file] = card.save_file(k, 1);
				}
			}
			if (m.m == mode::dialogue && !sel.taken.empty())
				expected += done;
			outcome o = run(s);
			EXPECT_EQ(o.out, expected) << label;
			EXPECT_EQ(o.err, sel.taken.empty() ? no_match : "") << label;
			EXPECT_EQ(o.status, sel.taken.empty() ? 1 : 0) << label;
			expect_entries(out(), made, label);
			std::set<std::string> top = names_of(replied);
			if (m.m == mode::folder)
				top.insert("out");
			EXPECT_EQ(written(), top) << label;
			for (const auto &[file, bytes] : replied) {
				EXPECT_TRUE(read_file(path(file)) == bytes) << label << ": " << file << " differs";
				fs::remove(path(file));
			}
		}
}

// Options that do not make a folder run: nothing is made.
TEST_F(folder, a_folder_run_given_wrong_is_refused_with_the_usage)
{
	const std::string a = put(two_saves_card(), card_image::full_size, "a.gme");
	const struct {
		std::vector<std::string> args;
		std::string why;
	} cases[] = {
		{{"-l", "-d", "out", a}, "-l and -d do not go together"},
		{{"-d", "out", "-l", a}, "-d and -l do not go together"},
		{{"-d", "out"}, "no image given"},
		{{a, "-d"}, "-d needs a folder"},
		{{a, "--directory"}, "--directory needs a folder"},
		{{"-d", "out", "-f", "zip", a}, "unknown format 'zip' (psx, mcs, raw, psv)"},
		{{"-l", "-p", a}, "-p goes only with -d"},
		{{"-n", "-l", a}, "--dry-run goes only with -c or -d"},
		{{"--dry-run", a}, "--dry-run goes only with -c or -d"},
		{{"-l", "--index", a}, "--index goes only with -d"},
		{{"-d", "out", "-p", "--index", a}, "--index does not go with -p"},
	};
	for (const auto &c : cases) {
		outcome o = run(unpack(c.args));
		EXPECT_EQ(o.out, "") << testing::PrintToString(c.args);
		EXPECT_EQ(o.err, usage_error(c.why)) << testing::PrintToString(c.args);
		EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
		EXPECT_EQ(written(), std::set<std::string>{}) << testing::PrintToString(c.args);
	}
}

namespace {

// How a file gets its name: unnamed and linked in by its descriptor, or
// through /proc where the kernel refuses that; or, on a file system that
// refuses unnamed files, under a temporary name that
// is renamed without replacing, or, without that rename, linked and
// unlinked; or, without /proc, written again under a temporary name.
enum class way { unnamed, through_proc, renamed, linked, without_proc };

const char *label_of(way w)
{
	switch (w) {
	case way::unnamed: return "unnamed";
	case way::through_proc: return "unnamed, through /proc";
	case way::renamed: return "renamed";
	case way::linked: return "linked";
	case way::without_proc: return "without /proc";
	}
	return "";
}

// Long enough for the test to act on the delayed call's line.
constexpr int delay_us = 1000000;

std::string failing(const std::string &call, const std::string &error, int number)
{
	return "inject=" + call + ":error=" + error + ":when=" + std::to_string(number);
}

std::string delayed(const std::string &call, int number)
{
	return "inject=" + call + ":delay_enter=" + std::to_string(delay_us) + ":when=" + std::to_string(number);
}

// The calls of save 2 of the two-save card, named TWO: its write and
// what names its file; save 2's calls come after save 1's file is named.
const std::string two_written = R"(^writev\(.*iov_base="TWO\\0)";
const std::string one_named = R"(^(linkat|renameat2)\(.*"ONE\.psx".* = 0)";
const std::string two_named = R"(^(linkat|renameat2)\(.*"TWO\.psx")";
const std::string temporary_opened = R"(^openat\(.*"\.sorvik-1", O_WRONLY\|O_CREAT\|O_EXCL)";

class folder_faults : public folder {
protected:
	const image two = two_saves_card();
	const image three = named({"THREE"});
	session s;

	void SetUp() override
	{
		folder::SetUp();
		if (!have_strace())
			GTEST_SKIP() << "strace is not installed";
		s = unpack({"-d", "out", put(two, card_image::full_size, "a.gme"),
			    put(three, card_image::full_size, "b.gme")});
	}

	std::map<std::string, std::string> all_three() const
	{
		return {{"ONE.psx", two.save_file(1, 1)},
			{"TWO.psx", two.save_file(2, 3)},
			{"THREE.psx", three.save_file(1, 1)}};
	}

	std::string all_three_out() const
	{
		return wrote("a.gme", 1, 1, "ONE.psx") + wrote("a.gme", 2, 3, "TWO.psx") +
		       wrote("b.gme", 1, 1, "THREE.psx");
	}

	// A trace of s into an empty folder, under these strace options.
	trace traced(const std::vector<std::string> &options = {})
	{
		fresh_folder();
		trace t = run_traced(s, options);
		fresh_folder();
		return t;
	}

	// The strace options that send the run's files the given way: the
	// first unnamed file refused with this error, after which the run
	// asks for none, and every rename without replacing with that one;
	// or the first link by descriptor finding no such file, as before
	// Linux 6.10 without privilege, and then the first through /proc too.
	std::vector<std::string> going(way w, const std::string &unnamed_refused = "EOPNOTSUPP",
				       const std::string &rename_refused = "EINVAL")
	{
		if (w == way::unnamed)
			return {};
		if (w == way::through_proc)
			return {"-e", failing("linkat", "ENOENT", 1)};
		if (w == way::without_proc)
			return {"-e", "inject=linkat:error=ENOENT:when=1..2"};
		int unnamed_open = traced().number("openat", "O_TMPFILE");
		EXPECT_GT(unnamed_open, 0) << "no unnamed file in the trace";
		std::vector<std::string> options = {"-e", failing("openat", unnamed_refused, unnamed_open)};
		if (w == way::linked)
			options.insert(options.end(), {"-e", "inject=renameat2:error=" + rename_refused});
		return options;
	}

	// Runs s under strace with these options, its trace written as it
	// goes, and acts once the trace shows a line that matches at, after
	// one that matches after, if given.
	outcome run_acting(std::vector<std::string> options, const std::string &at, const std::string &after,
			   const std::function<void()> &act)
	{
		fs::remove(trace_file());
		options.insert(options.begin(), "-y");
		session live = s;
		live.wrapper = strace(options, trace_file());
		bool seen = false;
		std::thread actor([&] {
			seen = wait_for_line(trace_file(), at, after);
			if (seen)
				act();
		});
		outcome o = run(live);
		actor.join();
		EXPECT_TRUE(seen) << "the trace never showed " << at;
		return o;
	}
};

} // namespace

// Unnamed files linked in, by descriptor or through /proc, and where they
// cannot be made (O_TMPFILE refused, as FAT does) or named (no link by
// descriptor, no /proc), and where the rename that
// does not replace is not there either: every file still appears whole
// under its name, no temporary name is left, the image is never opened
// for writing and no file is synced.
TEST_F(folder_faults, in_every_way_every_file_appears_whole)
{
	const std::string unnamed = R"(^linkat\(\d+<[^>]*>[^,]*, "", .*"ONE\.psx", AT_EMPTY_PATH\) = 0)";
	const std::string through_proc =
		R"(^linkat\(AT_FDCWD<[^>]*>, "/proc/self/fd/\d+", .*"ONE\.psx", AT_SYMLINK_FOLLOW\) = 0)";
	const std::string renamed = R"(^renameat2\(.*"\.sorvik-1", .*"ONE\.psx", RENAME_NOREPLACE\) = 0)";
	const std::string linked = R"(^linkat\(.*"\.sorvik-1", .*"ONE\.psx", 0\) = 0)";
	struct {
		std::string label;
		way w;
		std::string unnamed_refused;
		std::string rename_refused;
		std::string shown; // in the trace: the way taken
	} rows[] = {
		{"unnamed files", way::unnamed, "", "", unnamed},
		{"unnamed files, no link by descriptor", way::through_proc, "", "", through_proc},
		{"unnamed files refused: EOPNOTSUPP", way::renamed, "EOPNOTSUPP", "", renamed},
		{"unnamed files refused: EISDIR", way::renamed, "EISDIR", "", renamed},
		{"unnamed files refused: EINVAL", way::renamed, "EINVAL", "", renamed},
		{"no rename without replacing: EINVAL", way::linked, "EOPNOTSUPP", "EINVAL", linked},
		{"no rename without replacing: ENOSYS", way::linked, "EOPNOTSUPP", "ENOSYS", linked},
		{"no /proc", way::without_proc, "", "", renamed},
	};
	for (const auto &r : rows) {
		std::vector<std::string> options = going(r.w, r.unnamed_refused, r.rename_refused);
		outcome o;
		trace t = run_traced(s, options, &o);
		EXPECT_EQ(o.out, all_three_out()) << r.label;
		EXPECT_EQ(o.err, "") << r.label;
		EXPECT_EQ(o.status, 0) << r.label;
		EXPECT_TRUE(t.shows(r.shown)) << r.label << ": not the way expected";
		EXPECT_FALSE(t.shows(R"(^openat\(.*\.gme", O_(WRONLY|RDWR))")) << r.label;
		EXPECT_FALSE(t.shows(R"(^(fsync|fdatasync|sync_file_range|syncfs)\()")) << r.label;
		expect_entries(out(), all_three(), r.label);
		fresh_folder();
	}
}

// A failure to write or name a file ends the whole run with the file's
// name and the system's reason: the earlier saves stay whole, the failing
// save leaves no file under its name and no temporary one, and no later
// save or image is written.
TEST_F(folder_faults, a_failed_write_ends_the_run_with_no_file_of_its_save)
{
	const long size_limit = 16384; // above save 1's file, below save 2's
	const std::string closed = R"(^close\()";
	struct {
		std::string label;
		way w;
		std::string call; // that fails, the first matching at after after;
		std::string at;   // none: the file-size limit
		std::string after;
		std::string error;
		std::string why;
	} rows[] = {
		{"a full disk", way::unnamed, "writev", two_written, "", "ENOSPC", "No space left on device"},
		{"a full disk", way::renamed, "writev", two_written, "", "ENOSPC", "No space left on device"},
		{"a full disk", way::linked, "writev", two_written, "", "ENOSPC", "No space left on device"},
		{"the file-size limit", way::unnamed, "", "", "", "", "File too large"},
		{"the file-size limit", way::renamed, "", "", "", "", "File too large"},
		{"the unnamed file refused otherwise", way::unnamed, "openat", "O_TMPFILE", one_named, "EACCES",
		 "Permission denied"},
		{"naming it", way::unnamed, "linkat", two_named, "", "EIO", "Input/output error"},
		{"naming it", way::renamed, "renameat2", two_named, "", "EIO", "Input/output error"},
		{"naming it", way::linked, "linkat", two_named, "", "EIO", "Input/output error"},
		{"closing it once named", way::unnamed, "close", closed, two_named, "EIO", "Input/output error"},
		{"closing it once named", way::renamed, "close", closed, two_named, "EIO", "Input/output error"},
	};
	for (const auto &r : rows) {
		const std::string label = r.label + " (" + label_of(r.w) + ")";
		std::vector<std::string> options = going(r.w);
		session run_with = s;
		if (r.call.empty()) {
			run_with.file_size_limit = size_limit;
		} else {
			int number = traced(options).number(r.call, r.at, r.after);
			ASSERT_GT(number, 0) << label << ": no such call in the trace";
			options.insert(options.end(), {"-e", failing(r.call, r.error, number)});
		}
		run_with.wrapper = strace(options);
		outcome o = run(run_with);
		EXPECT_EQ(o.out, wrote("a.gme", 1, 1, "ONE.psx")) << label;
		EXPECT_EQ(o.err, reason("out/TWO.psx", r.why)) << label;
		EXPECT_EQ(o.status, 1) << label;
		expect_entries(out(), {{"ONE.psx", two.save_file(1, 1)}}, label);
		fresh_folder();
	}
}

// A file that appears at the save's name while its file is written is
// not replaced: the save goes to the next name.
TEST_F(folder_faults, a_file_planted_at_the_name_while_the_save_is_written_is_kept)
{
	for (way w : {way::unnamed, way::renamed, way::linked}) {
		std::vector<std::string> options = going(w);
		int write = traced(options).number("writev", two_written);
		ASSERT_GT(write, 0) << label_of(w);
		options.insert(options.end(), {"-e", delayed("writev", write)});
		outcome o = run_acting(options, two_written, "",
				       [&] { card_image::write_file(in_out("TWO.psx"), "planted"); });
		EXPECT_EQ(o.out, wrote("a.gme", 1, 1, "ONE.psx") + wrote("a.gme", 2, 3, "TWO-2.psx") +
					 wrote("b.gme", 1, 1, "THREE.psx"))
		    << label_of(w);
		EXPECT_EQ(o.status, 0) << label_of(w);
		EXPECT_TRUE(read_trace(trace_file()).shows(two_named + ".* = -1 EEXIST"))
		    << label_of(w) << ": the race was not staged";
		expect_entries(out(),
			       {{"ONE.psx", two.save_file(1, 1)},
				{"TWO.psx", "planted"},
				{"TWO-2.psx", two.save_file(2, 3)},
				{"THREE.psx", three.save_file(1, 1)}},
			       label_of(w));
		fresh_folder();
	}
}

// An interrupt while save 2's file is written, or while its temporary
// name is made, ends the run as the signal does and leaves no file under
// the save's name and no temporary one; save 1's file stays whole.
TEST_F(folder_faults, an_interrupt_while_a_file_is_written_leaves_no_file_of_it)
{
	struct {
		std::string label;
		way w;
		std::string call; // delayed, the first that matches at after after
		std::string at;
		std::string after;
	} rows[] = {
		{"the write", way::unnamed, "writev", two_written, ""},
		{"the write", way::renamed, "writev", two_written, ""},
		{"the temporary name's open", way::without_proc, "openat", temporary_opened, one_named},
	};
	for (const auto &r : rows)
		for (int sig : {SIGINT, SIGTERM}) {
			const std::string label = r.label + " (" + label_of(r.w) + "), signal " + std::to_string(sig);
			std::vector<std::string> options = going(r.w);
			int number = traced(options).number(r.call, r.at, r.after);
			ASSERT_GT(number, 0) << label;
			options.insert(options.end(), {"-e", delayed(r.call, number)});
			outcome o = run_acting(options, r.at, r.after, [&] { kill(session_tool(), sig); });
			EXPECT_EQ(o.status, 128 + sig) << label;
			expect_entries(out(), {{"ONE.psx", two.save_file(1, 1)}}, label);
			fresh_folder();
		}
}

// A probe of a name that fails (the listing failed too, so every name is
// probed) ends the run with the name and the reason, and so does a read
// or a stat of a file compared in a second run; none passes for another
// file, which would write the save again under the next name. One that
// is interrupted is made again.
TEST_F(folder_faults, a_failed_look_at_a_name_ends_the_run_and_an_interrupted_one_is_made_again)
{
	const std::string unlisted = "inject=getdents64:error=EIO";
	// A call on TWO.psx: by its name, or on a descriptor of it.
	const std::string on_two = R"((.*"TWO\.psx"|<[^>]*/TWO\.psx>))";
	struct {
		std::string label;
		bool second_run;
		std::string call; // the first of them on TWO.psx; none: the first call
		std::string error;
		std::string why; // none: interrupted, made again
	} rows[] = {
		{"the probe", false, "", "EMFILE", "Too many open files"},
		{"the probe", false, "", "EIO", "Input/output error"},
		{"the probe", false, "", "EACCES", "Permission denied"},
		{"the probe", false, "", "ENOMEM", "Cannot allocate memory"},
		{"the probe", false, "", "EINTR", ""},
		{"the open to compare", true, "openat", "EMFILE", "Too many open files"},
		{"the open to compare", true, "openat", "EINTR", ""},
		{"the stat of the open file", true, "newfstatat", "EIO", "Input/output error"},
		{"the read to compare", true, "read", "EIO", "Input/output error"},
		{"the read to compare", true, "read", "EINTR", ""},
	};
	for (const auto &r : rows) {
		const std::string label = r.label + ": " + r.error;
		std::vector<std::string> options;
		if (!r.second_run)
			options = {"-e", unlisted};
		auto set_up = [&] {
			fresh_folder();
			if (r.second_run) {
				ASSERT_EQ(run(s).status, 0) << label;
			}
		};
		set_up();
		trace t = run_traced(s, options);
		std::string call = r.call;
		for (size_t i = 0; call.empty() && i < t.lines.size(); i++) {
			std::smatch m;
			if (std::regex_search(t.lines[i], m, std::regex(R"(^(\w+)\()" + on_two)))
				call = m[1];
		}
		int number = t.number(call, on_two);
		ASSERT_GT(number, 0) << label << ": no call on TWO.psx";
		options.insert(options.end(), {"-e", failing(call, r.error, number)});
		set_up();
		session with = s;
		with.wrapper = strace(options);
		outcome o = run(with);
		const std::string one = r.second_run ? kept("a.gme", 1, 1, "ONE.psx") : wrote("a.gme", 1, 1, "ONE.psx");
		if (r.why.empty()) {
			EXPECT_EQ(o.out, r.second_run ? kept("a.gme", 1, 1, "ONE.psx") + kept("a.gme", 2, 3, "TWO.psx") +
								kept("b.gme", 1, 1, "THREE.psx")
						      : all_three_out())
			    << label;
			EXPECT_EQ(o.err, "") << label;
			EXPECT_EQ(o.status, 0) << label;
			expect_entries(out(), all_three(), label);
		} else {
			EXPECT_EQ(o.out, one) << label;
			EXPECT_EQ(o.err, reason("out/TWO.psx", r.why)) << label;
			EXPECT_EQ(o.status, 1) << label;
			std::map<std::string, std::string> left = all_three();
			if (!r.second_run)
				left = {{"ONE.psx", two.save_file(1, 1)}};
			expect_entries(out(), left, label);
		}
	}
}

// On a file system without the rename that does not replace, a file is
// linked to its name and its temporary name unlinked: an unlink that
// fails ends the run naming the temporary, which is left beside the whole
// file, and is not passed over.
TEST_F(folder_faults, a_temporary_name_that_cannot_be_removed_is_reported)
{
	std::vector<std::string> options = going(way::linked);
	int unlink = traced(options).number("unlinkat", R"(\.sorvik-1)");
	ASSERT_GT(unlink, 0);
	options.insert(options.end(), {"-e", failing("unlinkat", "EIO", unlink)});
	session with = s;
	with.wrapper = strace(options);
	outcome o = run(with);
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, reason("out/.sorvik-1", "Input/output error"));
	EXPECT_EQ(o.status, 1);
	expect_entries(out(), {{"ONE.psx", two.save_file(1, 1)}, {".sorvik-1", two.save_file(1, 1)}},
		       "a failed unlink");
}

// A file changed after the run wrote or read it is not taken for the save
// it held: ONE.psx, changed in place while the second copy of the card is
// opened, is compared again and the save goes beside it, not "unchanged".
TEST_F(folder_faults, a_file_changed_since_it_was_read_is_compared_again)
{
	const std::string copy = put(two, card_image::full_size, "c.gme");
	s = unpack({"-d", "out", put(two, card_image::full_size, "a.gme"), copy});
	const std::string copy_opened = R"(^openat\(AT_FDCWD<[^>]*>, "[^"]*c\.gme")";
	int open = traced().number("openat", copy_opened);
	ASSERT_GT(open, 0);
	std::string changed = two.save_file(1, 1);
	changed.back() ^= 1;
	outcome o = run_acting({"-e", delayed("openat", open)}, copy_opened, "",
			       [&] { card_image::write_file(in_out("ONE.psx"), changed); });
	EXPECT_EQ(o.out, wrote("a.gme", 1, 1, "ONE.psx") + wrote("a.gme", 2, 3, "TWO.psx") +
				 wrote("c.gme", 1, 1, "ONE-2.psx") + kept("c.gme", 2, 3, "TWO.psx"));
	EXPECT_EQ(o.status, 0);
	expect_entries(out(),
		       {{"ONE.psx", changed}, {"ONE-2.psx", two.save_file(1, 1)}, {"TWO.psx", two.save_file(2, 3)}},
		       "a file changed since it was read");
}

// Another run writing into the same folder may take the temporary name as
// soon as the rename has moved the run's own file away: an interrupt that
// comes as the rename returns leaves that one alone.
TEST_F(folder_faults, an_interrupt_as_the_rename_returns_leaves_another_runs_temporary_alone)
{
	std::vector<std::string> options = going(way::renamed);
	int rename = traced(options).number("renameat2", two_named);
	ASSERT_GT(rename, 0);
	options.insert(options.end(), {"-e", "inject=renameat2:delay_exit=" + std::to_string(delay_us) +
						 ":when=" + std::to_string(rename)});
	const std::string others = "another run's";
	const std::string temporary = in_out(".sorvik-1");
	outcome o = run_acting(options, two_named, "", [&] {
		// Made once the run's own file has left the name.
		for (int tries = 0; tries < 100; tries++, usleep(5000)) {
			int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
			if (fd < 0)
				continue;
			EXPECT_EQ(write(fd, others.data(), others.size()), static_cast<ssize_t>(others.size()));
			close(fd);
			kill(session_tool(), SIGINT);
			return;
		}
	});
	EXPECT_EQ(o.status, 128 + SIGINT);
	expect_entries(out(),
		       {{"ONE.psx", two.save_file(1, 1)}, {"TWO.psx", two.save_file(2, 3)}, {".sorvik-1", others}},
		       "an interrupt as the rename returns");
}

// The folder's page (-d DIR --index): what it lists, in which order, how
// card texts and paths show on it, and that only the tool's own page is
// ever replaced, and only when it would change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "card_test.h"

using card_image::image;

namespace {

namespace fs = std::filesystem;

const std::string mark = "<meta name=\"generator\" content=\"sorvik\">";

// One-block saves from block 1, each with its name field and title.
image saves_of(const std::vector<std::pair<std::string, std::string>> &saves)
{
	image card;
	card.states(std::string(saves.size(), 'Q'));
	for (size_t i = 0; i < saves.size(); i++)
		card.name(i + 1, saves[i].first).title(i + 1, saves[i].second);
	return card;
}

// The page as a list: "# HEADER" for each section's header, then
// "FILE PICTURE" for each save's row, its picture "blank" for none.
std::vector<std::string> outline(const std::string &page)
{
	static const std::regex part(
		R"re(<h2>([^<]*)</h2>|<tr><td>(?:<img class="icon" src="([^"]*)"[^>]*>|<span class="icon blank"></span>)</td>.*?<a href="([^"]*)">)re");
	std::vector<std::string> parts;
	for (auto m = std::sregex_iterator(page.begin(), page.end(), part); m != std::sregex_iterator(); ++m) {
		if ((*m)[1].matched)
			parts.push_back("# " + (*m)[1].str());
		else
			parts.push_back((*m)[3].str() + " " + ((*m)[2].matched ? (*m)[2].str() : "blank"));
	}
	return parts;
}

class page : public card_test {
protected:
	std::string in_out(const std::string &name) const { return path("out/" + name); }
	std::string shown_page() const { return read_file(in_out("index.html")); }

	outcome index(std::vector<std::string> args)
	{
		args.insert(args.begin(), {"-d", "out", "--index"});
		return run(folder_run(args));
	}

	void plant(const std::string &name, const std::string &bytes) const
	{
		card_image::write_file(in_out(name), bytes);
	}
};

} // namespace

// This run's images first, each under its header, its saves in card
// order (a save of a name already taken beside the earlier one); then every other file of the folder that reads as a single save,
// of any form, in name order under one header; a card, a text and the
// page itself are none. Each save shows its .gif, else its .png, else a
// blank square.
TEST_F(page, lists_the_runs_images_then_the_folders_other_saves)
{
	const std::string first = put(saves_of({{"BASLUS-00001ZED", "ZED"}, {"BESLES-00002ALPHA", "ALPHA"}}),
				      card_image::full_size, "first.gme");
	const std::string raw = put(saves_of({{"BISLPS-00003RAW", "RAW"}}), card_image::full_size, "raw.gme");
	const std::string second = put(saves_of({{"BASLUS-00004NEW", "NEW"}, {"BASLUS-00001ZED", "ZED"}}),
				       card_image::full_size, "second.gme");
	ASSERT_EQ(index({first}).status, 0);
	ASSERT_EQ(run(folder_run({"-d", "out", "-f", "raw", raw})).status, 0);
	plant("BESLES-00002ALPHA.gif", "GIF89a");
	plant("BESLES-00002ALPHA.png", "\x89PNG");
	plant("BISLPS-00003RAW.gif", "GIF89a");
	plant("BASLUS-00004NEW.png", "\x89PNG");
	plant("notes.txt", "not a save");
	fs::copy_file(path(first), in_out("a card.gme"));

	outcome o = index({second, first});
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(outline(shown_page()), (std::vector<std::string>{
						 "# second.gme: card reader, 2 saves, 13 blocks free",
						 "BASLUS-00004NEW.psx BASLUS-00004NEW.png",
						 "BASLUS-00001ZED-2.psx blank",
						 "# first.gme: card reader, 2 saves, 13 blocks free",
						 "BASLUS-00001ZED.psx blank",
						 "BESLES-00002ALPHA.psx BESLES-00002ALPHA.gif",
						 "# Other save files in the folder",
						 "BISLPS-00003RAW BISLPS-00003RAW.gif",
					 }));
	const std::string shown = shown_page();
	EXPECT_TRUE(shown.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" + mark));
	EXPECT_TRUE(shown.ends_with("</body>\n</html>\n"));
	EXPECT_NE(shown.find("<tr><td><img class=\"icon\" src=\"BESLES-00002ALPHA.gif\" alt=\"\" width=\"64\" "
			     "height=\"64\"></td><td>ALPHA</td><td>BESLES-00002ALPHA</td><td>Europe</td>"
			     "<td>BESLES-00002</td><td>1</td><td><a href=\"BESLES-00002ALPHA.psx\">"
			     "BESLES-00002ALPHA.psx</a></td></tr>\n"),
		  std::string::npos);
	EXPECT_NE(shown.find("<td>RAW</td><td>BISLPS-00003RAW</td><td>Japan</td>"), std::string::npos);
	EXPECT_EQ(shown.find("<script"), std::string::npos);
}

// A header for an image whose saves the selection leaves out says so,
// and a folder of no other save has no header for them.
TEST_F(page, an_image_without_saves_on_the_page_says_so)
{
	const std::string a = put(saves_of({{"BASLUS-00001ONE", "ONE"}}), card_image::full_size, "a.gme");
	outcome o = index({"-s", "nothing", a});
	EXPECT_EQ(o.status, 1);
	const std::string shown = shown_page();
	EXPECT_NE(shown.find("<h2>a.gme: card reader, 1 save, 14 blocks free</h2>\n<p>No saves.</p>\n</section>\n"),
		  std::string::npos);
	EXPECT_EQ(shown.find("Other save files"), std::string::npos);
}

// Every text from a card or a path is escaped, a title that holds markup
// shows as text, control characters show as the terminal shows them, and
// a link's file name is percent-encoded so that no byte of it reads as a
// part of a URL.
TEST_F(page, card_texts_and_paths_show_as_text)
{
	image card = saves_of({{"BAXXXX-00000\"'&<", "<img src=x onerror=alert(1)>"},
			       {"BA#%2", "BELL\x07" "ESC\x1b" "END"}});
	const std::string a = put(card, card_image::full_size, "a<b>&\x01.gme");
	outcome o = index({a});
	EXPECT_EQ(o.status, 0);
	const std::string shown = shown_page();
	EXPECT_NE(shown.find("<td>&lt;img src=x onerror=alert(1)&gt;</td><td>BAXXXX-00000&quot;&#39;&amp;&lt;</td>"
			     "<td>America</td><td>BAXXXX-00000</td><td>1</td><td><a href=\"BAXXXX-00000_%27%26_.psx\">"
			     "BAXXXX-00000_&#39;&amp;_.psx</a></td>"),
		  std::string::npos)
		<< shown;
	EXPECT_NE(shown.find("<td>BELL?ESC?END</td>"), std::string::npos);
	EXPECT_NE(shown.find("<a href=\"BA%23%252.psx\">BA#%2.psx</a>"), std::string::npos);
	EXPECT_NE(shown.find("<h2>a&lt;b&gt;&amp;?.gme: card reader, 2 saves"), std::string::npos);
	EXPECT_EQ(shown.find("<img src"), std::string::npos);
}

// The page takes the place of the tool's own page by a rename, so that a
// link to the old one keeps it whole; any other file at the name, a link
// to a page of the tool's own among them, is left as it is, after the
// saves are in place.
TEST_F(page, only_the_tools_own_page_is_replaced)
{
	const std::string a = put(saves_of({{"BASLUS-00001ONE", "ONE"}}), card_image::full_size, "a.gme");
	const std::string own = "<!DOCTYPE html>\n<head>\n" + mark + "\n</head>\n";
	const std::string refused = "sorvik: out/index.html: not written by this tool; left as it is\n";
	const struct {
		const char *label;
		std::function<void()> plant;
		bool replaced;
	} cases[] = {
		{"no page", [] {}, true},
		{"the tool's own page", [&] { card_image::write_file(in_out("index.html"), own); }, true},
		{"a page of the user's", [&] { card_image::write_file(in_out("index.html"), "<p>mine</p>\n"); }, false},
		{"the mark far into the page",
		 [&] { card_image::write_file(in_out("index.html"), std::string(8192, ' ') + mark); }, false},
		{"a link to the tool's own page",
		 [&] {
			 card_image::write_file(path("elsewhere.html"), own);
			 fs::create_symlink(path("elsewhere.html"), in_out("index.html"));
		 },
		 false},
		{"a folder", [&] { fs::create_directory(in_out("index.html")); }, false},
	};
	for (const auto &c : cases) {
		fs::remove_all(path("out"));
		fs::remove_all(path("elsewhere.html"));
		fs::create_directory(path("out"));
		c.plant();
		bool was = fs::exists(fs::symlink_status(in_out("index.html")));
		if (was && fs::is_regular_file(fs::symlink_status(in_out("index.html"))))
			fs::create_hard_link(in_out("index.html"), path("kept.html"));
		std::string before = fs::is_regular_file(in_out("index.html")) ? read_file(in_out("index.html")) : "";
		outcome o = index({a});
		EXPECT_TRUE(file_exists(in_out("BASLUS-00001ONE.psx"))) << c.label;
		EXPECT_EQ(o.status, c.replaced ? 0 : 1) << c.label;
		EXPECT_EQ(o.err, c.replaced ? "" : refused) << c.label;
		if (c.replaced) {
			EXPECT_NE(shown_page().find("BASLUS-00001ONE.psx"), std::string::npos) << c.label;
		} else if (fs::is_regular_file(in_out("index.html"))) {
			EXPECT_EQ(read_file(in_out("index.html")), before) << c.label;
		}
		if (file_exists(path("kept.html"))) {
			EXPECT_EQ(read_file(path("kept.html")), before) << c.label;
		}
		if (file_exists(path("elsewhere.html"))) {
			EXPECT_EQ(read_file(path("elsewhere.html")), own) << c.label;
		}
		EXPECT_FALSE(fs::exists(in_out(".sorvik-1"))) << c.label;
		fs::remove_all(path("kept.html"));
	}
}

// A dry run makes no page, and tells of a page it would not replace.
TEST_F(page, a_dry_run_makes_no_page)
{
	const std::string a = put(saves_of({{"BASLUS-00001ONE", "ONE"}}), card_image::full_size, "a.gme");
	outcome o = index({"-n", a});
	EXPECT_EQ(o.status, 0);
	EXPECT_FALSE(fs::exists(path("out")));
	fs::create_directory(path("out"));
	card_image::write_file(in_out("index.html"), "mine");
	o = index({"-n", a});
	EXPECT_EQ(o.err, "sorvik: out/index.html: not written by this tool; left as it is\n");
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(read_file(in_out("index.html")), "mine");
	EXPECT_FALSE(file_exists(in_out("BASLUS-00001ONE.psx")));
}

// A run again over a folder that has not changed writes nothing at all;
// once another run has added a save there, it writes the page alone, by
// a temporary name renamed over the old page.
TEST_F(page, a_run_again_writes_only_the_page_and_only_when_the_folder_changed)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	const std::string a = put(saves_of({{"BASLUS-00001ONE", "ONE"}}), card_image::full_size, "a.gme");
	const std::string b = put(saves_of({{"BASLUS-00002TWO", "TWO"}}), card_image::full_size, "b.gme");
	ASSERT_EQ(index({a}).status, 0);
	const std::string changes = R"(^(write|writev|pwrite64|linkat|renameat2?|unlinkat|ftruncate)\(|O_CREAT|O_TMPFILE)";
	auto changed = [&](const trace &t) {
		std::vector<std::string> lines;
		for (const std::string &l : t.lines)
			if (std::regex_search(l, std::regex(changes)) && !std::regex_search(l, std::regex(R"(^writev?\([12]<)")))
				lines.push_back(l);
		return lines;
	};
	session again = folder_run({"-d", "out", "--index", a});
	outcome o;
	trace t = run_traced(again, {"-e", "trace=%file,%desc"}, &o);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(changed(t), std::vector<std::string>{});

	ASSERT_EQ(run(folder_run({"-d", "out", b})).status, 0);
	t = run_traced(again, {"-e", "trace=%file,%desc"}, &o);
	EXPECT_EQ(o.status, 0);
	std::vector<std::string> lines = changed(t);
	ASSERT_GE(lines.size(), 3u);
	EXPECT_TRUE(std::regex_search(lines.front(), std::regex(R"(^openat\(.*"\.sorvik-1", .*O_CREAT)"))) << lines.front();
	for (size_t i = 1; i + 1 < lines.size(); i++)
		EXPECT_TRUE(std::regex_search(lines[i], std::regex(R"(^write\(\d+<.*\.sorvik-1>)"))) << lines[i];
	EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"(^renameat\(.*"\.sorvik-1", .*"index\.html"\))")))
		<< lines.back();
	EXPECT_EQ(outline(shown_page()), (std::vector<std::string>{
						 "# a.gme: card reader, 1 save, 14 blocks free",
						 "BASLUS-00001ONE.psx blank",
						 "# Other save files in the folder",
						 "BASLUS-00002TWO.psx blank",
					 }));
}

// The pictures that the run puts beside its saves are not read as saves
// of the folder; another file at a picture's name is, and shows on the
// page as one where it holds a save.
TEST_F(page, the_runs_own_pictures_are_not_read_as_saves)
{
	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	const uint16_t palette[16] = {0x0000, 0x7FFF, 0x001F};
	const unsigned char pixels[128] = {0x12, 0x21};
	image card = saves_of({{"BASLUS-00001ONE", "ONE"}, {"BASLUS-00002TWO", "TWO"}});
	card.icon(1, 0x11, palette, pixels).icon(2, 0x11, palette, pixels);
	const std::string a = put(card, card_image::full_size, "a.gme");
	const std::string old = put(saves_of({{"BASLUS-00003OLD", "OLD"}}), card_image::full_size, "old.gme");
	ASSERT_EQ(run(folder_run({"-d", "before", old})).status, 0);
	fs::create_directory(path("out"));
	fs::copy_file(path("before/BASLUS-00003OLD.psx"), in_out("BASLUS-00002TWO.gif"));

	outcome o;
	trace t = run_traced(folder_run({"-d", "out", "--pictures", "--index", a}), {"-e", "trace=openat"}, &o);
	EXPECT_EQ(o.status, 1) << "the picture of TWO is another file";
	EXPECT_EQ(outline(shown_page()), (std::vector<std::string>{
						 "# a.gme: card reader, 2 saves, 13 blocks free",
						 "BASLUS-00001ONE.psx BASLUS-00001ONE.gif",
						 "BASLUS-00002TWO.psx blank",
						 "# Other save files in the folder",
						 "BASLUS-00002TWO.gif blank",
					 }));
	EXPECT_FALSE(t.shows(R"("BASLUS-00001ONE\.gif", O_RDONLY)"));
	EXPECT_TRUE(t.shows(R"("BASLUS-00002TWO\.gif", O_RDONLY)"));
}

// Card readers on a serial port, through the real tool and the simulated
// reader: every mode gives on a reader what it gives on the same card as
// a file, each fault ends as it should with nothing left behind, and a
// card written back is written in the right order and can be put back.
#include "card_test.h"
#include "reader_sim.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

namespace {

using bytes = std::vector<unsigned char>;

constexpr size_t card_size = 131072;
constexpr int frame_size = 128;
constexpr int card_frames = 1024;
// Frame 0 and the directory, read again after the card and before a write.
constexpr int directory_frames = 16;

bytes demo_card()
{
	std::string s = read_file(RAW_DEMO_CARD);
	return bytes(s.begin(), s.end());
}

std::string text_of(const bytes &b)
{
	return std::string(b.begin(), b.end());
}

// Every occurrence of from in text as to.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

// A file the run may change, which the fixture does not watch.
void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
}

std::vector<std::string> kept_files(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(dir))
		if (e.path().filename().string().rfind("reader-", 0) == 0)
			names.push_back(e.path().filename().string());
	return names;
}

// Whether text shows on the terminal at the start of a line: after a line
// end, or after a progress line taken back to its start and erased.
bool starts_a_line(const std::string &terminal, const std::string &text)
{
	const std::string erased = "\r\033[K";
	size_t at = terminal.find(text);
	if (at == std::string::npos)
		return false;
	return at == 0 || terminal[at - 1] == '\n' ||
	       (at >= erased.size() && terminal.compare(at - erased.size(), erased.size(), erased) == 0);
}

class reader : public card_test {
protected:
	std::unique_ptr<ReaderSim> sim;

	void start(SimConfig c)
	{
		if (c.card.empty())
			c.card = demo_card();
		sim = std::make_unique<ReaderSim>(c);
	}

	SimConfig unpaced()
	{
		SimConfig c;
		c.pace = false;
		return c;
	}

	// The arguments with PORT as the simulated reader's path.
	outcome on_reader(std::vector<std::string> args, std::vector<std::string> replies = {})
	{
		for (auto &a : args)
			if (a == "PORT")
				a = sim->path();
		return run(args, replies);
	}

	std::string port_said(const std::string &message) const { return sim->path() + ": " + message; }
	std::string refusal(const std::string &message) const { return "sorvik: " + port_said(message) + "\n"; }
};

TEST_F(reader, every_mode_gives_on_a_reader_what_it_gives_on_the_card_as_a_file)
{
	start(unpaced());
	std::string file = put_bytes(text_of(demo_card()), "card.mcr");

	for (std::vector<std::string> mode : {std::vector<std::string>{"-l"}, {"-l", "--json"}, {"-l", "--deleted"}}) {
		mode.push_back("PORT");
		outcome from_reader = on_reader(mode);
		mode.back() = file;
		outcome from_file = run(mode);
		EXPECT_EQ(from_reader.status, 0) << from_reader.err;
		EXPECT_EQ(replaced(from_reader.out, sim->path(), file), from_file.out) << mode[1];
		EXPECT_NE(from_reader.err.find(port_said("Arduino reader 0.9 at 115200 baud\n")), std::string::npos);
		EXPECT_NE(from_reader.err.find(port_said("1024 frames read in ")), std::string::npos);
	}

	outcome unpacked_reader = on_reader({"-d", "from-reader", "PORT"});
	outcome unpacked_file = run({"-d", "from-file", file});
	EXPECT_EQ(replaced(unpacked_reader.out, sim->path() + ": save", "IMAGE: save"),
		  replaced(replaced(unpacked_file.out, file + ": save", "IMAGE: save"), "from-file", "from-reader"));
	for (const auto &e : std::filesystem::directory_iterator(path("from-file")))
		EXPECT_EQ(read_file(path("from-reader/" + e.path().filename().string())), read_file(e.path()));

	std::vector<std::string> replies = {"a.psx\n", "b.psx\n", "c.psx\n", "d.psx\n"};
	outcome asked_reader = on_reader({"PORT"}, replies);
	std::string first_run[4];
	for (int i = 0; i < 4; i++)
		first_run[i] = read_file(path(std::string(1, static_cast<char>('a' + i)) + ".psx"));
	outcome asked_file = run({file}, replies);
	EXPECT_EQ(asked_reader.status, 0) << asked_reader.err;
	EXPECT_EQ(asked_reader.out, asked_file.out);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(first_run[i], read_file(path(std::string(1, static_cast<char>('a' + i)) + ".psx")));

	outcome dumped = on_reader({"-c", "dump.mcr", "PORT"});
	EXPECT_EQ(dumped.status, 0) << dumped.err;
	EXPECT_EQ(read_file(path("dump.mcr")), text_of(demo_card()));
	EXPECT_EQ(dumped.out, "dump.mcr: 4 saves, 8 blocks free\n");
}

// A reader named twice is read twice, each time from its open.
TEST_F(reader, a_reader_named_twice_is_read_twice)
{
	start(unpaced());
	std::string file = put_bytes(text_of(demo_card()), "card.mcr");

	outcome twice = on_reader({"-l", "PORT", "PORT"});
	outcome files = run({"-l", file, file});
	EXPECT_EQ(twice.status, 0) << twice.err;
	EXPECT_EQ(replaced(twice.out, sim->path(), file), files.out);
}

TEST_F(reader, a_save_written_onto_a_reader_makes_the_card_that_a_file_would_become)
{
	start(unpaced());
	std::string copy = "copy.mcr";
	write_file(path(copy), text_of(demo_card()));
	run({"-d", "saves", copy, "-s", "orchard"});
	// The save with other bytes, so that it takes blocks of its own.
	std::string save = "saves/BXDEMO-00101ORCHARD.psx";
	std::string changed = read_file(path(save));
	changed.back() ^= 1;
	write_file(path(save), changed);

	outcome on_file = run({"-c", copy, "--replace", save, "-x", "tidewater"});
	outcome written = on_reader({"-c", "PORT", "--replace", save, "-x", "tidewater"});

	EXPECT_EQ(written.status, 0) << written.err;
	EXPECT_EQ(text_of(sim->card()), read_file(path(copy)));
	std::vector<std::string> kept = kept_files(dir);
	ASSERT_EQ(kept.size(), 1u);
	EXPECT_EQ(read_file(path(kept[0])), text_of(demo_card()));
	std::string expected = replaced(on_file.out, copy, sim->path());
	std::string summary = sim->path() + ": 3 saves";
	expected.insert(expected.find(summary), port_said("the card as it was kept as " + kept[0] + "\n"));
	EXPECT_EQ(written.out, expected);
	EXPECT_NE(written.err.find(" frames written in "), std::string::npos) << written.err;

	// The saves' frames first, the directory after them, block 0's other
	// frames last.
	std::vector<int> order = sim->frames_written();
	ASSERT_FALSE(order.empty());
	size_t first_directory = 0;
	while (first_directory < order.size() && order[first_directory] >= 64)
		first_directory++;
	for (size_t i = first_directory; i < order.size(); i++)
		EXPECT_LT(order[i], 64) << "a save's frame after the directory's";
	EXPECT_LT(first_directory, order.size());

	// Written again, it changes nothing and keeps nothing.
	outcome again = on_reader({"-c", "PORT", save});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_NE(again.out.find(port_said("unchanged, 3 saves, 11 blocks free\n")), std::string::npos) << again.out;
	EXPECT_EQ(kept_files(dir).size(), 1u);
}

TEST_F(reader, a_kept_card_puts_the_card_back_and_a_dry_run_writes_and_keeps_nothing)
{
	start(unpaced());
	outcome dry = on_reader({"-c", "PORT", "-n", "-x", "notes"});
	EXPECT_EQ(dry.status, 0) << dry.err;
	EXPECT_NE(dry.out.find(port_said("would write 1 frames\n")), std::string::npos) << dry.out;
	EXPECT_TRUE(sim->frames_written().empty());
	EXPECT_TRUE(kept_files(dir).empty());

	outcome none = on_reader({"-c", "PORT", "--backup=none", "-x", "notes"});
	EXPECT_EQ(none.status, 0) << none.err;
	EXPECT_TRUE(kept_files(dir).empty());

	outcome refused = on_reader({"-c", "PORT", "-b", "-x", "orchard"});
	EXPECT_EQ(refused.status, 1);
	EXPECT_EQ(refused.err, "sorvik: -b and -S keep a card file; a card reader takes only --backup=none\n");

	std::string marked = text_of(sim->card());
	outcome cleared = on_reader({"-c", "PORT", "-x", "orchard"});
	ASSERT_EQ(cleared.status, 0) << cleared.err;
	std::vector<std::string> kept = kept_files(dir);
	ASSERT_EQ(kept.size(), 1u);
	EXPECT_EQ(read_file(path(kept[0])), marked);
	outcome back = on_reader({"-c", "PORT", "--fresh", kept[0]});
	EXPECT_EQ(back.status, 0) << back.err;
	EXPECT_EQ(text_of(sim->card()), marked);
	EXPECT_EQ(kept_files(dir).size(), 2u) << "the card as it was before the way back";
}

// One fault of a reader, and how the run must end.
struct fault_case {
	const char *name;
	void (*configure)(SimConfig &c);
	std::vector<std::string> args; // PORT the reader
	int status;
	const char *message;  // in the run's standard error, after "PORT: "
	const char *also;     // anywhere in it
	bool card_changes;    // the reader's card is written
	bool kept;            // a file of the card as it was is left
};

const fault_case faults[] = {
	{"bad_check_once", [](SimConfig &c) { c.bad_check = 1; }, {"-l", "PORT"}, 0, "1024 frames read in ",
	 ", 1 retried\n", false, false},
	{"bad_check_always", [](SimConfig &c) { c.bad_check = -1; }, {"-c", "out.mcr", "PORT"}, 1,
	 "frame 1: bad check byte after 3 tries\n", "", false, false},
	{"status_ff_once", [](SimConfig &c) { c.status_ff = 1; c.status_ff_frame = 70; }, {"-d", "out", "PORT"}, 0,
	 "1024 frames read in ", ", 1 retried\n", false, false},
	{"status_ff_always", [](SimConfig &c) { c.status_ff = -1; c.status_ff_frame = 70; }, {"-d", "out", "PORT"}, 1,
	 "frame 70: status 0xFF (bad sector) after 3 tries\n", "", false, false},
	{"no_card", [](SimConfig &c) { c.no_card = true; }, {"-l", "PORT"}, 1, "no card in the reader\n", "", false,
	 false},
	{"write_fails_once", [](SimConfig &c) { c.write_fail = 1; }, {"-c", "PORT", "-x", "notes"}, 0,
	 "1 frames written in ", ", 1 retried\n", true, true},
	{"write_fails_always", [](SimConfig &c) { c.write_fail = -1; }, {"-c", "PORT", "-x", "notes"}, 1,
	 "frame 6: status 0x4E (the card saw a bad check) after 3 tries\n", "", false, true},
	{"silent_after_100_frames", [](SimConfig &c) { c.silent_after = 100; }, {"-d", "out", "PORT"}, 1,
	 "frame 100: no reply after 3 tries\n", "", false, false},
	{"wrong_speed", [](SimConfig &c) { c.speed = 57600; }, {"-l", "PORT"}, 1,
	 "no card reader answers (tried the Arduino reader at 115200 and 38400 baud, the Dex Drive at 38400)\n", "",
	 false, false},
	{"wrong_protocol", [](SimConfig &) {}, {"--reader=dexdrive", "-l", "PORT"}, 1,
	 "no card reader answers (tried the Dex Drive at 38400)\n", "", false, false},
	{"reset_on_open", [](SimConfig &c) { c.reset = true; }, {"-l", "PORT"}, 0,
	 "Arduino reader 0.9 at 115200 baud\n", "", false, false},
	{"old_firmware_at_38400", [](SimConfig &c) { c.firmware = 0x05; }, {"-l", "PORT"}, 0,
	 "Arduino reader 0.5 at 38400 baud\n", "", false, false},
	{"console_link", [](SimConfig &c) { c.protocol = SimProtocol::console_link; c.firmware = 0x11; },
	 {"--reader=arduino", "-l", "PORT"}, 0, "console link 1.1 at 115200 baud\n", "", false, false},
	{"stall_inside_a_write", [](SimConfig &c) { c.stall_write = true; }, {"-c", "PORT", "-x", "notes"}, 0,
	 "1 frames written in ", ", 1 retried\n", true, true},
	{"card_swapped_at_frame_500",
	 [](SimConfig &c) {
		 c.second_card = std::vector<unsigned char>(card_size, 0);
		 c.swap_at = 500;
	 },
	 {"-c", "out.mcr", "PORT"}, 1, "the card was changed during the read; nothing kept\n", "", false, false},
	{"dex_drive", [](SimConfig &c) { c.protocol = SimProtocol::dexdrive; c.firmware = 0x46; }, {"-l", "PORT"}, 0,
	 "Dex Drive 1.12 at 38400 baud\n", "", false, false},
	{"dex_drive_written", [](SimConfig &c) { c.protocol = SimProtocol::dexdrive; c.firmware = 0x46; },
	 {"--reader=dexdrive", "-c", "PORT", "-x", "notes"}, 0, "1 frames written in ", "", true, true},
	{"dex_drive_for_another_console", [](SimConfig &c) { c.protocol = SimProtocol::dexdrive; c.n64 = true; },
	 {"-l", "PORT"}, 1, "a Dex Drive for another console\n", "", false, false},
	{"dex_drive_without_a_card", [](SimConfig &c) { c.protocol = SimProtocol::dexdrive; c.no_card = true; },
	 {"-l", "PORT"}, 1, "no card in the reader\n", "", false, false},
	{"dex_drive_card_swapped_at_frame_500",
	 [](SimConfig &c) {
		 c.protocol = SimProtocol::dexdrive;
		 c.second_card = std::vector<unsigned char>(card_size, 0);
		 c.swap_at = 500;
	 },
	 {"-d", "out", "PORT"}, 1, "the card was changed during the read; nothing kept\n", "", false, false},
	{"card_swapped_after_the_read_before_the_first_write",
	 [](SimConfig &c) {
		 c.second_card = std::vector<unsigned char>(card_size, 0);
		 c.swap_at_read = card_frames + directory_frames + 1;
	 },
	 {"-c", "PORT", "-x", "notes"}, 1, "the card was changed since it was read; nothing written\n", "", false, false},
	// A card written since it went in reads 0x00 until another goes in: a
	// swap for a card of the same directory shows only there.
	{"dex_drive_settled_card_swapped_for_one_of_the_same_directory",
	 [](SimConfig &c) {
		 c.protocol = SimProtocol::dexdrive;
		 c.settled = true;
		 c.second_card = c.card;
		 c.second_card[600 * frame_size] ^= 0xFF;
		 c.swap_at = 500;
	 },
	 {"-d", "out", "PORT"}, 1, "the card was changed during the read; nothing kept\n", "", false, false},
	{"port_held", [](SimConfig &c) { c.held = true; }, {"-l", "PORT"}, 1, "in use by another program\n", "", false,
	 false},
	{"port_made_exclusive_by_another_program", [](SimConfig &c) { c.held_exclusive = true; }, {"-l", "PORT"}, 1,
	 "in use by another program\n", "", false, false},
};

class reader_faults : public reader, public ::testing::WithParamInterface<fault_case> {};

TEST_P(reader_faults, end_with_their_message_and_leave_only_what_they_should)
{
	const fault_case &f = GetParam();
	SimConfig c = unpaced();
	c.card = demo_card();
	f.configure(c);
	start(c);
	termios modes_before{};
	int slave = open(sim->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
	ASSERT_GE(slave, 0);
	tcgetattr(slave, &modes_before);
	int exclusive_before = -1;
	ioctl(slave, TIOCGEXCL, &exclusive_before);

	outcome o = on_reader(f.args);

	EXPECT_EQ(o.status, f.status) << o.err;
	EXPECT_NE(o.err.find(port_said(f.message)), std::string::npos) << o.err;
	EXPECT_NE(o.err.find(f.also), std::string::npos) << o.err;
	EXPECT_EQ(!sim->frames_written().empty(), f.card_changes);
	EXPECT_EQ(kept_files(dir).size(), f.kept ? 1u : 0u);
	if (f.status != 0) {
		EXPECT_FALSE(file_exists(path("out.mcr")));
		EXPECT_FALSE(std::filesystem::exists(path("out")) && !std::filesystem::is_empty(path("out")));
		EXPECT_EQ(o.out, "");
	}
	if (f.kept && f.status != 0) {
		std::string kept = kept_files(dir)[0];
		EXPECT_NE(o.err.find("sorvik: " + port_said("0 of 1 frames written")), std::string::npos) << o.err;
		EXPECT_NE(o.err.find("; the card as it was is " + kept + " (sorvik -c " + sim->path() + " --fresh " + kept +
				     " puts it back)\n"),
			  std::string::npos)
			<< o.err;
	}
	termios modes_after{};
	tcgetattr(slave, &modes_after);
	int exclusive_after = -1;
	ioctl(slave, TIOCGEXCL, &exclusive_after);
	close(slave);
	EXPECT_EQ(exclusive_after, exclusive_before) << "the port is as exclusive as it was";
	EXPECT_EQ(cfgetospeed(&modes_after), cfgetospeed(&modes_before));
	EXPECT_EQ(modes_after.c_lflag, modes_before.c_lflag) << "the port's modes are put back";
	EXPECT_EQ(modes_after.c_cflag, modes_before.c_cflag);
}

INSTANTIATE_TEST_SUITE_P(rows, reader_faults, ::testing::ValuesIn(faults),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(reader, the_runs_own_terminal_is_refused_before_anything_is_sent)
{
	for (const char *own : {"/dev/stdin", "/dev/tty"}) {
		outcome o = run({"-l", own});
		EXPECT_EQ(o.status, 1);
		EXPECT_EQ(o.err, std::string("sorvik: ") + own + ": the terminal itself, not a card reader\n");
	}
}

// On a terminal the read shows how far it is, and its last line, the
// closing one or a failure's, stands on a line of its own.
TEST_F(reader, on_a_terminal_the_read_shows_its_progress_and_ends_on_a_line_of_its_own)
{
	struct row {
		int silent_after;
		int status;
		const char *last;
	};
	for (const row &r : {row{-1, 0, "1024 frames read in "}, row{100, 1, "frame 100: no reply after 3 tries"}}) {
		SimConfig c = unpaced();
		c.silent_after = r.silent_after;
		start(c);
		session s;
		s.args = {"-l", sim->path()};
		s.stderr_on_terminal = true;
		outcome o = run(s);
		EXPECT_EQ(o.status, r.status) << o.terminal;
		EXPECT_NE(o.terminal.find("\rreading frame 96/1024 (9%), "), std::string::npos) << o.terminal;
		std::string last = r.status == 0 ? port_said(r.last) : "sorvik: " + port_said(r.last);
		EXPECT_TRUE(starts_a_line(o.terminal, last)) << o.terminal;
	}
}

// Ctrl+C while frames are written: the frame in flight is finished, the
// run ends by the signal with the line that counts what was written and
// how to put the card back, and the port's modes are put back.
TEST_F(reader, an_interrupt_during_a_write_ends_with_what_was_written_and_how_to_undo_it)
{
	// Each frame's first write fails, which makes room to interrupt.
	SimConfig c = unpaced();
	c.card = bytes(card_size, 0);
	c.write_fail = 1;
	start(c);
	std::string source = put_bytes(text_of(demo_card()), "demo.mcr");
	int planned = 0;
	for (size_t at = 0; at < card_size; at += frame_size)
		planned += std::memcmp(demo_card().data() + at, c.card.data() + at, frame_size) != 0;
	int slave = open(sim->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
	ASSERT_GE(slave, 0);
	termios modes_before{};
	tcgetattr(slave, &modes_before);
	int exclusive_before = -1;
	ioctl(slave, TIOCGEXCL, &exclusive_before);

	std::atomic<bool> done{false};
	std::thread interrupter([&] {
		while (!done && sim->frames_written().size() < 3)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		if (!done)
			kill(session_tool(), SIGINT);
	});
	session s;
	s.args = {"-c", sim->path(), "--fresh", source};
	s.stderr_on_terminal = true;
	outcome o = run(s);
	done = true;
	interrupter.join();

	EXPECT_EQ(o.status, 128 + SIGINT) << o.terminal;
	std::vector<std::string> kept = kept_files(dir);
	ASSERT_EQ(kept.size(), 1u);
	EXPECT_EQ(read_file(path(kept[0])), std::string(card_size, '\0'));
	std::smatch m;
	std::regex undo(literally(sim->path() + ": ") + "(\\d+) of (\\d+)" +
			literally(" frames written; the card as it was is " + kept[0] + " (sorvik -c " + sim->path() +
				  " --fresh " + kept[0] + " puts it back)\r\n"));
	ASSERT_TRUE(std::regex_search(o.terminal, m, undo)) << o.terminal;
	EXPECT_EQ(std::stoul(m[1]), sim->frames_written().size());
	EXPECT_EQ(std::stoi(m[2]), planned);
	EXPECT_NE(o.terminal.find("\rwriting frame " + m.str(1) + "/" + m.str(2) + "\033[K"), std::string::npos)
		<< "the progress line is drawn as the frames go:\n" << o.terminal;
	EXPECT_TRUE(starts_a_line(o.terminal, "sorvik: " + m.str(0))) << o.terminal;

	termios modes_after{};
	tcgetattr(slave, &modes_after);
	int exclusive_after = -1;
	ioctl(slave, TIOCGEXCL, &exclusive_after);
	close(slave);
	EXPECT_EQ(exclusive_after, exclusive_before) << "the port is as exclusive as it was";
	EXPECT_EQ(cfgetospeed(&modes_after), cfgetospeed(&modes_before));
	EXPECT_EQ(modes_after.c_cflag, modes_before.c_cflag);
	EXPECT_EQ(modes_after.c_lflag, modes_before.c_lflag);
}

} // namespace

// The kept card is the way back once frames are written over the card: one
// that cannot be put on the disk stops the run before any frame is.
TEST_F(reader, a_kept_card_that_cannot_be_synced_stops_the_run_before_any_frame_is_written)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	start(unpaced());
	session s;
	s.args = {"-c", sim->path(), "-x", "notes"};
	outcome o;
	run_traced(s, {"-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO"}, &o);
	EXPECT_EQ(o.status, 1);
	EXPECT_NE(o.err.find(": Input/output error\n"), std::string::npos) << o.err;
	EXPECT_TRUE(sim->frames_written().empty());
	EXPECT_TRUE(kept_files(dir).empty());
	EXPECT_EQ(sim->card(), demo_card());
}

// Only names other than a card file's are looked at for a terminal before
// the run is confined; a reader under a card file's name is refused, not
// read as a file, which would hold the run on the silent line.
TEST_F(reader, a_reader_under_a_card_files_name_is_refused_and_left_alone)
{
	start(unpaced());
	std::filesystem::create_symlink(sim->path(), path("reader.gme"));
	outcome o = run({"-l", "reader.gme"});
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.err, "sorvik: reader.gme: a device under a card file's name; give a card reader by its device's own "
			 "name\n");
	EXPECT_TRUE(sim->frames_read().empty());
}

// The readers' firmware as the tool sees it through the wire; see
// reader_sim.h for what each fault does.
#include "reader_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Plays the reader's end of a serial line over a pseudo-terminal, so that the tool can open the
// slave as if a device were there. The constructor sets up the cards and the pty and starts one
// thread, which runs serve until the destructor writes to a pipe. Bytes go from serve through take
// and take_byte to the Arduino-style or Dex Drive parser, which gathers one command, applies the
// configured faults to the card and answers through reply. Arrival times are worked out from the
// line speed, so that timings resemble a real wire. The accessors at the end read the logs,
// counters and cards under the same lock that the thread takes to change them.
constexpr size_t card_bytes = 131072;
constexpr int frames = 1024;
constexpr size_t frame_bytes = 128;
constexpr double bits_a_byte = 10;
constexpr double boot_seconds = 2.0;
constexpr double partial_quiet = 0.030; // the firmware drops a partial command
constexpr double gave_up_quiet = 0.020; // the E0 answers end
constexpr double stall_seconds = 0.050;
constexpr size_t stall_after = 3 + 64;  // A3, the address and half the data
constexpr double magic_window = 0.100;
constexpr size_t reply_chunk = 16;
constexpr int closed_poll_ms = 1;

// Arduino reader and console link.
constexpr unsigned char probe = 0xA0, version = 0xA1, read_frame = 0xA2, write_frame = 0xA3;
constexpr unsigned char good = 0x47, bad_check_seen = 0x4E, bad_sector = 0xFF, gave_up_answer = 0xE0;
// Code, two address bytes, the frame and the check byte: 3 + 128 + 1 = 132 bytes.
constexpr size_t write_length = 3 + frame_bytes + 1;

// Dex Drive.
constexpr unsigned char prefix[] = {'I', 'A', 'I'};
constexpr size_t prefix_length = sizeof prefix;
constexpr unsigned char dex_init = 0x00, dex_status = 0x01, dex_read = 0x02, dex_write = 0x04, dex_magic = 0x27;
constexpr unsigned char dex_pout = 0x20, dex_error = 0x21, dex_nocard = 0x22, dex_card = 0x23, dex_id = 0x40,
			dex_data = 0x41, dex_write_ok = 0x28, dex_write_same = 0x29;
constexpr size_t init_extra = 17;
// Sent in the answer to a Dex Drive poll from the start or from a card swap on, until a frame
// write is stored.
constexpr unsigned char new_card_flag = 0x10;

using bytes = std::vector<unsigned char>;

// Seconds on the monotonic clock, the same clock sleep_until waits on, so the two can be mixed
// freely and a change of the wall clock moves neither.
double now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

void sleep_until(double when)
{
	timespec t;
	t.tv_sec = static_cast<time_t>(when);
	t.tv_nsec = static_cast<long>((when - t.tv_sec) * 1e9);
	// The time is absolute, so a sleep cut short by a signal is simply started again without
	// growing longer. clock_nanosleep returns its error instead of setting errno.
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
	}
}

unsigned baud(speed_t speed)
{
	// On Linux the B constants are codes, not rates, so they have to be looked up. A rate missing
	// here gives 0, which matches no reader's speed.
	static const std::map<speed_t, unsigned> rates = {
		{B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
		{B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
	auto found = rates.find(speed);
	return found == rates.end() ? 0 : found->second;
}

// Mirrors the bits of a byte, so 0x05 becomes 0xA0. A Dex Drive write carries its address a second
// time in this form.
unsigned char reversed(unsigned char b)
{
	unsigned char r = 0;
	for (int i = 0; i < 8; i++)
		r |= ((b >> i) & 1) << (7 - i);
	return r;
}

// The start value lets a check begin with the address bytes, or carry on from an earlier XOR,
// without copying the parts into one buffer.
unsigned char xor_of(const unsigned char *p, size_t n, unsigned char start)
{
	for (size_t i = 0; i < n; i++)
		start ^= p[i];
	return start;
}

// The firmware's time for a frame, before its reply.
double firmware_seconds(SimProtocol protocol)
{
	return protocol == SimProtocol::dexdrive ? 0.010 : 0.005;
}

// Whether the try-th of a frame's tries hits a fault that takes the first
// count tries (-1: every try).
bool hits(int count, int tries)
{
	// Tries count from 1, so a count of 0 hits none and a count of 2 hits the first and second but
	// not the third.
	return count < 0 || tries <= count;
}

} // namespace

// Everything the thread works on, kept apart from ReaderSim so that its address stays fixed while
// the thread holds a reference to it. The thread alone changes the cards and logs once it runs, so
// it may read them without the lock, but it must hold the lock to change them.
struct SimState {
	SimConfig config;
	int master = -1;
	int held_fd = -1;
	// A pipe: serve polls the read end beside the master, and the destructor writes to the other
	// end to wake it even from a poll without a timeout.
	int stop[2] = {-1, -1};
	std::thread thread;

	// What the accessors read, under lock.
	mutable std::mutex lock;
	bytes cards[2];
	int current = 0;
	std::vector<int> write_log, read_log;
	double first_frame = -1, last_reply = -1;
	int polls_since_frame = 0;
	double first_write = -1, write_end = -1;
	int reads_since_write = 0, polls_since_write = 0;
	int window_reads = 0, window_polls = 0;
	bool read_back_pending = false;

	// The firmware's own state, the thread's alone.
	bool open = false;
	double boot_until = 0;
	double rx_clock = 0;    // when the last byte taken in would have arrived
	double last_byte = 0;   // when bytes last came, in real time
	double command_start = 0;
	// The bytes of the command so far. It is emptied when the command is complete, unknown or left
	// unfinished for too long, and when the port is opened anew.
	bytes command;
	bool gave_up = false;
	// Set by the one stalled write and not cleared, so a retry of that write goes through, even
	// after the port is reopened.
	bool stalled = false;
	// Once set it stays set: reopening the port does not bring the reader back.
	bool silent = false;
	int frame_commands = 0;
	unsigned char flag = new_card_flag;
	int reads_seen = 0;
	double id_sent = -1;
	// Tries by frame number, counted from 1, so that a fault can pass after a set number of
	// retries of the same frame.
	std::map<int, int> read_tries, write_tries;

	unsigned answer_speed() const;
	double byte_time() const;
	bool speed_matches() const;
	void serve();
	void port_opened();
	void take(const unsigned char *p, size_t n, double when);
	void take_byte(unsigned char b, double arrival);
	void on_quiet(double when);
	double quiet_deadline() const;
	void reply(const bytes &out, double ready);
	bool frame_command();
	void served(double sent_at, int read_frame_number);
	unsigned char *frame_at(int frame);
	void swap_if_due(int frame);
	bool store(int frame, const unsigned char *data);
	struct read_result {
		bool missing, wrong_check;
	};
	read_result read_faults(int frame);
	// Dex Drive answers differ between changed and same; the Arduino protocol gives one good
	// status for both.
	enum class write_result { changed, same, missing, refused };
	write_result write_card(int frame, const unsigned char *data, bool sound);

	void arduino_byte(unsigned char b, double arrival);
	void arduino_command(double arrival);
	void arduino_read(double arrival);
	void arduino_write(double arrival);
	void dex_byte(unsigned char b, double arrival);
	size_t dex_length() const;
	void dex_command(double arrival);
	void dex_reply(unsigned char code, const bytes &body, double ready);
	void dex_poll(double arrival);
	void dex_read_frame(double arrival);
	void dex_write_frame(double arrival);
};

unsigned SimState::answer_speed() const
{
	// A configured speed wins over the one the protocol and firmware version imply. Without it, an
	// arduino reader at version 0x05 talks at 38400 and one at 0x06 at 115200.
	if (config.speed)
		return config.speed;
	switch (config.protocol) {
	case SimProtocol::arduino:
		return config.firmware >= 0x06 ? 115200 : 38400;
	case SimProtocol::console_link:
		return config.firmware >= 0x11 ? 115200 : 38400;
	case SimProtocol::dexdrive:
		break;
	}
	return 38400;
}

double SimState::byte_time() const
{
	// Ten bits go on the wire for each byte, so at 38400 a byte takes about 0.26 ms and a 132-byte
	// write command about 34 ms.
	return bits_a_byte / answer_speed();
}

// A pty master's tcgetattr gives the slave's termios. A UART runs at one
// rate, the output speed, as Linux's serial drivers take it.
bool SimState::speed_matches() const
{
	termios t;
	if (tcgetattr(master, &t) != 0)
		return false;
	return baud(cfgetospeed(&t)) == answer_speed();
}

void SimState::serve()
{
	unsigned char buffer[4096];
	for (;;) {
		pollfd fds[2] = {{master, POLLIN, 0}, {stop[0], POLLIN, 0}};
		double deadline = quiet_deadline();
		// With no deadline the poll waits for bytes or the stop pipe alone. Otherwise the cast
		// drops the fraction and 1 is added, so that the poll does not end just before the
		// deadline: 29.5 ms left gives 30.
		int timeout = deadline < 0 ? -1 : std::max(0, static_cast<int>((deadline - now()) * 1000) + 1);
		// A port opened shows only as the HUP gone: looked for often, so
		// that a reset's boot starts at the open, not at the first byte.
		if (!open)
			timeout = closed_poll_ms;
		if (poll(fds, 2, timeout) < 0 && errno != EINTR)
			return;
		// The stop pipe is looked at before the master, so a closed port or waiting bytes cannot
		// keep the thread from ending.
		if (fds[1].revents)
			return;
		if (fds[0].revents & POLLHUP) {
			// No slave open: the port is closed until the HUP clears.
			open = false;
			// A hung-up master makes poll return at once, so the loop is slowed here by waiting on
			// the stop pipe alone; otherwise it would spin while the port is closed.
			pollfd wait = {stop[0], POLLIN, 0};
			if (poll(&wait, 1, closed_poll_ms) > 0)
				return;
			continue;
		}
		if (!open)
			port_opened();
		if (fds[0].revents & POLLIN) {
			ssize_t n = read(master, buffer, sizeof buffer);
			if (n > 0)
				take(buffer, static_cast<size_t>(n), now());
		} else {
			// Reached only when no bytes wait, so data already in the pty is taken before a
			// partial command can be dropped for quiet.
			on_quiet(now());
		}
	}
}

void SimState::port_opened()
{
	// Opening the port forgets a half-received command and the Dex Drive's handshake time, and
	// with the reset option starts the boot wait. The fault counters, the new-card flag and the
	// silent state carry over from the earlier opening.
	open = true;
	boot_until = config.reset ? now() + boot_seconds : 0;
	command.clear();
	gave_up = false;
	id_sent = -1;
	rx_clock = 0;
}

void SimState::take(const unsigned char *p, size_t n, double when)
{
	last_byte = when;
	// Bytes sent during the boot are lost, not queued, so the tool has to send them again
	// afterwards.
	if (when < boot_until)
		return;
	// At the wrong speed a real reader would see garbage, so the bytes are thrown away together
	// with the command they might have continued.
	if (!speed_matches()) {
		command.clear();
		return;
	}
	// The pty hands over a whole burst at once. The line's clock starts from now if the line was
	// idle, or from the end of the bytes before, and then moves on by one byte time for each byte,
	// so the last of 132 bytes counts as arriving 132 byte times later.
	rx_clock = std::max(rx_clock, when);
	for (size_t i = 0; i < n; i++) {
		if (command.empty())
			command_start = when;
		rx_clock += byte_time();
		take_byte(p[i], config.pace ? rx_clock : now());
	}
}

void SimState::take_byte(unsigned char b, double arrival)
{
	if (silent)
		return;
	if (config.protocol == SimProtocol::dexdrive)
		dex_byte(b, arrival);
	else
		arduino_byte(b, arrival);
}

// The time at which silence on the line ends the current state, or -1 when nothing is pending. The
// gave-up state is checked first, because the command is empty while it lasts.
double SimState::quiet_deadline() const
{
	if (gave_up)
		return last_byte + gave_up_quiet;
	if (!command.empty())
		return last_byte + partial_quiet;
	return -1;
}

void SimState::on_quiet(double when)
{
	// The deadline is worked out again, since poll can also return early or for another reason;
	// before it has passed nothing is dropped.
	double deadline = quiet_deadline();
	if (deadline < 0 || when < deadline)
		return;
	gave_up = false;
	command.clear();
}

// Sends out once the reader is ready, paced at the port's speed. The
// pace keeps to the line's own clock, so that the simulator's waking
// late adds nothing to what the tool is timed by.
void SimState::reply(const bytes &out, double ready)
{
	// Each chunk is written when its last byte would have left the wire. A 130-byte read answer
	// goes out as eight chunks of 16 and one of 2.
	for (size_t at = 0; at < out.size(); at += reply_chunk) {
		size_t n = std::min(reply_chunk, out.size() - at);
		if (config.pace)
			sleep_until(ready + (at + n) * byte_time());
		// A reader nobody listens to drops what it sends.
		if (write(master, out.data() + at, n) < 0 && errno != EAGAIN)
			break;
	}
}

// Counts a frame command; false when the reader has fallen silent.
bool SimState::frame_command()
{
	// With silent_after at 3, three frame commands are served; the fourth gets no answer and
	// neither does anything after it. Probes, version requests and polls are not counted.
	frame_commands++;
	if (config.silent_after >= 0 && frame_commands > config.silent_after) {
		silent = true;
		return false;
	}
	std::lock_guard<std::mutex> held(lock);
	if (first_frame < 0)
		first_frame = command_start;
	return true;
}

// Notes a frame command's reply sent (a read's frame, or -1 for a
// write): the busy time, and the write window, which ends at the read
// after a write.
void SimState::served(double sent_at, int read_frame_number)
{
	// Call it after reply, with the time the last byte went out, so that the busy time includes
	// the sending. A read is logged even when its answer was a fault.
	std::lock_guard<std::mutex> held(lock);
	last_reply = sent_at;
	if (read_frame_number < 0) {
		if (first_write < 0)
			first_write = command_start;
		read_back_pending = true;
		return;
	}
	read_log.push_back(read_frame_number);
	if (first_write >= 0)
		reads_since_write++;
	// Only the first read after a write moves the end of the window and copies the counters. For
	// write, read, write, read, read the window holds 2 reads; the fifth command is left out.
	if (read_back_pending) {
		read_back_pending = false;
		write_end = sent_at;
		window_reads = reads_since_write;
		window_polls = polls_since_write;
	}
}

unsigned char *SimState::frame_at(int frame)
{
	// No range check is made here: callers must have turned away frames from 1024 up, as
	// read_faults and write_card do.
	return cards[current].data() + static_cast<size_t>(frame) * frame_bytes;
}

void SimState::swap_if_due(int frame)
{
	// Due at a given frame number or at the n-th read, counted from 1. The swap happens once and
	// is not undone.
	bool due = frame == config.swap_at || reads_seen == config.swap_at_read;
	if (!due || current == 1)
		return;
	std::lock_guard<std::mutex> held(lock);
	// The read that sets off the swap already gets its bytes from the second card, because its
	// caller copies the frame afterwards.
	current = 1;
	flag = new_card_flag;
}

// Writes a frame; false when it held those bytes already.
bool SimState::store(int frame, const unsigned char *data)
{
	std::lock_guard<std::mutex> held(lock);
	// Logged before the comparison, so a write of bytes the frame already held still appears in
	// the log. Refused and missing writes do not get this far.
	write_log.push_back(frame);
	flag = 0;
	unsigned char *at = frame_at(frame);
	if (std::equal(data, data + frame_bytes, at))
		return false;
	std::copy(data, data + frame_bytes, at);
	return true;
}

void SimState::arduino_byte(unsigned char b, double arrival)
{
	// After the stall each further byte is answered on its own and none is taken as a command,
	// until the line has been quiet for 20 ms.
	if (gave_up) {
		reply({gave_up_answer}, arrival);
		return;
	}
	command.push_back(b);
	size_t wanted = 0;
	// The first byte fixes the length of the whole command. An unknown first byte is dropped
	// without an answer, and the next byte is taken as a new start.
	switch (command[0]) {
	case probe:
	case version:
		wanted = 1;
		break;
	case read_frame:
		wanted = 3;
		break;
	case write_frame:
		wanted = write_length;
		break;
	default:
		command.clear();
		return;
	}
	if (config.stall_write && !stalled && command[0] == write_frame && command.size() == stall_after) {
		stalled = true;
		// The sleep runs on the serving thread, so bytes sent meanwhile wait in the pty and are
		// met in the gave-up state.
		sleep_until(std::max(arrival, now()) + stall_seconds);
		last_byte = now();
		// Without this the waiting bytes would count as arriving during the stall. The quiet time
		// likewise starts from the end of the stall, not from the last byte before it.
		rx_clock = std::max(rx_clock, last_byte);
		gave_up = true;
		command.clear();
		return;
	}
	if (command.size() == wanted) {
		arduino_command(arrival);
		command.clear();
	}
}

void SimState::arduino_command(double arrival)
{
	switch (command[0]) {
	case probe: {
		const char *name = config.protocol == SimProtocol::console_link ? "PS1CLNK" : "MCDINO";
		reply(bytes(name, name + std::char_traits<char>::length(name)), arrival);
		break;
	}
	case version:
		reply({config.firmware}, arrival);
		break;
	case read_frame:
		arduino_read(arrival);
		break;
	default:
		arduino_write(arrival);
		break;
	}
}

// What a read of a frame meets: the card's bytes, a missing card or bad
// sector, or a wrong check byte.
SimState::read_result SimState::read_faults(int frame)
{
	// A frame past the end counts as missing before it touches the counters or the card; address
	// bytes 04 00 give 1024, the first such frame.
	if (frame >= frames)
		return {true, false};
	reads_seen++;
	// The read is counted just before, so a swap at read 1 takes effect on the very first one.
	swap_if_due(frame);
	int tries = ++read_tries[frame];
	bool missing = config.no_card || (frame == config.status_ff_frame && hits(config.status_ff, tries));
	bool wrong = frame == config.bad_check_frame && hits(config.bad_check, tries);
	return {missing, wrong};
}

// A write whose address and check the firmware has taken.
SimState::write_result SimState::write_card(int frame, const unsigned char *data, bool sound)
{
	if (config.no_card || frame >= frames)
		return write_result::missing;
	// A write with a bad check does not use up one of the tries meant to fail, because the
	// right-hand side is not evaluated for it.
	if (!sound || hits(config.write_fail, ++write_tries[frame]))
		return write_result::refused;
	return store(frame, data) ? write_result::changed : write_result::same;
}

void SimState::arduino_read(double arrival)
{
	if (!frame_command())
		return;
	unsigned char msb = command[1], lsb = command[2];
	int frame = msb << 8 | lsb;
	read_result met = read_faults(frame);
	// A missing frame is still answered at full length, filled with 0xFF. The 128 equal bytes
	// cancel out, so its check is the XOR of the two address bytes.
	bytes out(frame_bytes, 0xFF);
	if (!met.missing)
		std::copy(frame_at(frame), frame_at(frame) + frame_bytes, out.begin());
	unsigned char check = xor_of(out.data(), frame_bytes, msb ^ lsb);
	// Inverting the check makes it wrong whatever the data, while the status byte after it still
	// says good.
	out.push_back(met.wrong_check ? check ^ 0xFF : check);
	out.push_back(met.missing ? bad_sector : good);
	reply(out, arrival + firmware_seconds(config.protocol));
	served(now(), frame);
}

void SimState::arduino_write(double arrival)
{
	if (!frame_command())
		return;
	unsigned char msb = command[1], lsb = command[2];
	int frame = msb << 8 | lsb;
	const unsigned char *data = command.data() + 3;
	// The check covers both address bytes as well as the data, so a damaged address is refused
	// too.
	bool sound = xor_of(data, frame_bytes, msb ^ lsb) == command[3 + frame_bytes];
	unsigned char status = good;
	switch (write_card(frame, data, sound)) {
	case write_result::missing:
		status = bad_sector;
		break;
	case write_result::refused:
		status = bad_check_seen;
		break;
	case write_result::changed:
	case write_result::same:
		break;
	}
	reply({status}, arrival + firmware_seconds(config.protocol));
	served(now(), -1);
}

void SimState::dex_byte(unsigned char b, double arrival)
{
	command.push_back(b);
	size_t n = command.size();
	if (n <= prefix_length) {
		if (b != prefix[n - 1]) {
			command.clear();
			if (b == prefix[0])
				command.push_back(b);
		}
		return;
	}
	size_t wanted = dex_length();
	if (!wanted) {
		command.clear();
	} else if (n == wanted) {
		dex_command(arrival);
		command.clear();
	}
}

// A command's length from its code; 0 for a code the drive ignores.
size_t SimState::dex_length() const
{
	switch (command[prefix_length]) {
	case dex_init:
		return prefix_length + 1 + init_extra;
	case dex_magic:
	case dex_status:
		return prefix_length + 1;
	case dex_read:
		return prefix_length + 3;
	// Prefix, code, four address bytes, the frame and the check: 3 + 1 + 4 + 128 + 1 = 137 bytes.
	case dex_write:
		return prefix_length + 1 + 4 + frame_bytes + 1;
	default:
		return 0;
	}
}

void SimState::dex_command(double arrival)
{
	switch (command[prefix_length]) {
	case dex_init: {
		const unsigned char *console = reinterpret_cast<const unsigned char *>(config.n64 ? "N64" : "PSX");
		dex_reply(dex_id, {0x00, console[0], console[1], console[2], config.firmware}, arrival);
		// Taken once the answer has been sent, so the 100 ms for the following dex_magic command
		// run from the end of that answer.
		id_sent = now();
		break;
	}
	case dex_magic:
		// In time, the command is answered with dex_error; late, or with no dex_init since the
		// port was opened, with dex_pout.
		dex_reply(id_sent >= 0 && arrival - id_sent <= magic_window ? dex_error : dex_pout, {}, arrival);
		break;
	case dex_status:
		dex_poll(arrival);
		break;
	case dex_read:
		dex_read_frame(arrival);
		break;
	default:
		dex_write_frame(arrival);
		break;
	}
}

void SimState::dex_reply(unsigned char code, const bytes &body, double ready)
{
	bytes out(prefix, prefix + prefix_length);
	out.push_back(code);
	out.insert(out.end(), body.begin(), body.end());
	reply(out, ready);
}

void SimState::dex_poll(double arrival)
{
	{
		std::lock_guard<std::mutex> held(lock);
		// Polls count only after the first frame command, and apart from that after the first
		// write, so those of the handshake do not appear in the totals.
		if (first_frame >= 0)
			polls_since_frame++;
		if (first_write >= 0)
			polls_since_write++;
	}
	if (config.no_card)
		dex_reply(dex_nocard, {}, arrival);
	else
		dex_reply(dex_card, {flag}, arrival);
}

void SimState::dex_read_frame(double arrival)
{
	if (!frame_command())
		return;
	// A read sends the low address byte first, whereas a write sends the high one first.
	unsigned char lsb = command[prefix_length + 1], msb = command[prefix_length + 2];
	int frame = msb << 8 | lsb;
	read_result met = read_faults(frame);
	double ready = arrival + firmware_seconds(config.protocol);
	if (met.missing) {
		dex_reply(dex_nocard, {}, ready);
	} else {
		bytes body(frame_at(frame), frame_at(frame) + frame_bytes);
		unsigned char check = xor_of(body.data(), frame_bytes, lsb ^ msb);
		body.push_back(met.wrong_check ? check ^ 0xFF : check);
		dex_reply(dex_data, body, ready);
	}
	served(now(), frame);
}

void SimState::dex_write_frame(double arrival)
{
	if (!frame_command())
		return;
	const unsigned char *address = command.data() + prefix_length + 1;
	const unsigned char *data = address + 4;
	int frame = address[0] << 8 | address[1];
	// Frame 5 must come as 00 05 00 A0, the second pair being the first with its bits mirrored.
	// The check byte is the XOR of those four and the data, so the address alone contributes A5.
	bool sound = address[2] == reversed(address[0]) && address[3] == reversed(address[1]) &&
		     xor_of(data, frame_bytes, xor_of(address, 4, 0)) == data[frame_bytes];
	unsigned char code = dex_error;
	switch (write_card(frame, data, sound)) {
	case write_result::missing:
		code = dex_nocard;
		break;
	case write_result::refused:
		break;
	case write_result::changed:
		code = dex_write_ok;
		break;
	case write_result::same:
		code = dex_write_same;
		break;
	}
	dex_reply(code, {}, arrival + firmware_seconds(config.protocol));
	served(now(), -1);
}

ReaderSim::ReaderSim(SimConfig config) : state(std::make_unique<SimState>())
{
	SimState &s = *state;
	s.config = std::move(config);
	s.cards[0] = s.config.card;
	s.cards[1] = s.config.second_card;
	// Both cards are brought to exactly 131072 bytes, so frame_at stays inside them for frames 0
	// to 1023; a short image is padded with zeros and a long one cut.
	s.cards[0].resize(card_bytes);
	s.cards[1].resize(card_bytes);
	if (s.config.settled)
		s.flag = 0;
	char name[64];
	int slave;
	if (openpty(&s.master, &slave, name, nullptr, nullptr) != 0)
		throw std::runtime_error("openpty failed");
	slave_path = name;
	// With the slave closed the master reports a hang-up, which serve reads as a closed port until
	// someone opens the path.
	close(slave);
	// The master must not block, or a reply nobody reads would fill the pty and stop the thread
	// inside write.
	fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
	if (s.config.held || s.config.held_exclusive) {
		// Stands for another program using the port. The slave stays open until the destructor, so
		// serve sees the port as open from the start.
		s.held_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
		if (s.held_fd < 0)
			throw std::runtime_error("cannot hold the slave");
		if (s.config.held && flock(s.held_fd, LOCK_EX) != 0)
			throw std::runtime_error("cannot lock the slave");
		if (s.config.held_exclusive && ioctl(s.held_fd, TIOCEXCL) != 0)
			throw std::runtime_error("cannot make the slave exclusive");
	}
	if (pipe(s.stop) != 0)
		throw std::runtime_error("pipe failed");
	// Started last, because the thread uses the configuration, cards and descriptors set above
	// without taking the lock.
	s.thread = std::thread([&s] {
		// Sleeps end on time, not up to 50 us late.
		prctl(PR_SET_TIMERSLACK, 1);
		s.serve();
	});
}

ReaderSim::~ReaderSim()
{
	SimState &s = *state;
	// One byte ends serve at its next poll. The join waits for a reply or stall under way, and
	// comes before the closing of the descriptors the thread uses.
	if (write(s.stop[1], "x", 1) != 1)
		s.thread.detach();
	else
		s.thread.join();
	for (int fd : {s.master, s.held_fd, s.stop[0], s.stop[1]})
		if (fd >= 0)
			close(fd);
}

const std::string &ReaderSim::path() const
{
	return slave_path;
}

std::vector<unsigned char> ReaderSim::card() const
{
	std::lock_guard<std::mutex> held(state->lock);
	// A copy of the card in the reader now, which is the second one after a swap.
	return state->cards[state->current];
}

std::vector<int> ReaderSim::frames_written() const
{
	std::lock_guard<std::mutex> held(state->lock);
	return state->write_log;
}

std::vector<int> ReaderSim::frames_read() const
{
	std::lock_guard<std::mutex> held(state->lock);
	return state->read_log;
}

double ReaderSim::busy_seconds() const
{
	std::lock_guard<std::mutex> held(state->lock);
	// From the start of the first frame command to the end of the last answered one; 0 when there
	// was none.
	return state->first_frame < 0 ? 0 : state->last_reply - state->first_frame;
}

int ReaderSim::busy_polls() const
{
	std::lock_guard<std::mutex> held(state->lock);
	return state->polls_since_frame;
}

double ReaderSim::write_seconds() const
{
	std::lock_guard<std::mutex> held(state->lock);
	// From the start of the first write to the end of the last read that directly followed a
	// write; 0 until a write has been read back.
	return state->write_end < 0 ? 0 : state->write_end - state->first_write;
}

int ReaderSim::write_reads() const
{
	std::lock_guard<std::mutex> held(state->lock);
	return state->window_reads;
}

int ReaderSim::write_polls() const
{
	std::lock_guard<std::mutex> held(state->lock);
	// Counted by dex_poll alone, so it stays 0 for the Arduino-style protocols.
	return state->window_polls;
}

// The reader simulator itself, through a tiny client of its own: what the
// tool's tests against it take for granted.
#include "reader_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using bytes = std::vector<unsigned char>;

// The 131072-byte card below is 1024 of these, so a frame's number needs two address bytes.
constexpr size_t frame = 128;

// The slave opened raw at a speed, as a host opens a serial port.
struct client {
	int fd;

	client(const std::string &path, speed_t speed)
	{
		fd = open(path.c_str(), O_RDWR | O_NOCTTY);
		termios t;
		tcgetattr(fd, &t);
		// Without raw mode the line discipline would hold bytes back for a line end, and could
		// translate or swallow some of them.
		cfmakeraw(&t);
		cfsetspeed(&t, speed);
		tcsetattr(fd, TCSANOW, &t);
	}
	~client() { close(fd); }

	void send(const bytes &b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

	// Up to n bytes, or what came before the line was quiet for 300 ms.
	bytes receive(size_t n)
	{
		bytes got(n);
		size_t have = 0;
		pollfd p = {fd, POLLIN, 0};
		// The 300 ms start again at each poll, so a long reply may take longer in all. Asking for
		// one byte more than is expected catches a surplus byte, at the price of one quiet wait.
		while (have < n && poll(&p, 1, 300) > 0) {
			ssize_t r = read(fd, got.data() + have, n - have);
			if (r <= 0)
				break;
			have += static_cast<size_t>(r);
		}
		got.resize(have);
		return got;
	}
};

bytes text(const char *s)
{
	return bytes(s, s + strlen(s));
}

// A card whose every byte tells where it is.
bytes numbered_card()
{
	bytes card(131072);
	// Each frame starts 0x81 past the one before it, modulo 256: frame 0 at 0x00, frame 1 at 128 *
	// 7 + 1 = 897, which is 0x81. Neighbouring frames therefore never look alike.
	for (size_t i = 0; i < card.size(); i++)
		card[i] = static_cast<unsigned char>(i * 7 + i / frame);
	return card;
}

bytes frame_of(const bytes &card, int n)
{
	return bytes(card.begin() + n * frame, card.begin() + (n + 1) * frame);
}

// The start value carries the address bytes, already XORed together, for checks that cover the
// address as well as the data.
unsigned char xor_of(const bytes &b, unsigned char start)
{
	for (unsigned char c : b)
		start ^= c;
	return start;
}

// A command: its head, a frame's bytes, its check byte.
bytes command_of(std::initializer_list<unsigned char> head, const bytes &data, unsigned char check)
{
	bytes c(head.size() + data.size() + 1);
	std::copy(head.begin(), head.end(), c.begin());
	std::copy(data.begin(), data.end(), c.begin() + static_cast<long>(head.size()));
	c.back() = check;
	return c;
}

struct probe_case {
	const char *name;
	SimProtocol protocol;
	unsigned char firmware;
	speed_t speed;
	bytes name_reply; // empty: nothing answers
};

class ReaderSimProbe : public testing::TestWithParam<probe_case> {};

TEST_P(ReaderSimProbe, AnswersA0AndA1AtItsOwnSpeedOnly)
{
	const probe_case &c = GetParam();
	SimConfig config;
	config.protocol = c.protocol;
	config.firmware = c.firmware;
	ReaderSim sim(config);
	client host(sim.path(), c.speed);
	host.send({0xA0});
	EXPECT_EQ(host.receive(c.name_reply.size() + 1), c.name_reply);
	host.send({0xA1});
	EXPECT_EQ(host.receive(2), c.name_reply.empty() ? bytes{} : bytes{c.firmware});
}

// The last two rows open a reader at the speed that is not its own, so their expected reply is
// empty.
INSTANTIATE_TEST_SUITE_P(
	Readers, ReaderSimProbe,
	testing::Values(probe_case{"arduino", SimProtocol::arduino, 0x09, B115200, text("MCDINO")},
			probe_case{"old_arduino", SimProtocol::arduino, 0x05, B38400, text("MCDINO")},
			probe_case{"console_link", SimProtocol::console_link, 0x11, B115200, text("PS1CLNK")},
			probe_case{"arduino_at_38400", SimProtocol::arduino, 0x09, B38400, {}},
			probe_case{"old_link_at_115200", SimProtocol::console_link, 0x10, B115200, {}}),
	[](const testing::TestParamInfo<probe_case> &i) { return std::string(i.param.name); });

TEST(ReaderSimArduino, ReadGivesABadCheckOnceThenTheFrameAtTheWireSpeed)
{
	SimConfig config;
	config.card = numbered_card();
	config.bad_check = 1;
	config.bad_check_frame = 0x123;
	ReaderSim sim(config);
	client host(sim.path(), B115200);
	bytes data = frame_of(config.card, 0x123);
	// The check covers the address though the reply does not repeat it: 0x01 ^ 0x23 gives 0x22 to
	// start from.
	unsigned char check = xor_of(data, 0x01 ^ 0x23);
	auto started = std::chrono::steady_clock::now();
	for (int attempt = 0; attempt < 2; attempt++) {
		host.send({0xA2, 0x01, 0x23});
		bytes reply = host.receive(frame + 3);
		ASSERT_EQ(reply.size(), frame + 2);
		EXPECT_EQ(bytes(reply.begin(), reply.begin() + frame), data);
		// The first try must differ from the right check and the second must equal it.
		EXPECT_EQ(reply[frame] == check, attempt == 1);
		// The closing 0x47 comes even after the bad check, so only the check byte tells the two
		// replies apart.
		EXPECT_EQ(reply[frame + 1], 0x47);
	}
	std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
	// Two frames' wire time: 133 bytes at 10 bits a byte and the firmware's 5 ms.
	double wire = 2 * (133 * 10 / 115200.0 + 0.005);
	// The 133 bytes are 3 of command and 130 of reply, which makes the bound about 33 ms for both
	// tries.
	EXPECT_GE(sim.busy_seconds(), wire);
	EXPECT_GE(took.count(), wire);
	EXPECT_EQ(sim.frames_read(), (std::vector<int>{0x123, 0x123}));
}

TEST(ReaderSimArduino, WriteChangesTheCardAndARefusedCheckChangesNothing)
{
	SimConfig config;
	config.card = numbered_card();
	ReaderSim sim(config);
	client host(sim.path(), B115200);
	bytes data(frame, 0x5A);
	// 128 equal bytes cancel out under XOR, so the check is the address alone, 0x40.
	bytes command = command_of({0xA3, 0x00, 0x40}, data, xor_of(data, 0x40));
	bytes bad = command;
	bad.back() ^= 1;
	host.send(bad);
	EXPECT_EQ(host.receive(2), bytes{0x4E});
	EXPECT_EQ(sim.card(), config.card);
	host.send(command);
	EXPECT_EQ(host.receive(2), bytes{0x47});
	EXPECT_EQ(frame_of(sim.card(), 0x40), data);
	// The refused write is not listed, only the accepted one.
	EXPECT_EQ(sim.frames_written(), std::vector<int>{0x40});
}

} // namespace

namespace {

bytes dex(std::initializer_list<unsigned char> rest)
{
	bytes b(3 + rest.size());
	// copy_n returns the place just after the three letters, where the rest goes on.
	std::copy(rest.begin(), rest.end(), std::copy_n("IAI", 3, b.begin()));
	return b;
}

// Mirrors the bits of a byte: 0x02 becomes 0x40 and 0x41 becomes 0x82.
unsigned char reversed(unsigned char b)
{
	unsigned char r = 0;
	for (int i = 0; i < 8; i++)
		if (b & (1 << i))
			r |= static_cast<unsigned char>(0x80 >> i);
	return r;
}

TEST(ReaderSimDexDrive, ProbesAndWritesAFrameThenReadsItBack)
{
	SimConfig config;
	config.protocol = SimProtocol::dexdrive;
	config.firmware = 0x46;
	config.card = numbered_card();
	ReaderSim sim(config);
	client host(sim.path(), B38400);
	host.send(command_of({'I', 'A', 'I', 0x00}, bytes(16, 0xAA), 0xAA));
	// Exactly the 9 bytes of the reply are asked for. One more would wait out the 300 ms of quiet,
	// and the next command would then find the drive powered out.
	EXPECT_EQ(host.receive(9), dex({0x40, 0x00, 'P', 'S', 'X', 0x46}));
	host.send(dex({0x27}));
	EXPECT_EQ(host.receive(4), dex({0x21}));
	// MAGIC long after the ID: the drive has powered out.
	usleep(150000);
	host.send(dex({0x27}));
	EXPECT_EQ(host.receive(4), dex({0x20}));
	host.send(dex({0x01}));
	EXPECT_EQ(host.receive(5), dex({0x23, 0x10}));

	// Together they address frame 0x241.
	const unsigned char msb = 0x02, lsb = 0x41;
	bytes data(frame, 0xC3);
	// Here the check takes in the mirrored bytes too: 0x02 ^ 0x41 ^ 0x40 ^ 0x82 is 0x81.
	unsigned char address_check = msb ^ lsb ^ reversed(msb) ^ reversed(lsb);
	bytes write = command_of({'I', 'A', 'I', 0x04, msb, lsb, reversed(msb), reversed(lsb)}, data,
				 xor_of(data, address_check));
	host.send(write);
	EXPECT_EQ(host.receive(4), dex({0x28}));
	host.send(write);
	// The same frame sent again is answered 0x29 instead of 0x28, yet it counts as written both
	// times.
	EXPECT_EQ(host.receive(4), dex({0x29}));
	write[6] ^= 1; // the reversed MSB no longer matches
	host.send(write);
	EXPECT_EQ(host.receive(4), dex({0x21}));
	EXPECT_EQ(sim.frames_written(), (std::vector<int>{0x241, 0x241}));
	host.send(dex({0x01}));
	// The last byte was 0x10 before the writes and is 0x00 after them.
	EXPECT_EQ(host.receive(5), dex({0x23, 0x00}));

	// A read sends the low address byte first, where the write sent the high one first.
	host.send(dex({0x02, lsb, msb}));
	bytes reply = host.receive(frame + 5);
	// The read's check leaves the mirrored bytes out, so it starts from 0x41 ^ 0x02 = 0x43.
	EXPECT_EQ(reply, command_of({'I', 'A', 'I', 0x41}, data, xor_of(data, lsb ^ msb)));
	EXPECT_EQ(sim.frames_read(), std::vector<int>{0x241});
}

} // namespace

// The Dex Drive's protocol, at 38400 baud with RTS/CTS: every command and
// reply begins "IAI" and a code. The drive wakes with INIT, answered by
// its ID, then MAGIC, which the PS1 model answers with ERROR; frames are
// numbered least significant byte first when read, most significant first
// (and again bit-reversed) when written.
#include <stdio.h>
#include <string.h>

#include "card/port.h"
#include "card/reader_protocol.h"

constexpr unsigned char lead[] = {'I', 'A', 'I'};
constexpr size_t lead_length = sizeof lead;

constexpr unsigned char init_code = 0x00;
constexpr unsigned char status_code = 0x01;
constexpr unsigned char read_code = 0x02;
constexpr unsigned char write_code = 0x04;
constexpr unsigned char magic_code = 0x27;
constexpr unsigned char pout_code = 0x20;
constexpr unsigned char error_code = 0x21;
constexpr unsigned char no_card_code = 0x22;
constexpr unsigned char card_code = 0x23;
constexpr unsigned char id_code = 0x40;
constexpr unsigned char data_code = 0x41;
constexpr unsigned char write_ok_code = 0x28;
constexpr unsigned char write_same_code = 0x29;
// The CARD reply's flag from a card's insertion until its first write.
constexpr unsigned char new_card_flag = 0x10;

constexpr unsigned baud = 38400;
// Bytes of the host's choosing after INIT, which the drive does not check.
constexpr size_t init_filler = 17;
// ID: a byte, the console's name, the firmware.
constexpr size_t id_length = lead_length + 1 + 1 + 3 + 1;

// A command: the lead, the code, then its bytes.
static bool send_command(unsigned char code, const unsigned char *bytes, size_t length, double timeout)
{
	unsigned char command[lead_length + 1 + 4 + frame_length + 1];

	memcpy(command, lead, lead_length);
	command[lead_length] = code;
	// MAGIC and STATUS have no bytes, and no pointer to them.
	if (length > 0)
		memcpy(command + lead_length + 1, bytes, length);
	return port_send(command, lead_length + 1 + length, timeout);
}

// A reply's lead and code; -1 for none, -2 for a short or foreign one.
static int reply_code(double timeout)
{
	unsigned char head[lead_length + 1];
	size_t got = port_receive(head, sizeof head, wire_seconds(sizeof head) + timeout);

	if (got == 0)
		return -1;
	if (got < sizeof head || memcmp(head, lead, lead_length) != 0)
		return -2;
	return head[lead_length];
}

// The firmware byte as xxyyyyzz: 0x46 is 1.12.
static void version_of(unsigned char packed, char (&text)[8])
{
	snprintf(text, sizeof text, "%u.%u%u", packed >> 6, (packed >> 2) & 0xfu, packed & 0x3u);
}

// INIT, its ID, and MAGIC right after it; returns MAGIC's answer, or -1
// when there is no ID.
static int wake(reader_found &found, double timeout)
{
	unsigned char filler[init_filler] = {};
	unsigned char id[id_length - lead_length - 1];

	if (!send_command(init_code, filler, sizeof filler, timeout) || reply_code(timeout) != id_code)
		return -1;
	if (port_receive(id, sizeof id, wire_seconds(sizeof id) + timeout) != sizeof id)
		return -1;
	found.foreign = memcmp(id + 1, "N64", 3) == 0;
	if (memcmp(id + 1, "PSX", 3) != 0)
		return -1;
	version_of(id[4], found.version);
	// Within 100 ms of the ID.
	if (!send_command(magic_code, nullptr, 0, timeout))
		return -1;
	return reply_code(timeout);
}

static bool probe(reader_found &found, double timeout)
{
	set_port_speed(baud, true);
	port_drain();
	int answer = wake(found, timeout);
	// POUT: the drive missed MAGIC's window.
	if (answer == pout_code)
		answer = wake(found, timeout);
	if (answer != error_code)
		return false;
	found.name = "Dex Drive";
	return true;
}

static frame_fault fault_of(int code)
{
	if (code == -1)
		return frame_fault::no_reply;
	return code == no_card_code ? frame_fault::no_card : frame_fault::short_reply;
}

static frame_fault read_frame(int frame, unsigned char *data, double timeout)
{
	const unsigned char number[] = {frame_lsb(frame), frame_msb(frame)};
	unsigned char reply[frame_length + 1];

	if (!send_command(read_code, number, sizeof number, timeout))
		return frame_fault::no_reply;
	int code = reply_code(wire_seconds(lead_length + 1 + sizeof number) + timeout);
	if (code != data_code)
		return fault_of(code);
	if (port_receive(reply, sizeof reply, wire_seconds(sizeof reply) + timeout) != sizeof reply)
		return frame_fault::short_reply;
	if (xor_of(reply, frame_length, frame_lsb(frame) ^ frame_msb(frame)) != reply[frame_length])
		return frame_fault::bad_check;
	memcpy(data, reply, frame_length);
	return frame_fault::none;
}

static unsigned char reversed(unsigned char byte)
{
	unsigned char out = 0;

	for (int bit = 0; bit < 8; bit++)
		if ((byte >> bit) & 1)
			out |= static_cast<unsigned char>(0x80 >> bit);
	return out;
}

static frame_fault write_frame(int frame, const unsigned char *data, double timeout)
{
	unsigned char bytes[4 + frame_length + 1] = {frame_msb(frame), frame_lsb(frame), reversed(frame_msb(frame)),
						    reversed(frame_lsb(frame))};

	memcpy(bytes + 4, data, frame_length);
	bytes[4 + frame_length] = xor_of(bytes, 4 + frame_length, 0);
	if (!send_command(write_code, bytes, sizeof bytes, timeout))
		return frame_fault::no_reply;
	int code = reply_code(wire_seconds(lead_length + 1 + sizeof bytes) + timeout);
	if (code == write_ok_code || code == write_same_code)
		return frame_fault::none;
	return code == error_code ? frame_fault::write_failed : fault_of(code);
}

static card_state poll_card(double timeout)
{
	unsigned char flag;

	if (!send_command(status_code, nullptr, 0, timeout))
		return card_state::no_card;
	int code = reply_code(timeout);
	if (code != card_code || port_receive(&flag, 1, wire_seconds(1) + timeout) != 1)
		return card_state::no_card;
	return flag == new_card_flag ? card_state::new_card : card_state::present;
}

const reader_protocol dexdrive_protocol = {
	probe, read_frame, write_frame, poll_card, "the Dex Drive at 38400",
};

// The Arduino reader's protocol, which the console link (a program on the
// console that talks through its serial cable) speaks too. Commands are
// one byte and the frame's number, most significant byte first; a frame
// comes back with its check byte (the XOR of the number and the data) and
// a status byte.
#include <stdio.h>
#include <string.h>

#include "card/port.h"
#include "card/reader_protocol.h"

constexpr unsigned char hello = 0xA0;
constexpr unsigned char version_command = 0xA1;
constexpr unsigned char read_command = 0xA2;
constexpr unsigned char write_command = 0xA3;
constexpr unsigned char status_good = 0x47;
constexpr unsigned char status_bad_check = 0x4E;

constexpr double reset_seconds = 2;
constexpr unsigned fast = 115200;
constexpr unsigned slow = 38400;
// A board may boot in more than the reset's time.
constexpr int tries_fast = 3;

// Firmware from 0x06 (the console link's from 0x11) runs at 115200, older
// at 38400; the speed it answers at is the one it runs at.
struct firmware {
	const char *answer;
	const char *name;
};

static const firmware firmwares[] = {
	{"MCDINO", "Arduino reader"},
	{"PS1CLNK", "console link"},
};

// The answer to hello names the firmware by its first byte.
static const firmware *answer_to_hello(double timeout)
{
	unsigned char answer[8] = {};
	const unsigned char command = hello;

	if (!port_send(&command, 1, timeout) || port_receive(answer, 1, timeout) != 1)
		return nullptr;
	for (const firmware &f : firmwares) {
		size_t length = strlen(f.answer);
		if (answer[0] != static_cast<unsigned char>(f.answer[0]))
			continue;
		size_t got = port_receive(answer + 1, length - 1, wire_seconds(length) + timeout);
		return got == length - 1 && memcmp(answer, f.answer, length) == 0 ? &f : nullptr;
	}
	return nullptr;
}

static const firmware *hello_at(unsigned baud, int tries, double timeout)
{
	set_port_speed(baud, false);
	for (int i = 0; i < tries; i++) {
		const firmware *f = answer_to_hello(timeout);
		if (f != nullptr)
			return f;
		port_drain();
	}
	return nullptr;
}

static bool probe(reader_found &found, double timeout)
{
	raise_dtr();
	// Opening the port reset an Uno-class board: what it is sent while it
	// boots is lost.
	pause_seconds(reset_seconds);
	set_port_speed(fast, false);
	port_drain();
	const firmware *f = hello_at(fast, tries_fast, timeout);
	if (f == nullptr)
		f = hello_at(slow, 1, timeout);
	if (f == nullptr)
		return false;
	const unsigned char command = version_command;
	unsigned char version;
	if (!port_send(&command, 1, timeout) || port_receive(&version, 1, timeout) != 1)
		return false;
	found.name = f->name;
	snprintf(found.version, sizeof found.version, "%u.%u", version >> 4, version & 0xfu);
	return true;
}

// 0xFF is a bad sector or no card; any status the firmware does not give
// is read the same way, as a frame that was not read.
static frame_fault status_fault(unsigned char status)
{
	if (status == status_good)
		return frame_fault::none;
	return status == status_bad_check ? frame_fault::status_bad_check : frame_fault::bad_sector;
}

static frame_fault read_frame(int frame, unsigned char *data, double timeout)
{
	const unsigned char command[] = {read_command, frame_msb(frame), frame_lsb(frame)};
	unsigned char reply[frame_length + 2];

	if (!port_send(command, sizeof command, timeout))
		return frame_fault::no_reply;
	size_t got = port_receive(reply, sizeof reply, wire_seconds(sizeof command + sizeof reply) + timeout);
	if (got == 0)
		return frame_fault::no_reply;
	if (got < sizeof reply)
		return frame_fault::short_reply;
	frame_fault status = status_fault(reply[frame_length + 1]);
	if (status != frame_fault::none)
		return status;
	if (xor_of(reply, frame_length, frame_msb(frame) ^ frame_lsb(frame)) != reply[frame_length])
		return frame_fault::bad_check;
	memcpy(data, reply, frame_length);
	return frame_fault::none;
}

static frame_fault write_frame(int frame, const unsigned char *data, double timeout)
{
	unsigned char command[3 + frame_length + 1] = {write_command, frame_msb(frame), frame_lsb(frame)};
	unsigned char status;

	memcpy(command + 3, data, frame_length);
	command[3 + frame_length] = xor_of(data, frame_length, frame_msb(frame) ^ frame_lsb(frame));
	if (!port_send(command, sizeof command, timeout))
		return frame_fault::no_reply;
	// A write whose bytes stalled is given up by the firmware without a
	// word: no status within the time.
	if (port_receive(&status, 1, wire_seconds(sizeof command + 1) + timeout) != 1)
		return frame_fault::no_reply;
	return status_fault(status);
}

const reader_protocol arduino_protocol = {
	probe, read_frame, write_frame, nullptr, "the Arduino reader at 115200 and 38400 baud",
};

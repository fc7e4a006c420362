// The reader's flow, whichever protocol it speaks: the probe, the card
// read frame by frame with up to three tries each, frame 0's checks, the
// directory read again at the end to see a card swapped meanwhile, and on
// a Dex Drive the card's state polled as the frames go. What the user sees
// goes to standard error: the reader, progress on a terminal, the time.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/port.h"
#include "card/reader.h"

constexpr int most_tries = 3;
constexpr int progress_every = 16;
constexpr int poll_every = 64;
constexpr double default_timeout = 0.5;

static const reader_protocol *const automatic[] = {&arduino_protocol, &dexdrive_protocol, nullptr};
static const reader_protocol *const arduino_only[] = {&arduino_protocol, nullptr};
static const reader_protocol *const dexdrive_only[] = {&dexdrive_protocol, nullptr};

static const reader_protocol *const *to_try = automatic;
static double reply_timeout = default_timeout;
static bool keep_open;
static bool unformatted_allowed;

static const char *port_path;
static const reader_protocol *protocol;
static unsigned char as_read[card_length];
static bool formatted;
// A Dex Drive's card seen settled (its new-card flag clear).
static bool settled;
// A progress line stands on the terminal, to be taken away before a
// message.
static bool progress_shown;

void choose_reader(reader_choice choice, double timeout)
{
	to_try = choice == reader_choice::arduino ? arduino_only
		 : choice == reader_choice::dexdrive ? dexdrive_only
						      : automatic;
	reply_timeout = timeout;
}

void keep_reader_open(bool unformatted_too)
{
	keep_open = true;
	unformatted_allowed = unformatted_too;
}

const char *fault_text(frame_fault fault)
{
	switch (fault) {
	case frame_fault::none:
		break;
	case frame_fault::no_reply:
		return "no reply";
	case frame_fault::short_reply:
		return "a short reply";
	case frame_fault::bad_check:
		return "bad check byte";
	case frame_fault::status_bad_check:
		return "status 0x4E (the card saw a bad check)";
	case frame_fault::bad_sector:
		return "status 0xFF (bad sector)";
	case frame_fault::no_card:
		return "no card";
	case frame_fault::write_failed:
		return "the reader refused the write";
	case frame_fault::read_back_differs:
		return "read back other bytes";
	}
	return "";
}

static void clear_progress();

[[noreturn]] static void refuse(const char *why)
{
	if (progress_shown)
		clear_progress();
	close_reader();
	fail_with_note(port_path, why);
}

// "PORT: " on standard error, after what standard output holds.
static void start_line()
{
	write_held_lines();
	write_path(stderr, port_path);
	fputs(": ", stderr);
}

static void probe()
{
	reader_found found = {};
	char tried[160] = "";

	for (const reader_protocol *const *p = to_try; *p != nullptr; p++) {
		if ((*p)->probe(found, reply_timeout)) {
			protocol = *p;
			start_line();
			fprintf(stderr, "%s %s at %u baud\n", found.name, found.version, port_speed());
			return;
		}
		if (found.foreign)
			refuse("a Dex Drive for another console");
		snprintf(tried + strlen(tried), sizeof tried - strlen(tried), "%s%s", tried[0] != '\0' ? ", " : "",
			 (*p)->tried);
	}
	char why[sizeof tried + 40];
	snprintf(why, sizeof why, "no card reader answers (tried %s)", tried);
	refuse(why);
}

frame_outcome read_reader_frame(int frame, unsigned char *data)
{
	frame_outcome o = {frame_fault::none, 0};

	while (o.tries < most_tries) {
		o.tries++;
		o.fault = protocol->read_frame(frame, data, reply_timeout);
		if (o.fault == frame_fault::none)
			return o;
		port_drain();
	}
	return o;
}

const char *frame_failure(int frame, frame_fault fault)
{
	static char why[96];

	snprintf(why, sizeof why, "frame %i: %s after %i tries", frame, fault_text(fault), most_tries);
	return why;
}

[[noreturn]] static void refuse_frame(int frame, frame_fault fault)
{
	refuse(frame_failure(frame, fault));
}

static void refuse_changed()
{
	refuse("the card was changed during the read; nothing kept");
}

// A Dex Drive tells of a card pulled, and of one put in since it was
// seen settled; a card gone at the first poll was never there.
static void poll_card(bool first)
{
	if (protocol->poll_card == nullptr)
		return;
	card_state state = protocol->poll_card(reply_timeout);
	if (state == card_state::no_card && first)
		refuse("no card in the reader");
	if (state == card_state::no_card || (state == card_state::new_card && settled))
		refuse_changed();
	settled = settled || state == card_state::present;
}

// The mark alone: frame 0's checksum is left zero by many programs, this
// tool's cards among them, and a card written here must read back.
static bool frame_zero_sound(const unsigned char *frame)
{
	return memcmp(frame, card_mark, card_mark_length) == 0;
}

// Frame 0 tells whether a card is there at all, and whether it is one.
static void check_frame_zero(const frame_outcome &o, bool no_card_every_try)
{
	if (o.fault != frame_fault::none && no_card_every_try)
		refuse("no card in the reader");
	if (o.fault != frame_fault::none)
		refuse_frame(0, o.fault);
	formatted = frame_zero_sound(as_read);
	if (!formatted && !unformatted_allowed)
		refuse("the card is not formatted (frame 0 is not MC)");
}

static frame_outcome read_frame_zero()
{
	frame_outcome o = {frame_fault::none, 0};
	bool no_card_every_try = true;

	while (o.tries < most_tries) {
		o.tries++;
		o.fault = protocol->read_frame(0, as_read, reply_timeout);
		if (o.fault == frame_fault::none)
			break;
		no_card_every_try = no_card_every_try && (o.fault == frame_fault::no_card || o.fault == frame_fault::bad_sector);
		port_drain();
	}
	check_frame_zero(o, no_card_every_try);
	return o;
}

static bool showing_progress()
{
	return isatty(STDERR_FILENO);
}

static void show_progress(int done, double started)
{
	double elapsed = monotonic_seconds() - started;
	double left = elapsed / done * (card_frames - done);

	fprintf(stderr, "\rreading frame %i/%i (%i%%), %.0f s left\033[K", done, card_frames, done * 100 / card_frames,
		left);
	// Standard error goes out at line ends, and this line has none.
	fflush(stderr);
	progress_shown = true;
}

static void clear_progress()
{
	fputs("\r\033[K", stderr);
	progress_shown = false;
}

bool reader_directory_unchanged(frame_outcome &outcome)
{
	unsigned char again[frame_length];

	for (int frame = 0; frame < directory_frames; frame++) {
		outcome = read_reader_frame(frame, again);
		if (outcome.fault != frame_fault::none)
			return false;
		if (memcmp(again, as_read + frame * frame_length, frame_length) != 0)
			return false;
	}
	return true;
}

static int read_frames(double started)
{
	bool progress = showing_progress();
	int retried = read_frame_zero().tries > 1;

	for (int frame = 1; frame < card_frames; frame++) {
		if (frame % poll_every == 0)
			poll_card(false);
		frame_outcome o = read_reader_frame(frame, as_read + frame * frame_length);
		if (o.fault != frame_fault::none)
			refuse_frame(frame, o.fault);
		retried += o.tries > 1;
		if (progress && (frame + 1) % progress_every == 0)
			show_progress(frame + 1, started);
	}
	if (progress)
		clear_progress();
	return retried;
}

void read_reader_card(const char *path, unsigned char *card)
{
	port_path = path;
	settled = false;
	open_port(path);
	probe();
	double started = monotonic_seconds();
	poll_card(true);
	int retried = read_frames(started);
	frame_outcome o;
	if (!reader_directory_unchanged(o))
		refuse_changed();
	start_line();
	fprintf(stderr, "%i frames read in %.1f s, %i retried\n", card_frames, monotonic_seconds() - started, retried);
	memcpy(card, as_read, card_length);
	if (!keep_open)
		close_reader();
}

void close_reader()
{
	close_port();
}

const unsigned char *reader_card()
{
	return as_read;
}

bool reader_card_formatted()
{
	return formatted;
}

frame_outcome write_reader_frame(int frame, const unsigned char *data)
{
	unsigned char written[frame_length];
	unsigned char back[frame_length];
	frame_outcome o = {frame_fault::none, 0};

	memcpy(written, data, frame_length);
	while (o.tries < most_tries) {
		o.tries++;
		o.fault = protocol->write_frame(frame, written, reply_timeout);
		if (o.fault == frame_fault::none)
			o.fault = protocol->read_frame(frame, back, reply_timeout);
		if (o.fault == frame_fault::none && memcmp(back, written, frame_length) != 0)
			o.fault = frame_fault::read_back_differs;
		if (o.fault == frame_fault::none)
			return o;
		port_drain();
	}
	return o;
}

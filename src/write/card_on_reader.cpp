// Writing a card onto a reader. The saves' frames go first, then the
// directory, then the rest of block 0, so that a write cut short leaves
// new data behind an old directory that still holds. The directory is
// read again before the first write, since a card swapped after the read
// would otherwise take frames meant for another. Signals wait while a
// frame is in flight, so no frame is split; one that comes between
// frames ends the run with the line that says how to undo it.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/port.h"
#include "card/reader.h"
#include "write/card_on_reader.h"
#include "write/kept_card.h"

constexpr int block_frames = static_cast<int>(block_size / frame_length);

static int order[card_frames];
static int planned;

static const char *port_path;
static const char *kept;
// What the run ends with part-way, as a message's note and as the whole
// line a signal writes.
static char undo_note[2 * PATH_MAX + 2 * NAME_MAX + 128];
static char undo_line[sizeof undo_note + PATH_MAX + 16];
static size_t undo_line_length;
// Progress is drawn on standard error, a terminal; the line a signal
// writes takes its place.
static bool progress;
static const undo_step *outer_step;

static bool differs(const unsigned char *card, int frame)
{
	size_t at = static_cast<size_t>(frame) * frame_length;

	return memcmp(card + at, reader_card() + at, frame_length) != 0;
}

static void plan_range(const unsigned char *card, int first, int end)
{
	for (int frame = first; frame < end; frame++)
		if (differs(card, frame))
			order[planned++] = frame;
}

int plan_reader_frames(const unsigned char *card)
{
	planned = 0;
	plan_range(card, block_frames, card_frames);
	plan_range(card, 1, directory_frames);
	plan_range(card, 0, 1);
	plan_range(card, directory_frames, block_frames);
	return planned;
}

static void write_undo_line()
{
	if (write(STDERR_FILENO, undo_line, undo_line_length) < 0)
		return;
}

static void undo_writing()
{
	if (outer_step != nullptr)
		outer_step->undo();
	write_undo_line();
}

static const undo_step writing_step = {undo_writing, nullptr, nullptr};

// The note and the line for this many frames written.
static void set_undo(int written)
{
	char port[PATH_MAX + 1];
	char file[NAME_MAX + 1];

	show_path(stderr, port_path, port, sizeof port);
	if (kept != nullptr) {
		show_path(stderr, kept, file, sizeof file);
		snprintf(undo_note, sizeof undo_note,
			 "%i of %i frames written; the card as it was is %s (sorvik -c %s --fresh %s puts it back)",
			 written, planned, file, port, file);
	} else {
		snprintf(undo_note, sizeof undo_note, "%i of %i frames written; no copy of the card as it was was kept",
			 written, planned);
	}
	int n = snprintf(undo_line, sizeof undo_line, "%ssorvik: %s: %s\n", progress ? "\r\033[K" : "", port,
			 undo_note);
	undo_line_length = n > 0 ? static_cast<size_t>(n) : 0;
}

[[noreturn]] static void fail_part_way(const char *why)
{
	arm(outer_step);
	tell_note(port_path, why);
	fail_with_note(port_path, undo_note);
}

[[noreturn]] static void fail_frame(int frame, frame_fault fault)
{
	fail_part_way(frame_failure(frame, fault));
}

static void check_still_the_card()
{
	frame_outcome o;

	if (reader_directory_unchanged(o))
		return;
	if (o.fault != frame_fault::none)
		fail_with_note(port_path, "the directory could not be read again; nothing written");
	fail_with_note(port_path, "the card was changed since it was read; nothing written");
}

// Block 0 as the card now holds it must be the new card's: the saves'
// frames were each read back as they were written.
static void check_block_zero(const unsigned char *card)
{
	unsigned char frame[frame_length];

	for (int f = 0; f < block_frames; f++) {
		frame_outcome o = read_reader_frame(f, frame);
		if (o.fault != frame_fault::none)
			fail_frame(f, o.fault);
		if (memcmp(frame, card + f * frame_length, frame_length) != 0)
			fail_part_way("the card's directory reads back other than it was written");
	}
}

static void show_progress(int done)
{
	fprintf(stderr, "\rwriting frame %i/%i\033[K", done, planned);
	// Standard error goes out at line ends, and this line has none.
	fflush(stderr);
}

static int write_frames(const unsigned char *card)
{
	int retried = 0;

	for (int k = 0; k < planned; k++) {
		int frame = order[k];
		if (progress)
			show_progress(k + 1);
		defer_interrupts();
		frame_outcome o = write_reader_frame(frame, card + frame * frame_length);
		if (o.fault == frame_fault::none)
			set_undo(k + 1);
		deliver_interrupts();
		if (o.fault != frame_fault::none) {
			if (progress)
				fputs("\r\033[K", stderr);
			fail_frame(frame, o.fault);
		}
		retried += o.tries > 1;
	}
	if (progress)
		fputs("\r\033[K", stderr);
	return retried;
}

const char *write_card_on_reader(const char *port, const unsigned char *card, bool keep)
{
	port_path = port;
	kept = nullptr;
	progress = isatty(STDERR_FILENO);
	check_still_the_card();
	if (keep)
		kept = keep_card(reader_card(), card_length);
	set_undo(0);
	outer_step = armed_step();
	arm(&writing_step);
	double started = monotonic_seconds();
	int retried = write_frames(card);
	check_block_zero(card);
	arm(outer_step);
	write_held_lines();
	write_path(stderr, port);
	fprintf(stderr, ": %i frames written in %.1f s, %i retried\n", planned, monotonic_seconds() - started, retried);
	return kept;
}

// The card mode: the saves of many sources put into one card, which
// appears whole, with every chosen save on it, or not at all. What the
// run did is told once the card is in place.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "base/confine.h"
#include "base/fail.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/card_builder.h"
#include "card/card_file.h"
#include "card/contents.h"
#include "card/image.h"
#include "card/walk.h"
#include "entry/banner.h"
#include "entry/card_mode.h"
#include "entry/card_start.h"
#include "entry/options.h"
#include "entry/select.h"
#include "entry/view.h"

// What the run tells of a save, kept until the card is in place.
enum class outcome { placed, made_live, left_out, already_on, left_deleted };

struct told {
	const char *source;
	int32_t number;  // in its source
	save on_card;    // the blocks it takes on the new card
	outcome what;
	bool replaces;
	short_name name; // the save's own, or the one it replaces
	bool to_check;   // looked for where it was placed before the card is written
};

// More than any real run tells; a run past it is refused.
constexpr int most_told = 1024;

static told lines[most_told];
static int line_count;
static const char *card_name;
static bool replacing;

// Room for a path the run names: the card's folder and its name, each
// within the system's limits.
constexpr size_t shown_room = PATH_MAX + NAME_MAX + 2;

// A path or a save's name inside a message on standard error, shown as
// the message's own file is.
template <size_t room> static const char *on_stderr(const char *text, char (&shown)[room])
{
	show_path(stderr, text, shown, room);
	return shown;
}


static told &tell(const char *source, int32_t number, const save &on_card, outcome what)
{
	if (line_count == most_told)
		fail("more than %i saves to tell of in one run\n", most_told);
	told &t = lines[line_count++];
	t = {source, number, on_card, what, false, {}, what == outcome::placed || what == outcome::made_live};
	short_name_of(card_being_built().name_field(on_card.blocks[0]), t.name);
	return t;
}

// The base's own saves stay where they lie: those left out are freed,
// and with --deleted its whole deleted saves chosen are made live.
static void take_base(const char *source)
{
	save s;
	save_contents contents;
	icon picture;
	save found;
	short_name name;

	start_card_from_image();
	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		// The base is read whole already.
		contents_on_card(s, contents);
		save_view view = view_of(s, contents, picture);
		if (!s.deleted) {
			if (excluded(view)) {
				tell(source, s.number, s, outcome::left_out);
				free_on_card(s);
			} else {
				// Kept whatever -s says; counted when it names it.
				selected(view);
			}
			continue;
		}
		if (!selected(view))
			continue;
		if (!s.whole) {
			complain(not_whole, s.number);
			continue;
		}
		short_name_of(contents.name_field, name);
		if (find_named(name, found)) {
			tell(source, s.number, s, outcome::left_deleted);
			continue;
		}
		make_live_on_card(s);
		tell(source, s.number, s, outcome::made_live);
	}
}

// A save placed or made live earlier and freed again is no longer looked
// for.
static void forget_placed(const save &freed)
{
	for (int i = 0; i < line_count; i++)
		if (lines[i].to_check && lines[i].on_card.blocks[0] == freed.blocks[0])
			lines[i].to_check = false;
}

enum class clash { none, replaced, skipped };

// A save named as one on the card: the same bytes are already there;
// other bytes replace it only with --replace, and never a deleted save's.
static clash clear_name(const char *source, const save &s, const save_contents &contents,
			const short_name &name)
{
	save found;

	if (!find_named(name, found))
		return clash::none;
	if (holds_bytes(found, contents)) {
		tell(source, s.number, found, outcome::already_on);
		return clash::skipped;
	}
	if (s.deleted) {
		tell(source, s.number, found, outcome::left_deleted);
		return clash::skipped;
	}
	if (!replacing) {
		char card[shown_room];
		short_name named;
		fail("save %i: %s already holds a save named %s\n", s.number, on_stderr(card_name, card),
		     on_stderr(name, named));
	}
	forget_placed(found);
	free_on_card(found);
	return clash::replaced;
}

static void take_saves(const char *source)
{
	save s;
	save_contents contents;
	icon picture;
	short_name name;

	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		bool held = read_contents(s, contents);
		if (!selected(view_of(s, contents, picture)))
			continue;
		if (!s.whole) {
			complain(not_whole, s.number);
			continue;
		}
		if (!held)
			fail("Error. Source file ends inside save %i.\n", s.number);
		short_name_of(contents.name_field, name);
		clash c = clear_name(source, s, contents, name);
		if (c == clash::skipped)
			continue;
		int32_t free = free_blocks_on_card();
		if (free < s.block_count) {
			short_name named;
			fail("save %i (%s) needs %i blocks; the card has %i free\n", s.number, on_stderr(name, named),
			     s.block_count, free);
		}
		save placed;
		place_on_card(contents, image_description(s.blocks[0]), placed);
		tell(source, s.number, placed, outcome::placed).replaces = c == clash::replaced;
	}
}

// Every save placed or made live is found by the card's own walk where
// it was put, with its bytes; anything else is a fault of the tool.
static void check_card()
{
	for (int i = 0; i < line_count; i++)
		if (lines[i].to_check && !placed_as_expected(lines[i].on_card)) {
			char source[shown_room];
			speak_for_image(card_name);
			fail("save %i of %s is not on the new card as it was placed; nothing is written "
			     "(a fault of the tool)\n",
			     lines[i].number, on_stderr(lines[i].source, source));
		}
}

static void say_blocks(const save &s)
{
	for (int32_t i = 0; i < s.block_count; i++)
		say("%s%i", i == 0 ? " blocks " : ",", s.blocks[i]);
}

static void tell_line(const told &t)
{
	put_path(t.source);
	say(": save %i, %i blocks: ", t.number, t.on_card.block_count);
	switch (t.what) {
	case outcome::placed:
	case outcome::made_live:
		put_path(card_name);
		say_blocks(t.on_card);
		if (t.replaces) {
			say(", replaces ");
			put_path(t.name);
		}
		break;
	case outcome::left_out:
		say("left out of ");
		put_path(card_name);
		break;
	case outcome::already_on:
		say("already on ");
		put_path(card_name);
		break;
	case outcome::left_deleted:
		say("left deleted; ");
		put_path(card_name);
		say(" holds a save named ");
		put_path(t.name);
		break;
	}
	say("\n");
}

static void tell_card()
{
	walk w = start_walk(card_being_built());
	save s;
	int saves = 0;

	while (next_save(w, s))
		saves += s.deleted ? 0 : 1;
	for (int i = 0; i < line_count; i++)
		tell_line(lines[i]);
	put_path(card_name);
	say(": %i saves, %i blocks free\n", saves, free_blocks_on_card());
}

static void open_source(const char *path)
{
	int error = open_image(path);

	if (error != 0)
		fail_run(path, error);
	speak_for_image(path);
	check_card_start(path, "neither a memory-card image nor a save file\n");
	note_source(image_identity());
}

int build_card(const char *card, char **sources, int count, bool fresh, bool replace)
{
	const image_kind *kind = kind_of_name(card);

	if (kind == nullptr) {
		fputs("sorvik: ", stderr);
		write_path(stderr, card);
		fputs(": unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n", stderr);
		print_banner();
		show_usage();
		return 1;
	}
	if (kind->writable != nullptr && !kind->writable()) {
		tell(".vmp needs the tool built with Nettle (Debian: nettle-dev)");
		return 1;
	}
	card_name = card;
	replacing = replace;
	line_count = 0;
	look_at_card_file(card);
	confine_to_folder(card_folder());
	for (int i = 0; i < count; i++) {
		open_source(sources[i]);
		if (i == 0 && !fresh && image_is_card()) {
			take_base(sources[i]);
		} else {
			if (i == 0)
				start_fresh_card();
			take_saves(sources[i]);
		}
		close_image();
	}
	speak_for_image(nullptr);
	if (!selection_took_any())
		return 1;
	check_card();
	put_card_file(header_of_card(*kind), static_cast<size_t>(kind->card_offset), card_bytes(), card_length);
	close_card_file();
	tell_card();
	return 0;
}

// The card mode: the saves of many sources put into one card, which
// appears whole, with every chosen save on it, or not at all. An existing
// card is the base the run starts from; otherwise the first source, when
// it is a whole card and no -s is given, is converted; otherwise the card
// starts blank. What the run did is told once the card is in place.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "base/confine.h"
#include "base/fail.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/port.h"
#include "card/reader.h"
#include "card/walk.h"
#include "entry/card_mode.h"
#include "entry/card_start.h"
#include "entry/options.h"
#include "entry/select.h"
#include "entry/view.h"
#include "forms/contents.h"
#include "forms/image_read.h"
#include "write/card_builder.h"
#include "write/card_file.h"
#include "write/card_on_reader.h"
#include "write/kept_card.h"

// What the run tells of a save, kept until the card is in place.
enum class outcome { placed, made_live, marked_deleted, already_on, left_deleted };

struct told {
	const char *source;
	int32_t number;  // in its source; for the base's saves, on the card
	save on_card;    // the blocks it takes on the new card
	outcome what;
	bool replaces;
	int replaced;    // the line of a save placed in this run that it replaces, or -1
	bool dropped;    // replaced in turn: the card does not hold it
	short_name name; // the save's own, or the one it replaces
	bool to_check;   // looked for where it was placed before the card is written
	bool named_from_file; // a raw save whose name is not a console's
};

// More than any real run tells; a run past it is refused.
constexpr int most_told = 1024;

static told lines[most_told];
static int line_count;
// The base's live saves that stay as they are.
static save kept[card_blocks];
static int kept_count;
static const char *card_name;
static bool replacing;
// The base, when it is the existing card: a source that is the same file
// adds nothing.
static bool card_is_base;
static file_identity card_identity;
// A base cut short where its blocks are free: its length, and the first
// block it lacks (0 when it lacks none).
static const char *cut_source;
static size_t cut_length;
static int32_t first_missing;
// A card in a reader: the frames a dry run would write (-1 for none
// told), and the file the card as it was is kept as.
static int frames_planned;
static const char *kept_as;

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
	t = {source, number, on_card, what, false, -1, false, {}, what == outcome::placed || what == outcome::made_live,
	     image_named_from_file()};
	short_name_of(card_being_built().name_field(on_card.blocks[0]), t.name);
	return t;
}

// How much of the card the open image holds.
enum class extent { whole, free_missing, save_cut, block_cut };

struct card_extent {
	extent how;
	int32_t first_missing; // the first block the image lacks
	save cut;              // for save_cut, the first save it ends inside
};

static bool lacks(const save &s, int32_t first)
{
	for (int32_t i = 0; i < s.block_count; i++)
		if (s.blocks[i] >= first)
			return true;
	return false;
}

// A card shorter than its kind's size may lack only free blocks.
static card_extent extent_of_image()
{
	const card_directory &d = image_directory();
	size_t held = image_length() - static_cast<size_t>(image_kind_read()->card_offset);
	card_extent e = {extent::whole, 0, {}};

	if (held >= card_length)
		return e;
	// Block 0 holds no save: the directory, which is whole here, is what
	// the card needs of it.
	e.first_missing = held < static_cast<size_t>(block_size) ? 1 : static_cast<int32_t>(held / block_size);
	e.how = extent::free_missing;
	walk w = start_walk(d);
	while (next_save(w, e.cut))
		if (lacks(e.cut, e.first_missing)) {
			e.how = extent::save_cut;
			return e;
		}
	for (int32_t b = e.first_missing; b <= card_blocks; b++)
		if (d.state(b) != FREE) {
			e.how = extent::block_cut;
			e.first_missing = b;
			break;
		}
	return e;
}

[[noreturn]] static void refuse_cut(const char *image, const card_extent &e, const char *hint)
{
	char name[shown_room];
	short_name cut;

	speak_for_image(image);
	if (e.how == extent::block_cut)
		fail("ends inside block %i, which is not free; nothing written%s\n", e.first_missing, hint);
	short_name_of(image_directory().name_field(e.cut.blocks[0]), cut);
	fail("ends inside save %i (%s); nothing written%s\n", e.cut.number, on_stderr(cut, name), hint);
}

// The base's own saves stay where they lie: those left out are marked
// deleted, and with --deleted its whole deleted saves chosen are made
// live. Its lines name the card, whichever file it was read from.
static void take_base(const char *source, const card_extent &e)
{
	save s;
	save_contents contents;
	icon picture;
	save found;
	short_name name;

	if (e.how == extent::free_missing) {
		cut_source = source;
		cut_length = image_length();
		first_missing = e.first_missing;
	}
	start_card_from_image();
	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		// The base is read whole already.
		contents_on_card(s, contents);
		save_view view = view_of(s, contents, picture);
		if (!s.deleted) {
			if (excluded(view)) {
				mark_deleted_on_card(s);
				tell(card_name, s.number, s, outcome::marked_deleted);
			} else {
				// Kept whatever -s says; counted when it names it.
				selected(view);
				kept[kept_count++] = s;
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
			tell(card_name, s.number, s, outcome::left_deleted);
			continue;
		}
		make_live_on_card(s);
		tell(card_name, s.number, s, outcome::made_live);
	}
}

// The line of a save placed or made live in this run, if it is this one.
static int line_of(const save &on_card)
{
	for (int i = 0; i < line_count; i++)
		if (lines[i].to_check && !lines[i].dropped && lines[i].on_card.blocks[0] == on_card.blocks[0])
			return i;
	return -1;
}

static void forget_kept(const save &s)
{
	for (int i = 0; i < kept_count; i++)
		if (kept[i].blocks[0] == s.blocks[0])
			kept[i] = kept[--kept_count];
}

// A save that a later one replaces: one this run placed was never on the
// card and is taken off; any other is marked deleted, as -x does, so that
// it can still be brought back. Returns the line of one placed, or -1.
static int take_off(const save &found)
{
	int line = line_of(found);

	if (line >= 0)
		lines[line].dropped = true;
	if (line >= 0 && lines[line].what == outcome::placed) {
		free_on_card(found);
		return line;
	}
	forget_kept(found);
	mark_deleted_on_card(found);
	return -1;
}

enum class clash { none, replaced, skipped };

// A save named as one on the card: the same bytes are already there;
// other bytes replace it only with --replace, and never a deleted save's.
static clash clear_name(const char *source, const save &s, const save_contents &contents,
			const short_name &name, int &replaced)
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
	replaced = take_off(found);
	return clash::replaced;
}

[[noreturn]] static void refuse_cut_save(const save &s, const short_name &name)
{
	char named[shown_room];

	fail("ends inside save %i (%s); nothing written; leave it out with -x and a text only it holds\n", s.number,
	     on_stderr(name, named));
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
		short_name_of(contents.name_field, name);
		if (!s.deleted && !held)
			refuse_cut_save(s, name);
		if (!s.whole || !held) {
			complain(not_whole, s.number);
			continue;
		}
		int replaced = -1;
		clash c = clear_name(source, s, contents, name, replaced);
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
		told &t = tell(source, s.number, placed, outcome::placed);
		t.replaces = c == clash::replaced;
		t.replaced = replaced;
	}
}

// Every save placed or made live is found where it was put, by its links
// as a console reads it, with its bytes, and every save the base keeps is
// as it was; anything else is a fault of the tool.
static void check_card()
{
	static walked_card walked;
	char source[shown_room];

	walk_built_card(walked);
	for (int i = 0; i < line_count; i++)
		if (lines[i].to_check && !lines[i].dropped && !placed_as_expected(lines[i].on_card, walked)) {
			speak_for_image(card_name);
			fail("save %i of %s is not on the new card as it was placed; nothing is written "
			     "(a fault of the tool)\n",
			     lines[i].number, on_stderr(lines[i].source, source));
		}
	for (int i = 0; i < kept_count; i++)
		if (!kept_as_it_was(kept[i])) {
			speak_for_image(card_name);
			fail("save %i of %s is not on the new card as it was; nothing is written (a fault of the tool)\n",
			     kept[i].number, on_stderr(card_name, source));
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
		if (t.replaced >= 0) {
			say(" (from ");
			put_path(lines[t.replaced].source);
			say(" save %i)", lines[t.replaced].number);
		}
		break;
	case outcome::marked_deleted:
		say("marked deleted");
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
	say(t.named_from_file ? "; named from its file name\n" : "\n");
}

// The lines, then what became of the old card, then the card as it is.
static void tell_card(bool unchanged, bool replaced)
{
	walk w = start_walk(card_being_built());
	save s;
	int saves = 0;

	while (next_save(w, s))
		saves += s.deleted ? 0 : 1;
	if (cut_source != nullptr) {
		put_path(cut_source);
		say(": %zu bytes; blocks %i to %i were missing and are free\n", cut_length, first_missing, card_blocks);
	}
	for (int i = 0; i < line_count; i++)
		if (!lines[i].dropped)
			tell_line(lines[i]);
	if (frames_planned >= 0) {
		put_path(card_name);
		say(": would write %i frames\n", frames_planned);
	}
	put_path(card_name);
	if (unchanged) {
		say(": unchanged, %i saves, %i blocks free\n", saves, free_blocks_on_card());
		return;
	}
	if (kept_as != nullptr) {
		say(": the card as it was kept as ");
		put_path(kept_as);
		say("\n");
		put_path(card_name);
	}
	if (card_backup() != nullptr) {
		say(": the old card kept as ");
		put_path(card_backup());
		say("\n");
		put_path(card_name);
	}
	if (replaced) {
		say(": the old card replaced\n");
		put_path(card_name);
	}
	say(": %i saves, %i blocks free\n", saves, free_blocks_on_card());
}

static void open_source(const char *path)
{
	int error = open_image(path);

	if (error != 0)
		fail_run(path, error);
	speak_for_image(path);
	check_card_start(path, "neither a memory-card image nor a save file\n");
	if (!image_unchanged())
		fail("changed while it was read; nothing written\n");
}

static bool same_kind(const image_kind *a, const image_kind *b)
{
	bool a_dex = a == &dex_kind || a == &zeroed_dex_kind;
	bool b_dex = b == &dex_kind || b == &zeroed_dex_kind;

	return a == b || (a_dex && b_dex);
}

// The existing card, read whole before any source: it must be a card,
// and, when it is the base, whole and of the kind that -k or its name
// says, or of the other kind that its name may say (a .bin may be an
// MCX card). Returns the kind the new card is written as.
static const image_kind &read_existing_card(const image_kind &kind, const options &o)
{
	int error = open_image(card_name);

	if (error != 0)
		fail_run(card_name, error);
	// Its version is what a change is told by: one that cannot be told
	// cannot be edited safely.
	if (image_status() == nullptr)
		fail_run(card_name, EIO);
	speak_for_image(card_name);
	card_start start = read_card_start();
	if (start == card_start::not_an_image || start == card_start::refused || !image_is_card())
		fail("not a memory card; nothing written\n");
	if (!is_port(card_name))
		keep_old_card(image_bytes(), image_length(), *image_status());
	if (o.fresh)
		return kind;
	if (start == card_start::directory_cut)
		fail("ends inside the card's directory; nothing written\n");
	const image_kind *read = image_kind_read();
	bool other = o.kind == nullptr && read == other_kind_of_name(card_name);
	if (!same_kind(read, &kind) && !other)
		fail("holds a %s card, but %s says %s; nothing written\n", image_kind_name(),
		     o.kind != nullptr ? "--kind" : "its name", kind.name);
	if (source_note() != nullptr)
		tell_note(card_name, source_note());
	card_extent e = extent_of_image();
	if (e.how == extent::save_cut || e.how == extent::block_cut) {
		char hint[shown_room + 64], shown[shown_room];
		snprintf(hint, sizeof hint, "; sorvik -c NEW -s '' %s takes its whole saves", on_stderr(card_name, shown));
		refuse_cut(card_name, e, hint);
	}
	take_base(card_name, e);
	card_is_base = true;
	card_identity = *image_identity();
	return other ? *read : kind;
}

// The first source is converted when it is a card that holds every save
// block it has, and no -s asks for some saves only. A card without its
// mark (a card reader's image may lack it) is no card to another reader:
// its saves go onto a blank card, which has one.
static bool marked(const card_directory &d)
{
	return memcmp(d.frames, card_mark, card_mark_length) == 0;
}

static void take_first(const char *path)
{
	if (image_is_card() && !selection_given() && marked(image_directory())) {
		card_extent e = extent_of_image();
		if (e.how == extent::whole || e.how == extent::free_missing) {
			take_base(path, e);
			return;
		}
	}
	start_fresh_card();
	take_saves(path);
}

static bool is_the_card()
{
	return card_is_base && image_identity() != nullptr && same_file(*image_identity(), card_identity);
}

static void take_sources(const options &o)
{
	for (int i = 0; i < o.image_count; i++) {
		open_source(o.images[i]);
		if (!is_the_card()) {
			if (i == 0 && !card_is_base)
				take_first(o.images[i]);
			else
				take_saves(o.images[i]);
		}
		close_image();
	}
}

static void start_run(const char *card, bool replace)
{
	card_name = card;
	replacing = replace;
	line_count = 0;
	kept_count = 0;
	card_is_base = false;
	cut_source = nullptr;
	frames_planned = -1;
	kept_as = nullptr;
	read_whole_images();
}


// The card's report once it is in place: a report that cannot be written
// does not undo the card, but the run says so.
static int report(bool unchanged, bool replaced)
{
	tell_card(unchanged, replaced);
	int error = settle_stdout();
	if (error == 0)
		return 0;
	char card[shown_room];
	tell("%s is in place; its report could not be written: %s", on_stderr(card_name, card), strerror(error));
	return 1;
}

// A reader's card is raw, and is kept by a file of its own: -k and the
// backup rules are for card files.
static bool reader_options_fit(const options &o)
{
	if (o.kind != nullptr && o.kind != &raw_kind) {
		tell("-k does not go with a card reader, whose card is raw");
		return false;
	}
	// One port is open at a time, and the card's stays open for writing.
	for (int i = 0; i < o.image_count; i++)
		if (is_port(o.images[i])) {
			tell("a card reader as CARD takes no other reader among the images");
			return false;
		}
	if (o.backup_given && o.backup.kind != backup_kind::none) {
		tell("-b and -S keep a card file; a card reader takes only --backup=none");
		return false;
	}
	return true;
}

// The saves go onto the card in the reader, read whole as the base (or,
// with --fresh, only to be kept and compared), and only the frames that
// differ are written.
static int build_on_reader(const options &o)
{
	bool keep = !o.backup_given && !o.dry_run;

	if (!reader_options_fit(o))
		return 1;
	start_run(o.card, o.replace);
	if (o.image_count == 0 && o.fresh) {
		tell("no image given");
		tell_usage_error();
		return 1;
	}
	keep_reader_open(o.fresh);
	if (keep)
		confine_to_folder(open_kept_folder());
	else
		confine_to_reading();
	// A reader's failure ends the run from inside the read.
	if (o.fresh)
		open_image(card_name);
	else
		read_existing_card(raw_kind, o);
	close_image();
	take_sources(o);
	speak_for_image(nullptr);
	if (!selection_took_any())
		return 1;
	check_card();
	card_file_parts file = file_of_card(raw_kind);
	int frames = plan_reader_frames(file.card);
	if (frames == 0)
		return report(true, false);
	if (o.dry_run)
		frames_planned = frames;
	else
		kept_as = write_card_on_reader(card_name, file.card, keep);
	return report(false, false);
}

int build_card(const options &o)
{
	const image_kind *kind = o.kind != nullptr ? o.kind : kind_of_name(o.card);

	if (is_port(o.card))
		return build_on_reader(o);
	if (kind == nullptr) {
		fputs("sorvik: ", stderr);
		write_path(stderr, o.card);
		fputs(": unknown card kind; name it .mcr, .mcd, .gme, .vmp or .vgs\n", stderr);
		tell_usage_error();
		return 1;
	}
	if (kind->writable != nullptr && !kind->writable()) {
		tell("%s", kind->unwritable);
		return 1;
	}
	start_run(o.card, o.replace);
	look_at_card_file(o.card, o.dry_run);
	bool existing = card_exists();
	if (o.image_count == 0 && (!existing || o.fresh)) {
		tell("no image given");
		tell_usage_error();
		return 1;
	}
	if (o.dry_run)
		confine_to_reading();
	else
		confine_to_folder(card_folder());
	if (existing) {
		kind = &read_existing_card(*kind, o);
		close_image();
	}
	take_sources(o);
	speak_for_image(nullptr);
	if (!selection_took_any())
		return 1;
	check_card();
	card_file_parts file = file_of_card(*kind);
	if (same_as_old_card(file.header, file.header_length, file.card, file.card_length))
		return report(true, false);
	if (o.dry_run)
		name_card_backup(o.backup);
	else
		put_card_file(file.header, file.header_length, file.card, file.card_length, o.backup);
	close_card_file();
	return report(false, existing && o.fresh);
}

// The command line: sorvik [OPTION]... IMAGE...
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/fail.h"
#include "base/stdout.h"
#include "entry/backup_control.h"
#include "entry/options.h"
#include "entry/select.h"

// The leading colon tells a missing argument from an unknown option.
static const char short_options[] = ":ld:c:k:s:x:f:hVHpnbS:";
// The long options alone.
constexpr int deleted_option = 256;
// Values from 256 up lie above every character that getopt_long returns for a short option, so no
// case label clashes. tell_refused takes deleted_option as the lowest of them; a new long option
// needs a higher value.
constexpr int no_filename_option = 257;
constexpr int fresh_option = 258;
constexpr int replace_option = 259;
constexpr int json_option = 264;
constexpr int icons_option = 265;
constexpr int pictures_option = 266;
constexpr int picture_scale_option = 267;
constexpr int index_option = 268;
constexpr int reader_option = 269;
constexpr int reader_timeout_option = 270;
// A reply's margin: long enough for a slow adapter, short enough that a
// silent line is told of within a minute.
constexpr double shortest_timeout = 0.01;
constexpr double longest_timeout = 10;

// With a null flag getopt_long returns the last field, so a long option with a short twin lands in
// the twin's case. The row of nulls ends the table for getopt_long and for the loop in
// tell_refused.
static const struct option long_options[] = {
	{"list", no_argument, nullptr, 'l'},
	{"directory", required_argument, nullptr, 'd'},
	{"card", required_argument, nullptr, 'c'},
	{"kind", required_argument, nullptr, 'k'},
	{"fresh", no_argument, nullptr, fresh_option},
	{"replace", no_argument, nullptr, replace_option},
	{"backup", optional_argument, nullptr, 'b'},
	{"suffix", required_argument, nullptr, 'S'},
	{"select", required_argument, nullptr, 's'},
	{"exclude", required_argument, nullptr, 'x'},
	{"format", required_argument, nullptr, 'f'},
	{"deleted", no_argument, nullptr, deleted_option},
	{"with-filename", no_argument, nullptr, 'H'},
	{"no-filename", no_argument, nullptr, no_filename_option},
	{"per-image", no_argument, nullptr, 'p'},
	{"json", no_argument, nullptr, json_option},
	{"dry-run", no_argument, nullptr, 'n'},
	{"icons", required_argument, nullptr, icons_option},
	{"pictures", optional_argument, nullptr, pictures_option},
	{"picture-scale", required_argument, nullptr, picture_scale_option},
	{"index", no_argument, nullptr, index_option},
	{"reader", required_argument, nullptr, reader_option},
	{"reader-timeout", required_argument, nullptr, reader_timeout_option},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

// What an option's argument is, for the message when it is missing.
static const struct {
	// Matched against optopt, which is the same for both spellings of an option. One without a row
	// here, such as --icons, is said to need "an argument".
	int option;
	const char *what;
} arguments[] = {{'d', "a folder"}, {'c', "a card"},   {'k', "a kind"}, {'s', "a text"},
		 {'x', "a text"},   {'f', "a format"}, {'S', "a suffix"}, {picture_scale_option, "a scale"}};

// Starts from fresh options, so a run that ends in usage, help or version carries no folder, card
// or other setting read before it ended.
static options only(run_mode mode)
{
	options o = {};

	o.mode = mode;
	return o;
}

// What was given of the options that only some modes take, as typed for
// the message that refuses them in another.
struct given {
	// The long spellings return the same letters, so --backup is refused as -b and --suffix as -S.
	int backup_letter;     // the first of -b and -S, or 0
	const char *names;     // the last of -H, --with-filename and --no-filename
	// Flags of their own, because the value in o cannot tell a typed option from its default: -f
	// psx asks for the default format and must still be refused with -c.
	bool format;           // -f
	bool icons;            // --icons
	bool picture_scale;    // --picture-scale
};

// The listing, the folder and the card mode take many images, the
// dialogue one; an option that does nothing in the mode is refused.
static run_mode checked(const options &o, const given &g)
{
	// The card mode may edit an existing card with no image.
	if (o.image_count == 0 && o.mode != run_mode::card) {
		tell("no image given");
		return run_mode::usage;
	}
	// The dialogue has no option of its own: unpack is the mode that stays when none of -l, -d and
	// -c was given.
	if (o.mode == run_mode::unpack && o.image_count > 1) {
		tell("the dialogue takes one image; -l, -d and -c take one or more");
		return run_mode::usage;
	}
	if (o.per_image && o.mode != run_mode::folder) {
		tell("-p goes only with -d");
		return run_mode::usage;
	}
	// The -p check above has already returned for every other mode, so per_image can be true here
	// only in the folder mode, and the message then names the real conflict.
	if (o.index && (o.mode != run_mode::folder || o.per_image)) {
		tell(o.per_image ? "--index does not go with -p" : "--index goes only with -d");
		return run_mode::usage;
	}
	if (o.dry_run && o.mode != run_mode::card && o.mode != run_mode::folder) {
		tell("--dry-run goes only with -c or -d");
		return run_mode::usage;
	}
	if ((o.fresh || o.replace) && o.mode != run_mode::card) {
		tell("%s goes only with -c", o.fresh ? "--fresh" : "--replace");
		return run_mode::usage;
	}
	if (g.backup_letter != 0 && o.mode != run_mode::card) {
		tell("-%c goes only with -c", g.backup_letter);
		return run_mode::usage;
	}
	if (o.kind != nullptr && o.mode != run_mode::card) {
		tell("-k goes only with -c");
		return run_mode::usage;
	}
	// The image_names value alone would not do for this message: it does not say which spelling
	// was typed, and g.names does.
	if (g.names != nullptr && o.mode != run_mode::list) {
		tell("%s goes only with -l", g.names);
		return run_mode::usage;
	}
	if (o.pictures.format != picture_format::none && o.mode != run_mode::folder) {
		tell("--pictures goes only with -d");
		return run_mode::usage;
	}
	// Reached with a picture format only in the folder mode, since the check before it refuses
	// --pictures elsewhere. So -l --picture-scale=2 is told that it lacks --pictures, not that it
	// lacks -d.
	if (g.picture_scale && o.pictures.format == picture_format::none) {
		tell("--picture-scale goes only with --pictures");
		return run_mode::usage;
	}
	if ((g.format || g.icons) && o.mode == run_mode::card) {
		tell("%s does not go with -c", g.format ? "-f" : "--icons");
		return run_mode::usage;
	}
	return o.mode;
}

static const struct {
	const char *name;
	file_format format;
} formats[] = {{"psx", file_format::psx},
	       {"mcs", file_format::mcs},
	       {"raw", file_format::raw},
	       {"psv", file_format::psv}};

// The names of the formats as a list: "psx, mcs, raw".
constexpr size_t format_list_room = 64;

static const char *format_list()
{
	// Shared by all calls and built anew from empty in each. strcat checks no room: the four names
	// with their separators and the terminator take 19 bytes of the 64, so a longer table must
	// still fit format_list_room.
	static char list[format_list_room];

	list[0] = '\0';
	for (const auto &f : formats) {
		if (list[0] != '\0')
			strcat(list, ", ");
		strcat(list, f.name);
	}
	return list;
}

static bool read_format(const char *name, file_format &format)
{
	// Case is ignored, so PSX is psx. format is written only on a match; the caller may not read
	// it after false.
	for (const auto &f : formats)
		if (strcasecmp(name, f.name) == 0) {
			format = f.format;
			return true;
		}
	tell("unknown format '%s' (%s)", name, format_list());
	return false;
}

static bool read_kind(const char *word, const image_kind *&kind)
{
	const image_kind *named = kind_of_word(word);

	if (named == nullptr) {
		tell("unknown card kind '%s' (%s)", word, kind_words());
		return false;
	}
	// Kinds are compared by address, so -k may be repeated, even with another word, as long as
	// kind_of_word gives the same object. A null kind means that none was given yet.
	if (kind != nullptr && kind != named) {
		tell("-k given twice with another kind");
		return false;
	}
	kind = named;
	return true;
}

static const struct {
	const char *name;
	icon_rule rule;
} icon_rules[] = {{"auto", icon_rule::automatic}, {"never", icon_rule::never}, {"always", icon_rule::always}};

static bool read_icon_rule(const char *name, icon_rule &rule)
{
	// Nothing is kept of an earlier --icons, so the last one given counts, unlike -f and -k, which
	// refuse a differing repeat.
	for (const auto &r : icon_rules)
		if (strcasecmp(name, r.name) == 0) {
			rule = r.rule;
			return true;
		}
	tell("unknown value '%s' for --icons (auto, never, always)", name);
	return false;
}

static const struct {
	const char *name;
	picture_format format;
} picture_formats[] = {{"gif", picture_format::gif}, {"png", picture_format::png}};

// --pictures alone is a GIF, the form that shows every frame.
static bool read_picture_format(const char *name, picture_format &format)
{
	// The argument is optional and null when left out, which counts as known and leaves the GIF in
	// place. getopt_long takes an optional argument only after an equals sign: in "--pictures png"
	// the png is an image's path.
	picture_format named = picture_format::gif;
	bool known = name == nullptr;

	for (const auto &f : picture_formats)
		if (name != nullptr && strcasecmp(name, f.name) == 0) {
			named = f.format;
			known = true;
		}
	if (!known) {
		tell("unknown picture format '%s' (gif, png)", name);
		return false;
	}
	// none stands for not given yet. A bare --pictures counts as gif here, so --pictures followed
	// by --pictures=png is refused, while --pictures=gif after it passes.
	if (format != picture_format::none && format != named) {
		tell("--pictures given twice with another format");
		return false;
	}
	format = named;
	return true;
}

// A whole number of pixels a side, written plainly: no sign, no space.
static bool read_picture_scale(const char *text, int &scale)
{
	int value = 0;
	size_t i = 0;

	// Reading stops once value is past the largest scale, so no run of digits can overflow it.
	// With a largest scale of 16, "99999" gives 9, then 99, and stops there with digits left over.
	for (; text[i] >= '0' && text[i] <= '9' && value <= most_picture_scale; i++)
		value = value * 10 + (text[i] - '0');
	// i is 0 for an empty text and for one that starts with a sign or a space, such as "+4"; a
	// text with something after its digits, such as "4x", fails on the character where the loop
	// stopped.
	if (i == 0 || text[i] != '\0' || value < least_picture_scale || value > most_picture_scale) {
		tell("--picture-scale takes %i to %i, not '%s'", least_picture_scale, most_picture_scale, text);
		return false;
	}
	scale = value;
	return true;
}

static const struct {
	const char *name;
	reader_choice choice;
} reader_choices[] = {{"auto", reader_choice::automatic},
		      {"arduino", reader_choice::arduino},
		      {"dexdrive", reader_choice::dexdrive}};

static bool read_reader_choice(const char *name, reader_choice &choice)
{
	// As with --icons, a repeat is no error and the last choice stands.
	for (const auto &r : reader_choices)
		if (strcasecmp(name, r.name) == 0) {
			choice = r.choice;
			return true;
		}
	tell("unknown value '%s' for --reader (auto, arduino, dexdrive)", name);
	return false;
}

static bool read_timeout(const char *text, double &seconds)
{
	char *end;
	double value = strtod(text, &end);

	// end equals text when no number was found, and points at the rest when something follows it,
	// as in "2s". strtod also reads "nan", which would pass both range tests because each
	// comparison with it is false; isfinite stops it. Both limits are themselves allowed, and
	// "5e-1" is read as 0.5.
	if (end == text || *end != '\0' || !isfinite(value) || value < shortest_timeout || value > longest_timeout) {
		tell("--reader-timeout takes seconds from %g to %g, not '%s'", shortest_timeout, longest_timeout, text);
		return false;
	}
	seconds = value;
	return true;
}

// A folder or a card is named once: a second one would be the one meant,
// or not.
static bool set_once(const char *&value, const char *given, const char *option, const char *what)
{
	// The texts are compared, not the folders they lead to: "-d out -d out" passes, "-d out -d
	// out/" does not. value keeps pointing into argv, so argv's strings must last as long as the
	// options do.
	if (value != nullptr && strcmp(value, given) != 0) {
		tell("%s given twice with another %s", option, what);
		return false;
	}
	value = given;
	return true;
}

// One mode for the run: no two of -l, -d and -c go together. letter is the
// option that set the mode so far.
static bool set_mode(options &o, run_mode mode, int option, int &letter)
{
	// unpack doubles as no mode chosen yet, so letter is read only after an option has set it. For
	// "-l -d out" the message names -l and -d; the same mode given again passes.
	if (o.mode != run_mode::unpack && o.mode != mode) {
		tell("-%c and -%c do not go together", letter, option);
		return false;
	}
	o.mode = mode;
	letter = option;
	return true;
}

// The option as typed, a long one without its argument: "--directory".
constexpr size_t typed_room = 64;
// One buffer serves typed_long and typed_short, and each call overwrites it, so a message can hold
// the result of only one of them.
static char typed[typed_room];

static const char *typed_long(const char *word)
{
	// Cut at the equals sign: "--format=psx" gives "--format". A word without one is taken whole,
	// and a word too long for the buffer is shortened to leave room for the terminator.
	size_t length = strcspn(word, "=");

	if (length >= sizeof typed)
		length = sizeof typed - 1;
	memcpy(typed, word, length);
	typed[length] = '\0';
	return typed;
}

static const char *typed_short(int option)
{
	typed[0] = '-';
	typed[1] = static_cast<char>(option);
	typed[2] = '\0';
	return typed;
}

// An option whose argument is missing ends its word.
static void tell_missing(char **argv, int option)
{
	// getopt_long has moved past the word by now, so it lies just before optind. In a cluster such
	// as "-ld" the word is not the option itself, so a short option is rebuilt from its letter:
	// "-d needs a folder".
	const char *word = argv[optind - 1];
	const char *what = "an argument";

	for (const auto &a : arguments)
		if (a.option == option)
			what = a.what;
	tell("%s needs %s", strncmp(word, "--", 2) == 0 ? typed_long(word) : typed_short(option), what);
}

// getopt names no long option it refused: one that is unknown (option
// 0), one that abbreviates several (0 too), or one given an argument it
// does not take (its own value, which no unknown short option has).
static void tell_refused(char **argv, int option)
{
	// strchr would also find the colons that mark arguments, so ':' is ruled out by hand. For 0 it
	// finds the string's terminator and known comes out true, which is why the tests below look at
	// 0 apart from known.
	bool known = option >= deleted_option || (option != ':' && strchr(short_options, option) != nullptr);
	int matches = 0;

	// An unknown letter is told from optopt alone, before argv is looked at: inside a cluster
	// getopt_long may not have moved optind past the word yet.
	if (option != 0 && !known) {
		tell("unknown option '%s'", typed_short(option));
		return;
	}
	const char *name = typed_long(argv[optind - 1]);
	// What is left with a value is a long option that exists but was given an argument, as in
	// "--list=x", where option is 'l'.
	if (option != 0) {
		tell("%s takes no argument", name);
		return;
	}
	// Counts the long names that begin with what was typed, without its dashes: "--pic" fits
	// pictures and picture-scale, so it is ambiguous; "--zzz" fits none and is unknown.
	for (const struct option *l = long_options; l->name != nullptr; l++)
		matches += strncmp(l->name, name + 2, strlen(name + 2)) == 0;
	tell("%s option '%s'", matches > 1 ? "ambiguous" : "unknown", name);
}

options read_options(int argc, char **argv)
{
	// The loop refuses at once what one option, or two that clash directly, can show to be wrong.
	// What depends on the final mode waits until the loop is done, because options may come in any
	// order: "-p -d out" is as good as "-d out -p".
	options o = only(run_mode::unpack);
	int option;
	int mode_letter = 0;
	given g = {};
	// Without a value until read_format succeeds; a failure returns before it is read.
	file_format format;
	const char *control = nullptr; // -b's, read once the mode is known
	const char *suffix = nullptr;

	// -s, -x and --deleted go straight to the selection as they are read, not into o, so it has to
	// be started before the loop.
	start_selection();
	// Keeps getopt_long from printing its own messages; tell_missing and tell_refused word them
	// instead.
	opterr = 0;
	optind = 0; // a run of its own, whatever a run before it read
	while ((option = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
		switch (option) {
		case 'l':
			if (!set_mode(o, run_mode::list, option, mode_letter))
				return only(run_mode::usage);
			break;
		case 'd':
			// The mode is settled first, so "-l -d out" is told of the two modes and the folder is
			// never stored.
			if (!set_mode(o, run_mode::folder, option, mode_letter) || !set_once(o.folder, optarg, "-d", "folder"))
				return only(run_mode::usage);
			break;
		case 'c':
			if (!set_mode(o, run_mode::card, option, mode_letter) || !set_once(o.card, optarg, "-c", "card"))
				return only(run_mode::usage);
			break;
		case 'k':
			if (!read_kind(optarg, o.kind))
				return only(run_mode::usage);
			break;
		case fresh_option:
			o.fresh = true;
			break;
		case replace_option:
			o.replace = true;
			break;
		case 'b':
			// Only --backup=CONTROL brings an argument; -b and a bare --backup leave optarg null
			// and must not wipe out a control given earlier.
			if (optarg != nullptr)
				control = optarg;
			g.backup_letter = g.backup_letter != 0 ? g.backup_letter : option;
			break;
		case 'S':
			// The last suffix counts, while backup_letter keeps the first option of the two for
			// the message.
			suffix = optarg;
			g.backup_letter = g.backup_letter != 0 ? g.backup_letter : option;
			break;
		case 's':
			if (!select_text(optarg)) {
				tell("-s may be given at most %i times", most_texts);
				return only(run_mode::usage);
			}
			break;
		case 'x':
			if (!exclude_text(optarg)) {
				tell("-x may be given at most %i times", most_texts);
				return only(run_mode::usage);
			}
			break;
		case 'f':
			if (!read_format(optarg, format))
				return only(run_mode::usage);
			// o.format holds its default until the first -f, so it is compared only once g.format
			// says that an earlier -f set it. Without that test, a first "-f mcs" would clash with
			// the default psx.
			if (g.format && format != o.format) {
				tell("-f given twice with another format");
				return only(run_mode::usage);
			}
			o.format = format;
			g.format = true;
			break;
		case deleted_option:
			take_deleted();
			break;
		case 'H':
			o.names = image_names::always;
			// Both spellings return 'H', so the word just read decides which one a message names;
			// a shortened form such as --with is named as -H.
			g.names = strcmp(argv[optind - 1], "--with-filename") == 0 ? "--with-filename" : "-H";
			break;
		case no_filename_option:
			o.names = image_names::never;
			g.names = "--no-filename";
			break;
		case 'p':
			o.per_image = true;
			break;
		case 'n':
			o.dry_run = true;
			break;
		case json_option:
			o.json = true;
			break;
		case index_option:
			o.index = true;
			break;
		case icons_option:
			if (!read_icon_rule(optarg, o.icons))
				return only(run_mode::usage);
			g.icons = true;
			break;
		case pictures_option:
			if (!read_picture_format(optarg, o.pictures.format))
				return only(run_mode::usage);
			break;
		case picture_scale_option:
			if (!read_picture_scale(optarg, o.pictures.scale))
				return only(run_mode::usage);
			g.picture_scale = true;
			break;
		case reader_option:
			if (!read_reader_choice(optarg, o.reader))
				return only(run_mode::usage);
			break;
		case reader_timeout_option:
			if (!read_timeout(optarg, o.reader_timeout))
				return only(run_mode::usage);
			break;
		case 'h':
			// Returns at once, so nothing after it is read and no check across options is made:
			// "-p --help" shows the help, though -p alone would be refused.
			return only(run_mode::help);
		case 'V':
			return only(run_mode::version);
		// getopt_long returns ':' for a missing argument because short_options starts with a
		// colon; everything else that it refuses comes back as '?' and falls to the default.
		// optopt holds the option in both.
		case ':':
			tell_missing(argv, optopt);
			return only(run_mode::usage);
		default:
			tell_refused(argv, optopt);
			return only(run_mode::usage);
		}
	}
	// By default glibc's getopt_long moves the words that are no options to the end of argv, so
	// "a.mcr -l b.mcr" leaves both images here. images is that tail of argv itself, not a copy,
	// and image_count must be set before checked reads it.
	o.images = argv + optind;
	o.image_count = argc - optind;
	// A refusal changes only the mode and leaves the other fields as read, so a caller has to look
	// at mode before it uses them.
	o.mode = checked(o, g);
	o.backup_given = g.backup_letter != 0;
	// Read only for a card run that asked for a backup, so a bad control given without -c is
	// answered by the message about -c instead. control is null when only -S was given.
	if (o.mode == run_mode::card && g.backup_letter != 0 && !read_backup_rule(control, suffix, o.backup))
		return only(run_mode::usage);
	// The modes are named one by one so that a run already refused by checked, whose mode is now
	// usage, gets no second message.
	if (o.json && (o.mode == run_mode::unpack || o.mode == run_mode::folder || o.mode == run_mode::card)) {
		tell("--json goes with -l");
		return only(run_mode::usage);
	}
	return o;
}

void tell_usage_error()
{
	// Goes to stderr, apart from what a run prints on standard output. read_options does not call
	// it, so printing the hint after run_mode::usage is left to the caller.
	fputs("Try 'sorvik --help' for more information.\n", stderr);
}

void show_usage()
{
	// Written by hand: the formats, the scale limits and the defaults named here do not follow the
	// tables and constants above. A new option needs its row in long_options, its case in
	// read_options and its lines here.
	say("Usage: sorvik <sourcefile>\n"
	    "       sorvik [OPTION]... IMAGE...\n"
	    "       sorvik -c CARD [OPTION]... [IMAGE]...\n"
	    "  -l, --list           list the saves of each image, one line a save\n"
	    "  -H, --with-filename  with -l, the image's path first on every line\n"
	    "      --no-filename    with -l, never; by default only for many images\n"
	    "  -d, --directory=DIR  write every save of each image into DIR\n"
	    "  -p, --per-image      with -d, each image's saves into DIR/STEM, STEM\n"
	    "                       its file name without its last extension\n"
	    "      --index          with -d, a page of the folder's saves,\n"
	    "                       DIR/index.html, once they are in place\n"
	    "  -c, --card=CARD      put the saves of every image into the card CARD:\n"
	    "                       an existing CARD is edited in place; a new one\n"
	    "                       starts as the first image when that is a whole\n"
	    "                       card and no -s is given, else blank, and is of\n"
	    "                       the kind its extension names: .mcr .mcd .mc .srm\n"
	    "                       .ddf .ps .psm .bin .vm1 .vmc .mci (raw), .gme,\n"
	    "                       .vmp, .vgs .mem; an existing .bin is raw or MCX\n"
	    "  -k, --kind=KIND      with -c, a new CARD's kind whatever its name:\n"
	    "                       raw, gme, vmp, vgs or mcx (the Vita's encrypted\n"
	    "                       card)\n"
	    "      --fresh          start as if CARD did not exist; the result\n"
	    "                       replaces it\n"
	    "      --replace        a save replaces CARD's save of the same name,\n"
	    "                       which is marked deleted\n"
	    "  -n, --dry-run        with -c or -d: tell what would be done, do nothing\n"
	    "  -b, --backup[=CONTROL]\n"
	    "                       keep the CARD replaced under a backup name, by\n"
	    "                       CONTROL or $VERSION_CONTROL: simple (CARD~),\n"
	    "                       numbered (CARD.~N~), existing (numbered if CARD\n"
	    "                       has numbered backups; the default) or none\n"
	    "  -S, --suffix=SUFFIX  a simple backup's suffix instead of\n"
	    "                       $SIMPLE_BACKUP_SUFFIX or ~; implies -b\n"
	    "  -s, --select=TEXT    only the saves whose name, title or description\n"
	    "                       holds TEXT, ignoring case; may be given again\n"
	    "  -x, --exclude=TEXT   leave out the saves that -s TEXT would take; on\n"
	    "                       CARD, mark them deleted as a console deletes;\n"
	    "                       may be given again\n"
	    "      --deleted        the deleted saves too, after the live ones\n"
	    "      --json           with -l: one JSON object a line, for each image\n"
	    "                       and then for each save\n"
	    "      --icons=WHEN     draw each save's icon: auto (on a terminal that\n"
	    "                       shows colour), never or always\n"
	    "  -f, --format=FORMAT  psx (name field and blocks, the default), mcs\n"
	    "                       (directory frame and blocks), raw (blocks) or\n"
	    "                       psv (a PS3's signed export)\n"
	    "      --pictures[=FORM]\n"
	    "                       with -d, each save's icon beside its file: gif\n"
	    "                       (every frame, the default) or png (the first)\n"
	    "      --picture-scale=N\n"
	    "                       each icon pixel as N by N, 1 to 16 (default 4)\n"
	    "      --reader=KIND    a card reader's protocol: auto (the default),\n"
	    "                       arduino (and the console link) or dexdrive\n"
	    "      --reader-timeout=S  seconds a reader's reply may take past its\n"
	    "                       time on the line (0.5)\n"
	    "  -h, --help           show this help\n"
	    "  -V, --version        show the version\n"
	    "An IMAGE of - is standard input; an IMAGE or CARD that is a terminal\n"
	    "device is a card reader on a serial port.\n"
	    "Exit status: 0 when every save asked for was listed or written, 1 when\n"
	    "anything failed, the command line was wrong or -s took no save.\n");
}

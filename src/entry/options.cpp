// The command line: sorvik [OPTION]... IMAGE...
#include <getopt.h>
#include <string.h>

#include "base/stdout.h"
#include "entry/options.h"
#include "entry/select.h"

static const char short_options[] = "ld:c:s:x:f:hV";
// The long options alone.
constexpr int deleted_option = 256;
constexpr int fresh_option = 257;
constexpr int replace_option = 258;

static const struct option long_options[] = {
	{"list", no_argument, nullptr, 'l'},
	{"directory", required_argument, nullptr, 'd'},
	{"card", required_argument, nullptr, 'c'},
	{"fresh", no_argument, nullptr, fresh_option},
	{"replace", no_argument, nullptr, replace_option},
	{"select", required_argument, nullptr, 's'},
	{"exclude", required_argument, nullptr, 'x'},
	{"format", required_argument, nullptr, 'f'},
	{"deleted", no_argument, nullptr, deleted_option},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

static const options usage = {run_mode::usage, file_format::psx, nullptr, nullptr, false, false, nullptr, 0};

// The listing, the folder and the card mode take many images, the
// dialogue one; --fresh and --replace belong to the card mode.
static run_mode checked(const options &o)
{
	run_mode mode = o.mode;
	int image_count = o.image_count;

	if ((o.fresh || o.replace) && mode != run_mode::card)
		return run_mode::usage;
	if (mode == run_mode::unpack)
		return image_count == 1 ? mode : run_mode::usage;
	return image_count > 0 ? mode : run_mode::usage;
}

static const struct {
	const char *name;
	file_format format;
} formats[] = {{"psx", file_format::psx},
	       {"mcs", file_format::mcs},
	       {"raw", file_format::raw},
	       {"psv", file_format::psv}};

static bool read_format(const char *name, file_format &format)
{
	for (const auto &f : formats)
		if (strcmp(name, f.name) == 0) {
			format = f.format;
			return true;
		}
	return false;
}

// One mode for the run: -l, -d and -c do not go together.
static bool set_mode(options &o, run_mode mode)
{
	if (o.mode != run_mode::unpack && o.mode != mode)
		return false;
	o.mode = mode;
	return true;
}

options read_options(int argc, char **argv)
{
	options o = {run_mode::unpack, file_format::psx, nullptr, nullptr, false, false, nullptr, 0};
	int option;

	start_selection();
	opterr = 0;
	optind = 0; // a run of its own, whatever a run before it read
	while ((option = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
		switch (option) {
		case 'l':
			if (!set_mode(o, run_mode::list))
				return usage;
			break;
		case 'd':
			if (!set_mode(o, run_mode::folder))
				return usage;
			o.folder = optarg;
			break;
		case 'c':
			if (!set_mode(o, run_mode::card))
				return usage;
			o.card = optarg;
			break;
		case fresh_option:
			o.fresh = true;
			break;
		case replace_option:
			o.replace = true;
			break;
		case 's':
			if (!select_text(optarg))
				return usage;
			break;
		case 'x':
			if (!exclude_text(optarg))
				return usage;
			break;
		case 'f':
			if (!read_format(optarg, o.format))
				return usage;
			break;
		case deleted_option:
			take_deleted();
			break;
		case 'h':
			return {run_mode::help, file_format::psx, nullptr, nullptr, false, false, nullptr, 0};
		case 'V':
			return {run_mode::version, file_format::psx, nullptr, nullptr, false, false, nullptr, 0};
		default:
			return usage;
		}
	}
	o.images = argv + optind;
	o.image_count = argc - optind;
	o.mode = checked(o);
	return o;
}

void show_usage()
{
	say("Usage: sorvik <sourcefile>\n"
	    "       sorvik [OPTION]... IMAGE...\n"
	    "  -l, --list           list the saves of each image, one line a save\n"
	    "  -d, --directory=DIR  write every save of each image into DIR\n"
	    "  -c, --card=CARD      write the saves of every image into the card CARD,\n"
	    "                       its kind from its extension; the first image's\n"
	    "                       card, if it is one, is the new card's base\n"
	    "      --fresh          start CARD blank, whatever the first image\n"
	    "      --replace        a save replaces CARD's save of the same name\n"
	    "  -s, --select=TEXT    only the saves whose name, title or description\n"
	    "                       holds TEXT, ignoring case; may be given again\n"
	    "  -x, --exclude=TEXT   leave out the saves that -s TEXT would take;\n"
	    "                       may be given again\n"
	    "      --deleted        the deleted saves too, after the live ones\n"
	    "  -f, --format=FORMAT  psx (name field and blocks, the default), mcs\n"
	    "                       (directory frame and blocks), raw (blocks) or\n"
	    "                       psv (a PS3's signed export)\n"
	    "  -h, --help           show this help\n"
	    "  -V, --version        show the version\n");
}

// The command line: sorvik [OPTION]... IMAGE...
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/stdout.h"
#include "entry/options.h"
#include "entry/select.h"

static const char short_options[] = "ld:s:f:hV";
constexpr int deleted_option = 256; // a long option alone
constexpr int json_option = 264;    // and so is each of these
constexpr int icons_option = 265;

static const struct option long_options[] = {
	{"list", no_argument, nullptr, 'l'},
	{"directory", required_argument, nullptr, 'd'},
	{"select", required_argument, nullptr, 's'},
	{"format", required_argument, nullptr, 'f'},
	{"deleted", no_argument, nullptr, deleted_option},
	{"json", no_argument, nullptr, json_option},
	{"icons", required_argument, nullptr, icons_option},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

static const options usage = {run_mode::usage, file_format::psx, nullptr, nullptr, 0};

// The listing and the folder mode take many images, the dialogue one.
static run_mode checked(run_mode mode, int image_count)
{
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

static const struct {
	const char *name;
	icon_rule rule;
} icon_rules[] = {{"auto", icon_rule::automatic}, {"never", icon_rule::never}, {"always", icon_rule::always}};

static bool read_icon_rule(const char *name, icon_rule &rule)
{
	for (const auto &r : icon_rules)
		if (strcasecmp(name, r.name) == 0) {
			rule = r.rule;
			return true;
		}
	fprintf(stderr, "sorvik: unknown value '%s' for --icons (auto, never, always)\n", name);
	return false;
}

// One mode for the run: -l and -d do not go together.
static bool set_mode(options &o, run_mode mode)
{
	if (o.mode != run_mode::unpack && o.mode != mode)
		return false;
	o.mode = mode;
	return true;
}

options read_options(int argc, char **argv)
{
	options o = {run_mode::unpack, file_format::psx, nullptr, nullptr, 0};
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
		case 's':
			if (!select_text(optarg))
				return usage;
			break;
		case 'f':
			if (!read_format(optarg, o.format))
				return usage;
			break;
		case deleted_option:
			take_deleted();
			break;
		case json_option:
			o.json = true;
			break;
		case icons_option:
			if (!read_icon_rule(optarg, o.icons))
				return usage;
			break;
		case 'h':
			return {run_mode::help, file_format::psx, nullptr, nullptr, 0};
		case 'V':
			return {run_mode::version, file_format::psx, nullptr, nullptr, 0};
		default:
			return usage;
		}
	}
	o.images = argv + optind;
	o.image_count = argc - optind;
	o.mode = checked(o.mode, o.image_count);
	if (o.json && (o.mode == run_mode::unpack || o.mode == run_mode::folder)) {
		fprintf(stderr, "sorvik: --json goes with -l\n");
		return usage;
	}
	return o;
}

void show_usage()
{
	say("Usage: sorvik <sourcefile>\n"
	    "       sorvik [OPTION]... IMAGE...\n"
	    "  -l, --list           list the saves of each image, one line a save\n"
	    "  -d, --directory=DIR  write every save of each image into DIR\n"
	    "  -s, --select=TEXT    only the saves whose name, title or description\n"
	    "                       holds TEXT, ignoring case; may be given again\n"
	    "      --deleted        the deleted saves too, after the live ones\n"
	    "      --json           with -l: one JSON object a line, for each image\n"
	    "                       and then for each save\n"
	    "      --icons=WHEN     draw each save's icon: auto (on a terminal that\n"
	    "                       shows colour), never or always\n"
	    "  -f, --format=FORMAT  psx (name field and blocks, the default), mcs\n"
	    "                       (directory frame and blocks), raw (blocks) or\n"
	    "                       psv (a PS3's signed export)\n"
	    "  -h, --help           show this help\n"
	    "  -V, --version        show the version\n");
}

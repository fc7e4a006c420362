// The command line: sorvik [OPTION]... IMAGE...
#include <getopt.h>

#include "base/stdout.h"
#include "entry/options.h"

static const char short_options[] = "lhV";

static const struct option long_options[] = {
	{"list", no_argument, nullptr, 'l'},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

// Without an option that takes many images, the run takes exactly one.
static run_mode checked(run_mode mode, int image_count)
{
	if (mode == run_mode::list)
		return image_count > 0 ? mode : run_mode::usage;
	if (mode == run_mode::unpack)
		return image_count == 1 ? mode : run_mode::usage;
	return mode;
}

options read_options(int argc, char **argv)
{
	run_mode mode = run_mode::unpack;
	int option;

	opterr = 0;
	optind = 0; // a run of its own, whatever a run before it read
	while ((option = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
		if (option == 'l' && mode == run_mode::unpack)
			mode = run_mode::list;
		else if (option == 'h' || option == 'V')
			return {option == 'h' ? run_mode::help : run_mode::version, nullptr, 0};
		else if (option != 'l')
			return {run_mode::usage, nullptr, 0};
	}
	return {checked(mode, argc - optind), argv + optind, argc - optind};
}

void show_usage()
{
	say("Usage: sorvik <sourcefile>\n"
	    "       sorvik [OPTION]... IMAGE...\n"
	    "  -l, --list     list the saves of each image, one line a save\n"
	    "  -h, --help     show this help\n"
	    "  -V, --version  show the version\n");
}

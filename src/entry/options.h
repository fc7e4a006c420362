// The command line: the mode, its options and the images.
#ifndef SORVIK_OPTIONS_H
#define SORVIK_OPTIONS_H

#include "card/reader.h"
#include "console/show.h"
#include "entry/picture_files.h"
#include "forms/card_kind.h"
#include "forms/save_file.h"
#include "write/backup_name.h"

enum class run_mode { unpack, list, folder, card, help, version, usage };

// Whether a listing's lines begin with the image's path: for many images
// (as grep does), always (-H) or never.
enum class image_names { for_many, always, never };

struct options {
	run_mode mode;
	file_format format; // of the files written
	const char *folder; // for the folder mode
	const char *card;   // for the card mode
	const image_kind *kind; // -k's kind for a new card, or null
	bool fresh;         // the card starts blank, whatever the first source
	bool replace;       // a save replaces the card's save of its name
	bool dry_run;       // every line told, no file made
	backup_rule backup; // what keeps the card that the new one replaces
	bool backup_given;  // -b or -S, whatever its rule
	char **images;      // the rest of the command line
	int image_count;
	image_names names;  // in a listing
	bool per_image;     // the folder mode: a folder for each image
	bool index = false; // the folder mode: the folder's page
	bool json = false;  // the listing as JSON lines
	icon_rule icons = icon_rule::automatic;
	// The folder mode: each save's icon as a picture beside its file.
	picture_rule pictures = {picture_format::none, default_picture_scale};
	reader_choice reader = reader_choice::automatic;
	double reader_timeout = 0.5; // seconds past a reply's wire time
};

// Reads the command line, each -s into the selection; usage for an
// unknown option, a missing argument, options that do not go together or
// do nothing in the mode, or a wrong count of images, its reason said on
// standard error first.
options read_options(int argc, char **argv);

// The usage message, for --help and a run with no argument at all.
void show_usage();
// After a usage error's reason, on standard error, as GNU tools end it.
void tell_usage_error();

#endif

// The step that joins the console and the card for one save: the report,
// then the single-save file, which holds the save's name field followed
// by its blocks.
#include <stdio.h>

#include "base/fail.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/output.h"
#include "console/reply.h"
#include "console/show.h"
#include "entry/unpack.h"

constexpr size_t prompt_room = 64;

static void show_save(const save &s)
{
	int32_t first = s.blocks[0];

	show_report(s.number, s.block_count, image_description(first), description_length,
		    image_directory().name_field(first), name_length);
}

// Asks until the reply fits.
static const char *ask_file_name(int32_t number)
{
	char prompt[prompt_room];

	snprintf(prompt, sizeof prompt, "Enter filename for save %i, or CTRL+C to quit: ", number);
	for (;;) {
		reply r = read_reply(prompt);
		say("\n");
		if (r.fits)
			return r.line;
		say("File name too long.\n");
	}
}

// Asks until the reply opens as a file that the run may write.
static void open_reply(int32_t number)
{
	for (;;) {
		opening o = open_output(ask_file_name(number));
		if (o.result == opened::file)
			return;
		if (o.result == opened::the_image)
			say("Refusing to overwrite the source file.\n");
		else
			say("Refusing to overwrite the file of save %i.\n", o.save_number);
	}
}

void unpack_save(const save &s)
{
	save_contents contents;

	show_save(s);
	// Every block is read before the prompt.
	if (!read_contents(s, contents))
		fail("Error. Source file ends inside save %i.\n", s.number);
	open_reply(s.number);
	write_output(contents);
	close_output(s.number);
}

// The run: banner, argument, image, directory, every save, final message.
#include <setjmp.h>

#include "base/fail.h"
#include "base/interrupt.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/output.h"
#include "card/walk.h"
#include "console/reply.h"
#include "entry/banner.h"
#include "entry/run.h"
#include "entry/unpack.h"

static const char not_found[] = "Source file not found.\n";
static const char not_an_image[] = "Error. File is not a Dex Drive file.\n";

static jmp_buf failure_exit;

static void read_card()
{
	switch (read_card_start()) {
	case card_start::read:
		return;
	case card_start::not_an_image:
		fail(not_an_image);
	case card_start::directory_cut:
		fail("Error. Source file ends inside the card's directory.\n");
	}
}

static void run(int argc, char **argv)
{
	save s;

	print_banner();
	if (argc != 2)
		fail("Usage: sorvik <sourcefile>\n");
	if (!open_image(argv[1]))
		fail(not_found);
	read_card();
	walk w = start_walk(image_directory());
	while (next_save(w, s))
		unpack_save(s);
	close_image();
	say("All blocks extracted successfully.\n");
	flush_stdout();
}

// Whatever the run leaves open is closed, its handlers put back.
static void finish()
{
	drop_output();
	close_image();
	end_replies();
	release_interrupts();
}

int sorvik_main(int argc, char **argv)
{
	start_standard_streams();
	start_outputs();
	catch_interrupts();
	set_failure_exit(&failure_exit);
	if (setjmp(failure_exit) != 0) {
		finish();
		return 1;
	}
	run(argc, argv);
	finish();
	return 0;
}

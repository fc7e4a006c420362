// The run: the command line, then the interactive unpacking of one image
// (banner, image, every save, final message) or a listing.
#include <locale.h>
#include <setjmp.h>

#include "base/confine.h"
#include "base/fail.h"
#include "base/interrupt.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/output.h"
#include "card/walk.h"
#include "console/reply.h"
#include "console/show.h"
#include "console/text.h"
#include "entry/banner.h"
#include "entry/card_start.h"
#include "entry/folder_mode.h"
#include "entry/list.h"
#include "entry/options.h"
#include "entry/run.h"
#include "entry/select.h"
#include "entry/unpack.h"

static jmp_buf failure_exit;

static void open_or_fail(const char *path)
{
	int error = open_image(path);

	if (error == 0)
		return;
	tell_reason(path, error);
	fail("Source file not found.\n");
}

static void tell_deleted(int count)
{
	if (count == 1)
		say("The card also holds 1 deleted save; --deleted shows it.\n");
	else if (count > 1)
		say("The card also holds %i deleted saves; --deleted shows them.\n", count);
}

static int unpack(const char *path, file_format format)
{
	bool any = false;
	save s;

	print_banner();
	open_or_fail(path);
	check_card_start();
	walk w = start_walk(image_directory());
	while (next_save(w, s)) {
		unpack_save(s, format);
		any = any || !s.deleted || deleted_taken();
	}
	close_image();
	if (!any)
		say("The card holds no saves.\n");
	tell_deleted(deleted_passed_over());
	if (!selection_took_any())
		return 1;
	say("All blocks extracted successfully.\n");
	return 0;
}

// The folder mode confines itself once its folder is made and open.
static void confine_mode(run_mode mode)
{
	if (mode == run_mode::unpack)
		confine_to_dialogue();
	else if (mode != run_mode::folder)
		confine_to_reading();
}

static int run(const options &o)
{
	int status = 0;

	confine_mode(o.mode);
	switch (o.mode) {
	case run_mode::unpack:
		status = unpack(o.images[0], o.format);
		break;
	case run_mode::list:
		status = list_images(o.images, o.image_count);
		break;
	case run_mode::folder:
		status = unpack_into_folder(o.folder, o.images, o.image_count, o.format);
		break;
	case run_mode::help:
		show_usage();
		break;
	case run_mode::version:
		say("sorvik 0.9\n");
		break;
	case run_mode::usage:
		print_banner();
		show_usage();
		status = 1;
		break;
	}
	if ((o.mode == run_mode::list || o.mode == run_mode::folder) && !selection_took_any())
		status = 1;
	flush_stdout();
	return status;
}

// Whatever the run leaves open is closed, its handlers put back.
static void finish()
{
	drop_output();
	close_image();
	end_replies();
	end_texts();
	release_interrupts();
}

int sorvik_main(int argc, char **argv)
{
	int status;

	start_standard_streams();
	start_outputs();
	catch_interrupts();
	// Texts follow the locale's character set; nothing else does.
	setlocale(LC_CTYPE, "");
	start_show();
	set_failure_exit(&failure_exit);
	set_run_exit(&failure_exit);
	if (setjmp(failure_exit) != 0) {
		finish();
		return 1;
	}
	status = run(read_options(argc, argv));
	finish();
	return status;
}

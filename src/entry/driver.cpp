// The run: the command line, then the interactive unpacking of one image
// (banner, image, every save, final message) or a listing.
#include <locale.h>
#include <setjmp.h>
#include <string.h>

#include "base/confine.h"
#include "base/extension.h"
#include "base/fail.h"
#include "base/interrupt.h"
#include "base/shown_path.h"
#include "base/stdout.h"
#include "card/image.h"
#include "card/port.h"
#include "card/reader.h"
#include "card/walk.h"
#include "console/picture.h"
#include "console/reply.h"
#include "console/show.h"
#include "console/text.h"
#include "entry/banner.h"
#include "entry/card_mode.h"
#include "entry/card_start.h"
#include "entry/folder_mode.h"
#include "entry/list.h"
#include "entry/options.h"
#include "entry/run.h"
#include "entry/select.h"
#include "entry/unpack.h"
#include "forms/image_read.h"
#include "forms/sign.h"
#include "write/card_file.h"
#include "write/kept_card.h"
#include "write/output.h"

static jmp_buf failure_exit;

static void open_or_fail(const char *path)
{
	int error = open_image(path);

	if (error == 0)
		return;
	tell_image_reason(path, error);
	fail(error == image_too_large ? "Error reading input file\n" : "Source file not found.\n");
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
	check_card_start(path, "Error. File is not a Dex Drive file.\n");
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

// Before anything is read, so that a run that cannot sign writes nothing.
static bool can_write(const options &o)
{
	bool writes = o.mode == run_mode::unpack || o.mode == run_mode::folder;
	const char *pictures_refused = picture_refusal(o.pictures.format);

	if (pictures_refused != nullptr) {
		tell("%s", pictures_refused);
		return false;
	}
	if (!writes || o.format != file_format::psv || signing_available())
		return true;
	tell("-f psv needs the tool built with Nettle (Debian: nettle-dev)");
	return false;
}

// The dialogue and the plain listing draw icons.
static bool draws_icons(const options &o)
{
	return o.mode == run_mode::unpack || (o.mode == run_mode::list && !o.json);
}

static const file_format single_save_forms[] = {file_format::psx, file_format::mcs, file_format::psv};

// A name that ends as a card's or a single save's is a file's: looking
// at every image for a terminal would cost a call each in a run over a
// collection. Such a name that is a device after all is refused when it
// is opened.
static bool named_as_a_file(const char *path)
{
	const char *extension = last_extension(path);

	if (extension == nullptr)
		return false;
	if (kind_of_name(path) != nullptr)
		return true;
	for (file_format f : single_save_forms)
		if (same_extension(extension, extension_of(f)))
			return true;
	return false;
}

static bool note_reader(const char *path)
{
	if (strcmp(path, "-") == 0 || named_as_a_file(path))
		return true;
	int device = note_port(path);
	if (device == too_many_ports || (device >= 0 && !allow_device(device))) {
		tell("more card readers than one run takes");
		return false;
	}
	return true;
}

// Every image and card that is a terminal device is a card reader, known
// before the run is confined: once confined, the run cannot ask.
static bool note_readers(const options &o)
{
	if (o.mode == run_mode::card && !note_reader(o.card))
		return false;
	for (int i = 0; i < o.image_count; i++)
		if (!note_reader(o.images[i]))
			return false;
	choose_reader(o.reader, o.reader_timeout);
	return true;
}

// The folder mode and the card mode confine themselves once the folder
// they write in is made and open.
static void confine_mode(run_mode mode)
{
	if (mode == run_mode::unpack)
		confine_to_dialogue();
	else if (mode != run_mode::folder && mode != run_mode::card)
		confine_to_reading();
}

// bare: the command line holds no argument at all, which the original
// form of the tool answers with its banner and usage.
static int run(const options &o, bool bare)
{
	int status = 0;

	if (!can_write(o) || !note_readers(o))
		return 1;
	if (draws_icons(o))
		choose_icons(o.icons);
	confine_mode(o.mode);
	switch (o.mode) {
	case run_mode::unpack:
		status = unpack(o.images[0], o.format);
		break;
	case run_mode::list:
		status = o.json ? list_json(o.images, o.image_count) : list_images(o.images, o.image_count, o.names);
		break;
	case run_mode::folder:
		status = unpack_into_folder(o.folder, o.images, o.image_count,
					    {o.format, o.per_image, o.dry_run, o.pictures, o.index});
		break;
	case run_mode::card:
		status = build_card(o);
		break;
	case run_mode::help:
		show_usage();
		break;
	case run_mode::version:
		say("sorvik 0.9\n");
		break;
	case run_mode::usage:
		if (bare) {
			print_banner();
			show_usage();
		} else {
			tell_usage_error();
		}
		status = 1;
		break;
	}
	if ((o.mode == run_mode::list || o.mode == run_mode::folder) && !selection_took_any())
		status = 1;
	flush_stdout();
	return status;
}

// Whatever the run leaves open is closed. Its signal handlers stay until
// end_run: a process that ends with the run need not put them back.
static void finish()
{
	drop_output();
	close_card_file();
	close_reader();
	close_kept_folder();
	close_image();
	end_replies();
	end_texts();
}

void end_run()
{
	release_interrupts();
}

int sorvik_main(int argc, char **argv)
{
	int status;

	start_standard_streams();
	start_outputs();
	catch_interrupts();
	// Texts and shown paths follow the locale's character set; nothing
	// else does.
	setlocale(LC_CTYPE, "");
	start_shown_paths();
	start_show();
	set_failure_exit(&failure_exit);
	set_run_exit(&failure_exit);
	if (setjmp(failure_exit) != 0) {
		finish();
		return 1;
	}
	status = run(read_options(argc, argv), argc <= 1);
	finish();
	return status;
}

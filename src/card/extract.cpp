// One save out of the image: its report, then the single-save file, which
// holds the save's name field followed by its blocks.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "card/card.h"
#include "console/console.h"
#include "run/fail.h"

constexpr size_t reply_length = 80;
static char reply_line[reply_length + 1];

// Set while a regular output file is being written: a run that fails
// then removes it, so no part of a save is left looking like a whole one.
static bool output_unfinished;

static const char write_error[] = "Error writing output file.\n";

// Control bytes in a card's texts could drive the terminal.
static char shown_byte(char byte)
{
	return (byte > 0 && byte < ' ') || byte == 0x7f ? '?' : byte;
}

// Prints label and text up to its first zero byte, at most length bytes.
static void show_text(const char *label, const char *text, size_t length)
{
	char shown[description_length + 1];
	size_t i;

	for (i = 0; i < length && text[i] != '\0'; i++)
		shown[i] = shown_byte(text[i]);
	shown[i] = '\0';
	printf("%s%s\n\n", label, shown);
}

// Reads every block of the save into its place in save_data before the
// prompt, so a save that the image does not hold whole is never written.
void report_save()
{
	int32_t first = cursor.blocks[0];

	printf("Save %i contains %i blocks.\n\n", cursor.save_number,
	       cursor.block_count);
	read_description(first);
	if (description[0] != '\0')
		show_text("Save description: ", description, description_length);
	else
		printf("Save description: No description available\n\n");
	read_name_field(first);
	show_text("SONY save name: ", name_field, name_length);
	for (int32_t i = 0; i < cursor.block_count; i++)
		if (!read_block(cursor.blocks[i], save_data + block_size * i))
			fail("Error. Source file ends inside save %i.\n",
			     cursor.save_number);
	cursor.save_number++;
}

static bool names_image(const char *path)
{
	struct stat named, image;

	return stat(path, &named) == 0 &&
	       fstat(fileno(image_stream), &image) == 0 &&
	       named.st_dev == image.st_dev && named.st_ino == image.st_ino;
}

static bool is_regular(FILE *stream)
{
	struct stat status;

	return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// Asks until the reply is a name that fits and is not the image itself.
static void ask_file_name()
{
	bool fits;

	for (;;) {
		printf("Enter filename for save %i, or CTRL+C to quit: ",
		       cursor.save_number - 1);
		fflush(stdout);
		fits = read_reply(reply_line, sizeof reply_line);
		printf("\n");
		if (!fits)
			printf("File name too long.\n");
		else if (names_image(reply_line))
			printf("Refusing to overwrite the source file.\n");
		else
			return;
	}
}

void write_save()
{
	size_t size = static_cast<size_t>(block_size * cursor.block_count);

	ask_file_name();
	output_stream = fopen(reply_line, "w+b");
	if (output_stream == NULL)
		fail(write_error);
	output_unfinished = is_regular(output_stream);
	if (fwrite(name_field, 1, name_length, output_stream) != name_length)
		fail(write_error);
	if (fseek(output_stream, 0, SEEK_END) != 0) {
		failed_file = failed_output;
		seek_failure();
	}
	if (fwrite(save_data, 1, size, output_stream) != size)
		fail(write_error);
}

// Closing flushes the file, so a full disk shows here at the latest.
void close_output()
{
	FILE *stream = output_stream;

	output_stream = NULL;
	if (fclose(stream) != 0)
		fail(write_error);
	output_unfinished = false;
}

// The file itself goes, not a symbolic link that named it.
void discard_output()
{
	char target[PATH_MAX];

	if (output_stream != NULL) {
		fclose(output_stream);
		output_stream = NULL;
	}
	if (output_unfinished && realpath(reply_line, target) != NULL)
		remove(target);
	output_unfinished = false;
}

// One save out of the image: its report, then the single-save file, which
// holds the save's name field followed by its blocks.
#include <stdio.h>

#include "card/card.h"
#include "card/output.h"
#include "console/console.h"
#include "run/fail.h"
#include "run/stdout.h"

constexpr size_t reply_length = 80;
static char reply_line[reply_length + 1];

// Control bytes in a card's texts could drive the terminal: the C0 ones,
// DEL, and the C1 range, which some terminals take as 8-bit controls and
// which is the second byte of each C1 control's UTF-8 form. A code page
// 437 console shows 0x80 to 0x9F as letters, but the tool cannot know
// which terminal it has.
static char shown_byte(char byte)
{
	unsigned char c = static_cast<unsigned char>(byte);

	return (c > 0 && c < ' ') || (c >= 0x7f && c <= 0x9f) ? '?' : byte;
}

// Prints label and text up to its first zero byte, at most length bytes.
static void show_text(const char *label, const char *text, size_t length)
{
	char shown[description_length + 1];
	size_t i;

	for (i = 0; i < length && text[i] != '\0'; i++)
		shown[i] = shown_byte(text[i]);
	shown[i] = '\0';
	say("%s%s\n\n", label, shown);
}

// Reads every block of the save into its place in save_data before the
// prompt, so a save that the image does not hold whole is never written.
void report_save()
{
	int32_t first = cursor.blocks[0];

	say("Save %i contains %i blocks.\n\n", cursor.save_number,
	       cursor.block_count);
	read_description(first);
	if (description[0] != '\0')
		show_text("Save description: ", description, description_length);
	else
		say("Save description: No description available\n\n");
	read_name_field(first);
	show_text("SONY save name: ", name_field, name_length);
	for (int32_t i = 0; i < cursor.block_count; i++)
		if (!read_block(cursor.blocks[i], save_data + block_size * i))
			fail("Error. Source file ends inside save %i.\n",
			     cursor.save_number);
	cursor.save_number++;
}

// Asks until the reply fits.
static void ask_file_name()
{
	for (;;) {
		say("Enter filename for save %i, or CTRL+C to quit: ",
		       cursor.save_number - 1);
		flush_stdout();
		bool fits = read_reply(reply_line, sizeof reply_line);
		say("\n");
		if (fits)
			return;
		say("File name too long.\n");
	}
}

// Asks until the reply opens as a file that is not the image.
static void open_reply()
{
	for (;;) {
		ask_file_name();
		if (open_output(reply_line))
			return;
		say("Refusing to overwrite the source file.\n");
	}
}

void write_save()
{
	size_t size = static_cast<size_t>(block_size * cursor.block_count);

	open_reply();
	if (fwrite(name_field, 1, name_length, output_stream) != name_length)
		write_failure();
	if (fseek(output_stream, 0, SEEK_END) != 0) {
		failed_file = failed_output;
		seek_failure();
	}
	if (fwrite(save_data, 1, size, output_stream) != size)
		write_failure();
}

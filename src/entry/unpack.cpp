// The step that joins the console and the card for one save: the report,
// then the single-save file, which holds the save's name field followed
// by its blocks.
#include "base/decimal.h"
#include "base/fail.h"
#include "base/stdout.h"
#include "console/reply.h"
#include "console/show.h"
#include "console/text.h"
#include "entry/select.h"
#include "entry/unpack.h"
#include "entry/view.h"
#include "write/output.h"

constexpr size_t prompt_room = 64;

constexpr unsigned char delete_character = 0x7F;
constexpr unsigned char c1_lead = 0xC2; // U+0080 to U+009F in UTF-8
constexpr unsigned char c1_first = 0x80;
constexpr unsigned char c1_last = 0x9F;

// C0 and DEL, and C1 where the locale's character set is UTF-8: a Tab,
// or an arrow key's sequence, would go into the name unseen.
static bool holds_control(const char *line)
{
	const unsigned char *c = reinterpret_cast<const unsigned char *>(line);
	bool utf8 = utf8_texts();

	for (; *c != '\0'; c++)
		if (*c < ' ' || *c == delete_character || (utf8 && c[0] == c1_lead && c[1] >= c1_first && c[1] <= c1_last))
			return true;
	return false;
}

// Asks until the reply fits and holds no control character.
static const char *ask_file_name(int32_t number)
{
	char prompt[prompt_room];

	char *end = put_string(prompt, "Enter filename for save ");
	end = put_decimal(end, static_cast<unsigned>(number));
	put_string(end, ", or CTRL+C to quit: ");
	for (;;) {
		reply r = read_reply(prompt);
		put_text("\n");
		if (!r.fits)
			say("File name too long.\n");
		else if (holds_control(r.line))
			say("A file name cannot hold control characters.\n");
		else
			return r.line;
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

void unpack_save(const save &s, file_format format)
{
	save_contents contents;
	icon picture;

	// Every block is read before the prompt.
	bool whole = read_contents(s, contents);
	save_view view = view_of(s, contents, picture);
	if (!selected(view))
		return;
	show_report(view);
	if (!s.whole) {
		say(not_whole, s.number);
		return;
	}
	if (!whole)
		fail("Error. Source file ends inside save %i.\n", s.number);
	open_reply(s.number);
	write_output(file_of(contents, format));
	close_output(s.number);
}

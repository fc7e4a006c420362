// The report of a save, its card texts made safe for the terminal.
#include "base/stdout.h"
#include "console/show.h"

// The longest card text shown, a description.
constexpr size_t text_room = 256;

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

static void show_text(const char *label, const char *text, size_t length)
{
	char shown[text_room];
	size_t i;

	for (i = 0; i < length && i < text_room - 1 && text[i] != '\0'; i++)
		shown[i] = shown_byte(text[i]);
	shown[i] = '\0';
	say("%s%s\n\n", label, shown);
}

void show_report(int32_t number, int32_t blocks, const char *description,
		 size_t description_length, const char *name_field, size_t name_length)
{
	say("Save %i contains %i blocks.\n\n", number, blocks);
	if (description[0] != '\0')
		show_text("Save description: ", description, description_length);
	else
		say("Save description: No description available\n\n");
	show_text("SONY save name: ", name_field, name_length);
}

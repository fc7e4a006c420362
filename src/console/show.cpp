// The report of a save, its card texts made safe for the terminal.

#include "base/fail.h"
#include "base/stdout.h"
#include "console/show.h"
#include "console/text.h"

static bool icons;
static colour_depth depth;

void start_show()
{
	// Stores whether the character set is UTF-8, which show_texts and choose_icons read later.
	start_texts();
	icons = icons_shown();
	depth = icon_depth();
}

bool icons_in_use()
{
	return icons;
}

colour_depth icons_depth()
{
	return depth;
}

// Call it after start_show, which would overwrite the choice; automatic changes nothing.
void choose_icons(icon_rule rule)
{
	if (rule == icon_rule::never)
		icons = false;
	if (rule != icon_rule::always)
		return;
	// Overrides what icons_shown answered, while depth stays as start_show set it.
	icons = utf8_texts();
	if (!icons)
		tell("--icons=always draws no icons outside a UTF-8 locale");
}

static void show_field(const char *label, const char *text, const char *none)
{
	put_text(label);
	// A description or title the card does not hold arrives as an empty string too, so both cases
	// show none.
	put_text(text[0] != '\0' ? text : none);
	put_text("\n\n");
}


void show_report(const save_view &save)
{
	shown_texts shown;

	show_texts(save, shown);
	put_text("Save ");
	put_number(save.number);
	put_text(" contains ");
	put_number(save.blocks);
	put_text(save.deleted ? " blocks (deleted).\n\n" : " blocks.\n\n");
	// The blank line after the icon is printed only with it, so a save without one leaves no gap.
	if (icons && save.picture != nullptr) {
		for (int line = 0; line < icon_lines; line++) {
			show_icon_line(*save.picture, line, depth);
			put_text("\n");
		}
		put_text("\n");
	}
	show_field("Save description: ", shown.description, "No description available");
	show_field("Save title: ", shown.title, "No title available");
	show_field("SONY save name: ", shown.name, "");
}

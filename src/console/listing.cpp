// The listing: one line a save, or the icon's lines with the fields
// beside it.
#include "base/stdout.h"
#include "console/listing.h"
#include "console/show.h"
#include "console/text.h"

// The image's path as the line's first field, when one is given.
static void show_image(const char *image)
{
	if (image == nullptr)
		return;
	put_path(image);
	put_text("\t");
}

// Beside an icon, the fields take its first three lines; a save without
// an icon keeps the same columns.
static void show_beside_icon(const save_view &save, const shown_texts &shown, const char *image)
{
	for (int line = 0; line < icon_lines; line++) {
		if (save.picture != nullptr)
			show_icon_line(*save.picture, line, icons_depth());
		else
			show_no_icon_line();
		if (line == 0) {
			put_text("  ");
			show_image(image);
			say("%i\t%i\t%s", save.number, save.blocks, shown.name);
		} else if (line == 1 && shown.title[0] != '\0') {
			say("  %s", shown.title);
		} else if (line == 2 && shown.description[0] != '\0') {
			say("  %s", shown.description);
		} else if (line == 3 && save.mark != nullptr && save.mark[0] != '\0') {
			say("  %s", save.mark);
		}
		say("\n");
	}
}

void show_listed(const save_view &save, const char *image)
{
	shown_texts shown;

	show_texts(save, shown);
	if (icons_in_use()) {
		show_beside_icon(save, shown, image);
		return;
	}
	show_image(image);
	say("%i\t%i\t%s\t%s\t%s", save.number, save.blocks, shown.name, shown.title, shown.description);
	if (save.mark != nullptr)
		say("\t%s", save.mark);
	say("\n");
}

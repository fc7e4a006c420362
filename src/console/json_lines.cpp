// JSON lines through the JSON library, written to standard output as the
// library hands the text over. Texts reach the library in valid UTF-8,
// which is all it takes.
#include <jansson.h>
#include <limits.h>

#include "base/fail.h"
#include "base/stdout.h"
#include "console/json_lines.h"
#include "console/text.h"

// Any fixed seed: a listing's keys come from the tool, not from its input.
constexpr size_t hash_seed = 1;
constexpr size_t dump_flags = JSON_COMPACT | JSON_ENSURE_ASCII | JSON_PRESERVE_ORDER;

// A path the system takes is shorter than PATH_MAX bytes, each of which
// may take the 3 of U+FFFD.
static char mended_path[3 * PATH_MAX + 1];

void start_json_lines()
{
	json_object_seed(hash_seed);
}

// Each piece straight into standard output's buffer: a formatting call
// for each would cost more than the library's own work.
static int write_out(const char *text, size_t size, void *)
{
	put_bytes(text, size);
	return 0;
}

// The library's object, made from valid UTF-8, fails only for want of
// memory.
static void show_line(json_t *line)
{
	if (line == nullptr)
		fail("Error. Out of memory.\n");
	json_dump_callback(line, write_out, nullptr, dump_flags);
	json_decref(line);
	put_text("\n");
}

static const char *path_of(const char *path)
{
	mended_utf8(path, mended_path, sizeof mended_path);
	return mended_path;
}

void show_json_image(const listed_image &image)
{
	show_line(json_pack("{s:s, s:s, s:i, s:i, s:i}", "image", path_of(image.path), "kind", image.kind,
			    "saves", image.saves, "deleted", image.deleted, "free_blocks",
			    static_cast<int>(image.free_blocks)));
}

void show_json_save(const listed_save &save)
{
	shown_texts texts;
	char product_code[shown_room];

	texts_for_json(*save.view, texts);
	name_for_json(save.product_code, product_code);
	show_line(json_pack("{s:s, s:i, s:i, s:i, s:s, s:s, s:s, s:s, s:s, s:i}", "image", path_of(save.image),
			    "save", static_cast<int>(save.view->number), "blocks", static_cast<int>(save.view->blocks),
			    "first_block", static_cast<int>(save.first_block), "name", texts.name, "product_code",
			    product_code, "title", texts.title, "description", texts.description, "state", save.state,
			    "icon_frames", save.icon_frames));
}

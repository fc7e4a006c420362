// The page, kept as entries in mapped room while the run goes on, and put
// together once its files are in place: each image a section of its own,
// its saves a table, one row a save. Texts are shown as the terminal
// shows them in UTF-8, then escaped; a link names its file with every
// byte beyond the unreserved ones percent-encoded, so that no name can
// read as a scheme, a query or a fragment.
#include <limits.h>
#include <string.h>

#include "base/characters.h"
#include "base/decimal.h"
#include "base/mapped_room.h"
#include "card/first_block.h"
#include "card/layout.h"
#include "console/page.h"
#include "console/text.h"

struct entry {
	bool header;
	listed_image image;
	int32_t number, blocks;
	bool titled;
	unsigned char title[title_length];
	char name_field[name_length];
	char file[NAME_MAX + 1];
	const char *extension;
	page_picture picture;
};

static mapped_room room;
static size_t entry_count;

// The page goes out in pieces of this room.
static char piece[16384];
static size_t piece_length;
static page_writer writer;

static const char head[] =
	"<!DOCTYPE html>\n"
	"<html lang=\"en\">\n"
	"<head>\n"
	"<meta charset=\"utf-8\">\n";
static const char style[] =
	"\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
	"<style>\n"
	"body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fff}\n"
	"h2{font-size:1.1em;margin:1.5em 0 .5em}\n"
	"table{border-collapse:collapse}\n"
	"th,td{padding:.25em .75em;text-align:left;vertical-align:middle;border-bottom:1px solid #ddd}\n"
	".icon{display:block;width:64px;height:64px;image-rendering:pixelated}\n"
	".blank{background:#eee}\n"
	"</style>\n";
static const char columns[] =
	"<table>\n<thead><tr><th>Picture</th><th>Title</th><th>Name</th><th>Region</th>"
	"<th>Product code</th><th>Blocks</th><th>File</th></tr></thead>\n<tbody>\n";
static const char foot[] = "</body>\n</html>\n";

static entry *entries()
{
	return reinterpret_cast<entry *>(room.bytes);
}

static entry *new_entry()
{
	if (!make_room(room, (entry_count + 1) * sizeof(entry)))
		return nullptr;
	entry *e = &entries()[entry_count++];
	*e = {};
	return e;
}

bool add_page_image(const listed_image &image)
{
	entry *e = new_entry();

	if (e == nullptr)
		return false;
	e->header = true;
	e->image = image;
	return true;
}

bool add_page_save(const save_view &view, const page_file &file)
{
	entry *e = new_entry();

	if (e == nullptr)
		return false;
	e->number = view.number;
	e->blocks = view.blocks;
	e->titled = view.title.bytes != nullptr;
	if (e->titled)
		memcpy(e->title, view.title.bytes, title_length);
	memcpy(e->name_field, view.name.bytes, name_length);
	strncpy(e->file, file.name, sizeof e->file - 1);
	e->extension = file.extension;
	e->picture = file.picture;
	return true;
}

size_t page_entries()
{
	return entry_count;
}

page_file page_entry_file(size_t i)
{
	const entry &e = entries()[i];

	return {e.header ? nullptr : e.file, e.extension, e.picture};
}

void forget_page()
{
	drop_room(room);
	entry_count = 0;
}

static void flush_piece()
{
	if (piece_length > 0)
		writer(piece, piece_length);
	piece_length = 0;
}

static void put_raw(const char *bytes, size_t count)
{
	if (piece_length + count > sizeof piece)
		flush_piece();
	if (count > sizeof piece) {
		writer(bytes, count);
		return;
	}
	memcpy(piece + piece_length, bytes, count);
	piece_length += count;
}

static void put(const char *text)
{
	put_raw(text, strlen(text));
}

static void put_count(int32_t number)
{
	char digits[decimal_room];

	put_raw(digits, static_cast<size_t>(put_decimal(digits, static_cast<unsigned>(number)) - digits));
}

// The five characters that markup gives a meaning, in text and in an
// attribute's value alike.
static const char *escape_of(char c)
{
	switch (c) {
	case '&': return "&amp;";
	case '<': return "&lt;";
	case '>': return "&gt;";
	case '"': return "&quot;";
	case '\'': return "&#39;";
	default: return nullptr;
	}
}

// Text already shown as the terminal shows it, in UTF-8.
static void put_escaped(const char *text)
{
	for (; *text != '\0'; text++) {
		const char *escape = escape_of(*text);
		if (escape != nullptr)
			put(escape);
		else
			put_raw(text, 1);
	}
}

// U+FDD0 to U+FDEF and the last two of every plane, which a page must
// not hold.
static bool is_noncharacter(char32_t c)
{
	return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// A path as a terminal in UTF-8 shows it: '?' for a byte that is not
// UTF-8, a control or a format character, and for a noncharacter.
static void put_path(const char *path)
{
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(path);
	size_t length = strlen(path), used;
	char one[2] = {};

	for (size_t at = 0; at < length; at += used) {
		char32_t c = decode_utf8(bytes, length, at, &used);
		if (c == not_decoded || is_control(c) || is_format(c) || is_noncharacter(c)) {
			put("?");
			continue;
		}
		if (used > 1) {
			put_raw(path + at, used);
			continue;
		}
		one[0] = path[at];
		put_escaped(one);
	}
}

static bool unreserved(unsigned char b)
{
	return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
	       b == '_' || b == '~';
}

// A file of the folder as a relative URL.
static void put_url(const char *name)
{
	static const char hex[] = "0123456789ABCDEF";

	for (const unsigned char *b = reinterpret_cast<const unsigned char *>(name); *b != '\0'; b++) {
		char encoded[] = {'%', hex[*b >> 4], hex[*b & 0xF]};
		if (unreserved(*b))
			put_raw(reinterpret_cast<const char *>(b), 1);
		else
			put_raw(encoded, sizeof encoded);
	}
}

// From the name's second character, as the console names its saves.
static const char *region_of(const char *name_field)
{
	switch (name_field[1]) {
	case 'A': return "America";
	case 'E': return "Europe";
	case 'I': return "Japan";
	default: return "unknown";
	}
}

static void put_cell(const char *text)
{
	put("<td>");
	put_escaped(text);
	put("</td>");
}

static void put_picture(const char *picture)
{
	if (picture == nullptr) {
		put("<td><span class=\"icon blank\"></span></td>");
		return;
	}
	put("<td><img class=\"icon\" src=\"");
	put_url(picture);
	put("\" alt=\"\" width=\"64\" height=\"64\"></td>");
}

static void put_save(const entry &e, picture_finder picture_of)
{
	card_text name = {reinterpret_cast<const unsigned char *>(e.name_field), name_length};
	card_text code = {name.bytes, product_code_length};
	save_view view = {e.number, e.blocks, {nullptr, 0}, {e.titled ? e.title : nullptr, title_length},
			  name, nullptr, false, nullptr};
	shown_texts texts;
	char shown_code[shown_room];

	texts_in_utf8(view, texts);
	name_in_utf8(code, shown_code);
	put("<tr>");
	put_picture(picture_of({e.file, e.extension, e.picture}));
	put_cell(texts.title);
	put_cell(texts.name);
	put_cell(region_of(e.name_field));
	put_cell(shown_code);
	put("<td>");
	put_count(e.blocks);
	put("</td><td><a href=\"");
	put_url(e.file);
	put("\">");
	put_path(e.file);
	put("</a></td></tr>\n");
}

// "PATH: KIND, N saves, N blocks free"
static void put_header(const listed_image &image)
{
	put("<section>\n<h2>");
	if (image.path == nullptr) {
		put("Other save files in the folder");
	} else {
		put_path(image.path);
		put(": ");
		put_escaped(image.kind);
		put(", ");
		put_count(image.saves);
		put(image.saves == 1 ? " save, " : " saves, ");
		put_count(image.free_blocks);
		put(image.free_blocks == 1 ? " block free" : " blocks free");
	}
	put("</h2>\n");
}

// A section's saves in a table, or a line that says it has none.
static void end_section(bool any)
{
	put(any ? "</tbody>\n</table>\n</section>\n" : "<p>No saves.</p>\n</section>\n");
}

void put_page(const char *folder, picture_finder picture_of, page_writer write)
{
	bool open = false, any = false;

	writer = write;
	piece_length = 0;
	put(head);
	put(page_mark);
	put(style);
	put("<title>Saves in ");
	put_path(folder);
	put("</title>\n</head>\n<body>\n<h1>Saves in ");
	put_path(folder);
	put("</h1>\n");
	for (size_t i = 0; i < entry_count; i++) {
		const entry &e = entries()[i];
		if (e.header) {
			if (open)
				end_section(any);
			put_header(e.image);
			open = true;
			any = false;
			continue;
		}
		if (!any)
			put(columns);
		any = true;
		put_save(e, picture_of);
	}
	if (open)
		end_section(any);
	put(foot);
	flush_piece();
}

// Fuzz target: each input is an image, run through the tool's own code
// with a stand-in console, and what each run gives is checked against
// what is worked out here from the image layout alone. The first bytes
// tell where the card lies; save k is the one that the k-th FIRST block
// of the card's directory begins.
//
// - The interactive run, whose replies name files in a scratch directory:
//   save k is written only when the image holds each of its blocks, its
//   file holds the image's own bytes, and the run ends with status 0 only
//   when every save was written.
// - The reports of that run, in a UTF-8 locale, and the listing (-l) in
//   that locale and in the C locale: whatever a card's texts hold, no
//   control character, and in UTF-8 nothing but valid UTF-8 and no format
//   character, reaches the output, and each save's fields are where they
//   belong.
// - The folder run (-d): every save's file lies in the folder, under the
//   name that the naming rule gives, and holds the save's bytes.
// - The card mode (-c), for an image the tool reads as a card: the input
//   alone makes a new card, converted byte for byte (zeros past a cut
//   end) when it holds every save block it has, and with -s '' a blank
//   card with every live save placed, linked as a console writes it,
//   with its bytes, and nothing else; a live save cut short, or two of
//   one name with other bytes, refuses the run, which writes nothing.
//   The input's card, raw, as the base: -x of its first live save, by a
//   text that only that save holds, changes its frames' states and
//   checksums alone, and --deleted then brings it back, linked again,
//   when the walk finds it whole. Each of these runs' lines, and its
//   refusal on standard error, is the one planned; the same command on
//   what a run left leaves the file as it is, bytes and version.
// - Called directly: each save's icon as the tool draws it, every cell in
//   its pixels' colours from the save's palette; and the naming rule on
//   every name field the input holds.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/characters.h"
#include "base/confine.h"
#include "forms/save_name.h"
#include "console/icon.h"
#include "console/reply.h"
#include "entry/run.h"
#include "card_layout.h"
#include "save_rule.h"

// Each run's converters, counted where the tool opens and closes them
// (the target is linked with --wrap for both): a run closes every one it
// opens, so that the next run starts afresh.
static int open_converters;

extern "C" iconv_t __real_iconv_open(const char *to, const char *from);
extern "C" int __real_iconv_close(iconv_t converter);

extern "C" iconv_t __wrap_iconv_open(const char *to, const char *from)
{
	iconv_t converter = __real_iconv_open(to, from);

	if (converter != reinterpret_cast<iconv_t>(-1))
		open_converters++;
	return converter;
}

extern "C" int __wrap_iconv_close(iconv_t converter)
{
	open_converters--;
	return __real_iconv_close(converter);
}

namespace {

constexpr int card_blocks = card_layout::blocks;
using card_layout::block_size;
using card_layout::card_mark;
using card_layout::directory_length;
using card_layout::frame_length;
using card_layout::frame_link;
using card_layout::frame_name;
using card_layout::frame_size;
using card_layout::mark_length;
using card_layout::name_length;

constexpr size_t largest_file = name_length + card_blocks * block_size;
// A description is shown to its first zero byte, from at most this many.
constexpr size_t description_length = card_layout::description_stride - 1;

// The kinds of image, told apart by their first bytes in this order, and
// where each holds the card. Every kind but the signed card reader's
// image needs the card's mark (a raw card's magic is the mark itself);
// only the card reader's kinds hold descriptions.
struct image_kind {
	const char *name;
	const char *magic;
	size_t magic_length;
	size_t card;
	bool marked;
	bool descriptions;
};

constexpr char zeroed_signature[card_layout::signature_length] = {};
constexpr size_t dex_card = card_layout::dex_card;

constexpr image_kind kinds[] = {
	{"signed", card_layout::signature, card_layout::signature_length, dex_card, false, true},
	{"zeroed header", zeroed_signature, card_layout::signature_length, dex_card, true, true},
	{"raw", card_mark, mark_length, 0, true, false},
	{"64-byte header", card_layout::vgs_magic, card_layout::magic_length, card_layout::vgs_header, true, false},
	{"128-byte header", card_layout::vmp_magic, card_layout::magic_length, card_layout::vmp_header, true, false},
	{"256-byte PSV header", card_layout::psv_card_magic, card_layout::psv_card_magic_length, card_layout::psv_card_header,
	 true, false},
};
constexpr size_t kind_count = sizeof kinds / sizeof kinds[0];
// The Vita's encrypted card is told by its length and its decryption,
// not by its first bytes; the model leaves every input of its length out.
constexpr size_t mcx_file_length = 0x200A0;

// The kind whose magic the image begins with, or nullptr.
const image_kind *kind_of(const uint8_t *data, size_t size)
{
	for (const image_kind &k : kinds)
		if (size >= k.magic_length && memcmp(data, k.magic, k.magic_length) == 0)
			return &k;
	return nullptr;
}

bool marked(const uint8_t *data, size_t size, size_t card)
{
	return size >= card + mark_length &&
	       memcmp(data + card, card_mark, mark_length) == 0;
}

void put_little_endian(uint8_t *field, uint32_t value, size_t length)
{
	for (size_t i = 0; i < length; i++)
		field[i] = static_cast<uint8_t>(value >> (8 * i));
}

char scratch[] = "/tmp/sorvik-fuzz-XXXXXX";
constexpr size_t path_room = sizeof scratch + 64;
char image_path[path_room];
char folder_path[path_room];
// The card mode's cards: made from the input, with -s, and the base.
char new_card_path[path_room];
char packed_path[path_room];
char base_path[path_room];

// The harness reports here; the tool's standard output is captured and
// its standard error silenced, or caught for the card mode's runs.
int report_fd = STDERR_FILENO;

int prompts;

[[noreturn]] __attribute__((format(printf, 1, 2))) void
violation(const char *format, ...)
{
	va_list args;

	dprintf(report_fd, "sorvik_fuzz: ");
	va_start(args, format);
	vdprintf(report_fd, format, args);
	va_end(args);
	dprintf(report_fd, "\n");
	abort();
}

// Bytes of the output for a message, escaped and cut short; two at once.
const char *quoted(const char *bytes, size_t length)
{
	constexpr size_t shown = 120;
	static char buffers[2][4 * shown + 4];
	static int turn;
	char *out = buffers[turn ^= 1];
	size_t at = 0;

	for (size_t i = 0; i < length && i < shown; i++) {
		unsigned char b = static_cast<unsigned char>(bytes[i]);
		if (b >= ' ' && b < 0x7F && b != '\\')
			out[at++] = static_cast<char>(b);
		else
			at += static_cast<size_t>(snprintf(out + at, 5, "\\x%02X", b));
	}
	strcpy(out + at, length > shown ? "..." : "");
	return out;
}

// The reply to the prompt with this number (from 1).
int save_path(char *path, size_t size, int prompt)
{
	return snprintf(path, size, "%s/save%d", scratch, prompt);
}

struct expectation {
	const image_kind *kind; // nullptr when the first bytes are no kind's
	size_t card;            // where the kind holds the card
	save_rule::card saves;  // the live saves the directory holds
	save_rule::card all;    // and those with the deleted ones after them
	int written;            // of those, written before the run ends
	bool accepted;          // a kind, and the card marked if it must be
	bool directory;         // the image holds the whole directory
	int status;
};

size_t data_at(const expectation &e, int block)
{
	return e.card + block_size * block;
}

// Whether an image of this size holds each block of the save.
bool holds(const expectation &e, size_t size, const save_rule::save &s)
{
	for (int i = 0; i < s.count; i++)
		if (data_at(e, s.blocks[i]) + block_size > size)
			return false;
	return true;
}

bool holds_first_block(const expectation &e, size_t size, const save_rule::save &s)
{
	return data_at(e, s.blocks[0]) + block_size <= size;
}

const unsigned char *name_field_of(const uint8_t *data, const expectation &e, const save_rule::save &s)
{
	return data + e.card + frame_length * s.blocks[0] + frame_name;
}

// The saves are written in order while the image holds them whole; the
// first one it does not hold ends the run.
expectation expect(const uint8_t *data, size_t size)
{
	expectation e = {};

	e.kind = kind_of(data, size);
	if (e.kind != nullptr) {
		e.card = e.kind->card;
		e.accepted = !e.kind->marked || marked(data, size, e.card);
	}
	e.directory = size >= e.card + directory_length;
	if (e.accepted && e.directory) {
		e.saves = save_rule::saves_of(data + e.card);
		e.all = save_rule::all_saves_of(data + e.card);
		while (e.written < e.saves.count &&
		       holds(e, size, e.saves.saves[e.written]))
			e.written++;
	}
	e.status = e.accepted && e.directory && e.written == e.saves.count ? 0 : 1;
	return e;
}

void write_image(const uint8_t *data, size_t size)
{
	int fd = open(image_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

	if (fd < 0)
		violation("cannot write %s", image_path);
	for (size_t done = 0; done < size;) {
		ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			violation("cannot write %s", image_path);
		done += static_cast<size_t>(n);
	}
	close(fd);
}

// Returns the file's size, or -1 when there is no such file; reads at most
// room bytes of it into bytes.
long read_file(const char *path, unsigned char *bytes, size_t room)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	struct stat status;

	if (fd < 0)
		return -1;
	if (fstat(fd, &status) != 0)
		violation("cannot stat %s", path);
	size_t want = static_cast<size_t>(status.st_size);
	if (want > room)
		want = room;
	for (size_t done = 0; done < want;) {
		ssize_t n = read(fd, bytes + done, want - done);
		if (n <= 0)
			violation("cannot read %s", path);
		done += static_cast<size_t>(n);
	}
	close(fd);
	return static_cast<long>(status.st_size);
}

// The file at path holds save number (from 1): its name field, then its
// blocks in the order of the file.
void check_save_file(const char *run, const char *path, const uint8_t *data,
		     const expectation &e, int number)
{
	static unsigned char file[largest_file];
	const save_rule::save &s = e.saves.saves[number - 1];
	size_t size = name_length + block_size * s.count;
	int first = s.blocks[0];

	long got = read_file(path, file, sizeof file);
	if (got < 0)
		violation("%s: save %d (block %d, %d blocks) was not written", run,
			  number, first, s.count);
	if (static_cast<size_t>(got) != size)
		violation("%s: save %d (block %d, %d blocks): %s holds %ld bytes, "
		          "not %zu", run, number, first, s.count, path, got, size);
	if (memcmp(file, name_field_of(data, e, s), name_length) != 0)
		violation("%s: save %d (block %d): %s does not begin with the name "
			  "field of block %d", run, number, first, path, first);
	for (int i = 0; i < s.count; i++)
		if (memcmp(file + name_length + block_size * i,
		           data + data_at(e, s.blocks[i]), block_size) != 0)
			violation("%s: save %d (block %d, %d blocks): block %d of %s "
			          "is not block %d of the image", run, number,
			          first, s.count, i + 1, path, s.blocks[i]);
}

// The lowest free descriptor: a stream the run leaves open shows here.
int lowest_free_fd()
{
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		violation("cannot open /dev/null");
	close(fd);
	return fd;
}

// Calls fn with each name in the directory but "." and "..".
template <typename F> void each_entry(const char *path, F fn)
{
	DIR *dir = opendir(path);

	if (dir == nullptr)
		return;
	while (const struct dirent *entry = readdir(dir))
		if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
			fn(entry->d_name);
	closedir(dir);
}

void remove_folder()
{
	each_entry(folder_path, [](const char *name) {
		char path[path_room + 256];
		snprintf(path, sizeof path, "%s/%s", folder_path, name);
		unlink(path);
	});
	rmdir(folder_path);
}

void remove_saves()
{
	char path[path_room];

	for (int k = 1; k <= card_blocks; k++) {
		save_path(path, sizeof path, k);
		unlink(path);
	}
}

void remove_scratch()
{
	remove_saves();
	remove_folder();
	unlink(new_card_path);
	unlink(packed_path);
	unlink(base_path);
	unlink(image_path);
	rmdir(scratch);
}

// libFuzzer's own way of silencing standard error keeps its reports and
// the sanitizers' on a copy of it; ask for it unless the command line
// already chooses.
void silence_stderr(int *argc, char ***argv)
{
	static char flag[] = "-close_fd_mask=2";
	static char **args;

	for (int i = 1; i < *argc; i++)
		if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
			return;
	args = static_cast<char **>(calloc(*argc + 2, sizeof *args));
	if (args == nullptr)
		violation("out of memory");
	args[0] = (*argv)[0];
	args[1] = flag;
	for (int i = 1; i < *argc; i++)
		args[i + 1] = (*argv)[i];
	*argv = args;
	++*argc;
}

// ---- Standard output, captured in a memory file and read back.

// More than any run writes: 15 saves of three texts of up to 1021 bytes.
constexpr size_t output_room = 1 << 20;

struct captured {
	const char *bytes;
	size_t length;
};

void start_capture()
{
	fflush(stdout);
	if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
		violation("cannot clear the captured standard output");
}

// A run that fails leaves what it wrote in the stream's buffer, which
// the process's exit would write; so the stream is flushed here.
captured end_capture()
{
	static char bytes[output_room];

	fflush(stdout);
	off_t length = lseek(STDOUT_FILENO, 0, SEEK_CUR);
	if (length < 0 || static_cast<size_t>(length) >= output_room)
		violation("standard output holds %lld bytes, more than %zu",
			  static_cast<long long>(length), output_room);
	if (pread(STDOUT_FILENO, bytes, static_cast<size_t>(length), 0) != length)
		violation("cannot read the captured standard output");
	bytes[length] = '\0';
	return {bytes, static_cast<size_t>(length)};
}

// ---- A run of the tool, from a fresh start.

constexpr char utf8_locale[] = "C.UTF-8";
constexpr char c_locale[] = "C";

struct run_result {
	int status;
	captured out;
};

run_result run_tool(const char *run, char **argv, const char *locale)
{
	int argc = 0;

	while (argv[argc] != nullptr)
		argc++;
	setenv("LC_ALL", locale, 1);
	prompts = 0;
	// Left past this run's arguments, as a run before it may leave it.
	optind = argc + 1;
	int free_fd = lowest_free_fd();
	start_capture();
	int status = sorvik_main(argc, argv);
	end_run();
	captured out = end_capture();
	if (lowest_free_fd() != free_fd)
		violation("%s: the run left a file open", run);
	if (open_converters != 0)
		violation("%s: the run left %d converters open", run, open_converters);
	return {status, out};
}

// ---- What no card text may bring to the output.

// One character of UTF-8: the shortest form, no surrogate, at most
// U+10FFFF. Returns the bytes it takes, or 0 when the bytes at `at` are
// no such form.
size_t utf8_char(const unsigned char *text, size_t length, size_t at, char32_t *c)
{
	unsigned char b = text[at];
	size_t count;
	char32_t least;

	if (b < 0x80) {
		*c = b;
		return 1;
	}
	if (b >= 0xC2 && b <= 0xDF) {
		count = 2, least = 0x80, *c = b & 0x1F;
	} else if (b >= 0xE0 && b <= 0xEF) {
		count = 3, least = 0x800, *c = b & 0x0F;
	} else if (b >= 0xF0 && b <= 0xF4) {
		count = 4, least = 0x10000, *c = b & 0x07;
	} else {
		return 0;
	}
	if (at + count > length)
		return 0;
	for (size_t i = 1; i < count; i++) {
		if ((text[at + i] & 0xC0) != 0x80)
			return 0;
		*c = *c << 6 | (text[at + i] & 0x3F);
	}
	if (*c < least || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF))
		return 0;
	return count;
}

// C0, DEL and C1: what could drive a terminal.
bool is_control(char32_t c)
{
	return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Shows nothing on a terminal that has no font for it.
bool is_private_use(char32_t c)
{
	return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// The characters of a text in the run's locale, one at a time: in UTF-8
// each must be valid; in the C locale each byte is one.
struct characters {
	const char *run;
	const unsigned char *text;
	size_t length;
	bool utf8;
	size_t at = 0;

	characters(const char *run, const char *text, size_t length, bool utf8)
		: run(run), text(reinterpret_cast<const unsigned char *>(text)), length(length), utf8(utf8)
	{
	}

	bool next(char32_t *c)
	{
		if (at >= length)
			return false;
		size_t used = 1;
		*c = text[at];
		if (utf8 && (used = utf8_char(text, length, at, c)) == 0)
			violation("%s: invalid UTF-8 at byte %zu of the output: %s", run, at,
				  quoted(reinterpret_cast<const char *>(text + at), length - at));
		at += used;
		return true;
	}
};

// Line feeds end lines and tabs part fields; no other control character,
// and in UTF-8 no private-use or format one, reaches the output.
void check_shown(const char *run, const captured &out, bool utf8)
{
	characters chars(run, out.bytes, out.length, utf8);
	char32_t c;

	for (size_t at = 0; chars.next(&c); at = chars.at) {
		if (c == '\n' || c == '\t')
			continue;
		if (is_control(c) || (utf8 && (is_private_use(c) || is_format(c))))
			violation("%s: U+%04X at byte %zu of the output: %s", run,
				  static_cast<unsigned>(c), at, quoted(out.bytes + at, out.length - at));
	}
}

constexpr char32_t ideographic_space = 0x3000;
constexpr char32_t full_width_first = 0xFF01, full_width_last = 0xFF5E;

// A title shows its full-width forms and ideographic spaces as ASCII,
// drops its trailing spaces, and outside UTF-8 shows nothing beyond ASCII.
void check_title(const char *run, int number, const char *title, size_t length, bool utf8)
{
	characters chars(run, title, length, utf8);
	char32_t c;

	if (length > 0 && title[length - 1] == ' ')
		violation("%s: save %d: the title ends with a space: \"%s\"", run, number,
			  quoted(title, length));
	while (chars.next(&c))
		if (c == ideographic_space || (c >= full_width_first && c <= full_width_last) ||
		    (!utf8 && c >= 0x80))
			violation("%s: save %d: the title shows U+%04X: \"%s\"", run, number,
				  static_cast<unsigned>(c), quoted(title, length));
}

// A field as the tool shows it byte by byte: to its first zero byte, each
// control byte as '?', and where it must be ASCII (a name field in
// UTF-8) each byte beyond ASCII too.
size_t shown_field(const unsigned char *field, size_t length, bool ascii, char *shown)
{
	size_t n = 0;

	for (; n < length && field[n] != '\0'; n++)
		shown[n] = is_control(field[n]) || (ascii && field[n] >= 0x80) ? '?' : static_cast<char>(field[n]);
	shown[n] = '\0';
	return n;
}

// ---- Lines and fields of the output.

struct span {
	const char *at;
	size_t length;
};

bool is(const span &t, const char *expected)
{
	return t.length == strlen(expected) && memcmp(t.at, expected, t.length) == 0;
}

bool starts(const span &t, const char *prefix, span *rest)
{
	size_t length = strlen(prefix);

	if (t.length < length || memcmp(t.at, prefix, length) != 0)
		return false;
	*rest = {t.at + length, t.length - length};
	return true;
}

// The next line from pos, without its line feed; false at the end. Every
// line ends with a line feed.
bool next_line(const char *run, const captured &out, size_t &pos, span *line)
{
	if (pos >= out.length)
		return false;
	const char *start = out.bytes + pos;
	const char *end = static_cast<const char *>(memchr(start, '\n', out.length - pos));
	if (end == nullptr)
		violation("%s: the output does not end with a line feed: %s", run,
			  quoted(start, out.length - pos));
	*line = {start, static_cast<size_t>(end - start)};
	pos += line->length + 1;
	return true;
}

constexpr int most_fields = 8;

struct fields {
	span field[most_fields];
	int count;
};

fields split_at_tabs(const span &line)
{
	fields f = {};
	const char *at = line.at, *end = line.at + line.length;

	for (;;) {
		const char *tab = static_cast<const char *>(memchr(at, '\t', static_cast<size_t>(end - at)));
		const char *field_end = tab != nullptr ? tab : end;
		if (f.count < most_fields)
			f.field[f.count] = {at, static_cast<size_t>(field_end - at)};
		f.count++;
		if (tab == nullptr)
			return f;
		at = tab + 1;
	}
}

// ---- The interactive run: files, and the reports in UTF-8.

// A report's lines, in their order, with blank lines between them.
enum report_line { head_line, description_line, title_line, name_line };

void check_report_title(const char *run, const span &title, size_t size, const expectation &e,
			int number)
{
	check_title(run, number, title.at, title.length, true);
	if (!holds_first_block(e, size, e.saves.saves[number - 1]) && !is(title, "No title available"))
		violation("%s: save %d: a title, with the save's first block past the image's end: %s", run,
			  number, quoted(title.at, title.length));
}

void check_report_name(const char *run, const span &name, const uint8_t *data, const expectation &e,
		       int number)
{
	char shown[name_length + 1];

	shown_field(name_field_of(data, e, e.saves.saves[number - 1]), name_length, true, shown);
	if (!is(name, shown))
		violation("%s: save %d: the name field shows as \"%s\", not \"%s\"", run, number,
			  quoted(name.at, name.length), quoted(shown, strlen(shown)));
}

// Each save reached has its report: "Save N contains B blocks.", its
// description, title and name field; the last one may be of a save that
// the image does not hold whole.
void check_reports(const char *run, const captured &out, const uint8_t *data, size_t size,
		   const expectation &e)
{
	int expected = e.written < e.saves.count ? e.written + 1 : e.written;
	int number = 0;
	report_line next = head_line;
	size_t pos = 0;
	span line, rest;

	check_shown(run, out, true);
	while (next_line(run, out, pos, &line)) {
		if (next == head_line && starts(line, "Save ", &rest) &&
		    memmem(line.at, line.length, " contains ", 10) != nullptr) {
			if (++number > expected)
				violation("%s: a report of save %d, past the %d expected", run, number, expected);
			char head[64];
			snprintf(head, sizeof head, "Save %d contains %d blocks.", number,
				 e.saves.saves[number - 1].count);
			if (!is(line, head))
				violation("%s: \"%s\", not \"%s\"", run, quoted(line.at, line.length), head);
			next = description_line;
		} else if (next == description_line && starts(line, "Save description: ", &rest)) {
			next = title_line;
		} else if (next == title_line && starts(line, "Save title: ", &rest)) {
			check_report_title(run, rest, size, e, number);
			next = name_line;
		} else if (next == name_line && starts(line, "SONY save name: ", &rest)) {
			check_report_name(run, rest, data, e, number);
			next = head_line;
		}
	}
	if (number != expected || next != head_line)
		violation("%s: %d reports, the last one %s, for %d saves reached", run, number,
			  next == head_line ? "whole" : "cut short", expected);
}

void check_interactive_run(const uint8_t *data, size_t size, const expectation &e)
{
	static const char run[] = "the interactive run";
	char *argv[] = {const_cast<char *>("sorvik"), image_path, nullptr};

	run_result r = run_tool(run, argv, utf8_locale);
	if (r.status != e.status)
		violation("%s: exit status %d, not %d (%s image %s, directory %s, "
		          "%d saves, the first %d held in full)", run, r.status, e.status,
		          e.kind != nullptr ? e.kind->name : "no kind of",
		          e.accepted ? "accepted" : "refused",
		          e.directory ? "whole" : "cut", e.saves.count, e.written);
	if (prompts != e.written)
		violation("%s: %d prompts for %d saves the image holds in full", run,
		          prompts, e.written);
	check_reports(run, r.out, data, size, e);
	char path[path_room];
	for (int k = 1; k <= e.written; k++) {
		save_path(path, sizeof path, k);
		check_save_file(run, path, data, e, k);
	}
	for (int k = e.written + 1; k <= card_blocks; k++) {
		struct stat info;

		save_path(path, sizeof path, k);
		if (lstat(path, &info) == 0)
			violation("%s: file %d exists after %d answered prompts", run, k,
			          prompts);
	}
	remove_saves();
}

// ---- The listing.

// Number, blocks, name field, title, description; in UTF-8 the run also
// takes the deleted saves, after the live ones, with a last field that
// marks them.
enum listed_field { number_field, blocks_field, name_field, title_field, description_field, mark_field };

// A live save's line: its fields as the image holds them. In the C locale
// a description is shown byte for byte, so it is known exactly.
void check_live_line(const char *run, const fields &f, int number, const uint8_t *data, size_t size,
		     const expectation &e, bool utf8)
{
	const save_rule::save &s = e.saves.saves[number - 1];
	char shown[description_length + 1];

	snprintf(shown, sizeof shown, "%d", s.count);
	if (!is(f.field[blocks_field], shown))
		violation("%s: save %d: %s blocks, not %d", run, number,
			  quoted(f.field[blocks_field].at, f.field[blocks_field].length), s.count);
	shown_field(name_field_of(data, e, s), name_length, utf8, shown);
	if (!is(f.field[name_field], shown))
		violation("%s: save %d: the name field shows as \"%s\", not \"%s\"", run, number,
			  quoted(f.field[name_field].at, f.field[name_field].length), quoted(shown, strlen(shown)));
	if (!holds_first_block(e, size, s) && f.field[title_field].length != 0)
		violation("%s: save %d: a title, with the save's first block past the image's end", run,
			  number);
	if (e.kind->descriptions && !utf8) {
		const size_t at = card_layout::description_offset + card_layout::description_stride * (s.blocks[0] - 1);
		shown_field(data + at, description_length, false, shown);
		if (!is(f.field[description_field], shown))
			violation("%s: save %d: the description shows as \"%s\", not \"%s\"", run, number,
				  quoted(f.field[description_field].at, f.field[description_field].length),
				  quoted(shown, strlen(shown)));
	}
	if (utf8 && f.field[mark_field].length != 0)
		violation("%s: save %d, a live one, is marked \"%s\"", run, number,
			  quoted(f.field[mark_field].at, f.field[mark_field].length));
}

// A deleted save's line: the save that the walk finds in its turn, with
// its blocks and its name field.
void check_deleted_line(const char *run, const fields &f, int number, const uint8_t *data, const expectation &e)
{
	char shown[name_length + 1];

	if (number > e.all.count)
		violation("%s: save %d listed, of %d saves in all", run, number, e.all.count);
	const save_rule::save &s = e.all.saves[number - 1];
	snprintf(shown, sizeof shown, "%d", s.count);
	if (!is(f.field[blocks_field], shown))
		violation("%s: save %d (deleted, block %d): %s blocks, not %d", run, number, s.blocks[0],
			  quoted(f.field[blocks_field].at, f.field[blocks_field].length), s.count);
	shown_field(name_field_of(data, e, s), name_length, true, shown);
	if (!is(f.field[name_field], shown))
		violation("%s: save %d (deleted, block %d): the name field shows as \"%s\", not \"%s\"", run,
			  number, s.blocks[0], quoted(f.field[name_field].at, f.field[name_field].length),
			  quoted(shown, strlen(shown)));
	if (!is(f.field[mark_field], "deleted") && !is(f.field[mark_field], "deleted, overwritten"))
		violation("%s: save %d, past the live ones, is marked \"%s\"", run, number,
			  quoted(f.field[mark_field].at, f.field[mark_field].length));
}

// The titles that the listing in UTF-8 shows, as a selection matches
// them, by each save's first block: the card mode's runs choose their
// saves by a text.
constexpr size_t title_room = 4 * card_layout::title_length + 1;

struct listed_title {
	bool known;
	char text[title_room];
};

listed_title listed_titles[card_blocks + 1];

void note_title(int block, const span &title)
{
	listed_title &t = listed_titles[block];

	t.known = title.length < title_room;
	if (t.known) {
		memcpy(t.text, title.at, title.length);
		t.text[title.length] = '\0';
	}
}

// Where every save of the card is held whole, a listing ends with status
// 0; where a live save is not, with 1. A deleted save may or may not be
// held, which the live saves alone do not tell.
void check_listing_status(const char *run, int status, int lines, size_t size, const expectation &e)
{
	bool all_held = e.written == e.saves.count;
	bool card_held = size >= data_at(e, card_blocks) + block_size;
	bool known = !all_held || lines == e.saves.count || card_held;

	if (known && status != (all_held ? 0 : 1))
		violation("%s: exit status %d, with %d of %d live saves held in full and %d saves "
			  "listed", run, status, e.written, e.saves.count, lines);
}

void check_listing(const uint8_t *data, size_t size, const expectation &e, bool utf8)
{
	const char *run = utf8 ? "the listing in C.UTF-8" : "the listing in C";
	char *argv_utf8[] = {const_cast<char *>("sorvik"), const_cast<char *>("-l"),
			     const_cast<char *>("--deleted"), image_path, nullptr};
	char *argv_c[] = {const_cast<char *>("sorvik"), const_cast<char *>("--list"), image_path, nullptr};

	run_result r = run_tool(run, utf8 ? argv_utf8 : argv_c, utf8 ? utf8_locale : c_locale);
	if (prompts != 0)
		violation("%s: %d prompts", run, prompts);
	if (utf8)
		memset(listed_titles, 0, sizeof listed_titles);
	check_shown(run, r.out, utf8);
	if (!e.accepted || !e.directory) {
		if (r.status != 1 || r.out.length != 0)
			violation("%s: exit status %d and \"%s\" for an image it cannot read", run,
				  r.status, quoted(r.out.bytes, r.out.length));
		return;
	}
	int number = 0;
	size_t pos = 0;
	span line;
	while (next_line(run, r.out, pos, &line)) {
		fields f = split_at_tabs(line);
		char shown[16];
		if (f.count != (utf8 ? mark_field + 1 : mark_field))
			violation("%s: %d fields in \"%s\"", run, f.count, quoted(line.at, line.length));
		snprintf(shown, sizeof shown, "%d", ++number);
		if (!is(f.field[number_field], shown))
			violation("%s: save %d listed as \"%s\"", run, number, quoted(line.at, line.length));
		if (number <= e.saves.count)
			check_live_line(run, f, number, data, size, e, utf8);
		else if (utf8)
			check_deleted_line(run, f, number, data, e);
		else
			violation("%s: save %d listed, of %d live saves", run, number, e.saves.count);
		if (utf8)
			note_title(e.all.saves[number - 1].blocks[0], f.field[title_field]);
		check_title(run, number, f.field[title_field].at, f.field[title_field].length, utf8);
		if (!e.kind->descriptions && f.field[description_field].length != 0)
			violation("%s: save %d: a description, from a %s image", run, number, e.kind->name);
	}
	if (number < e.saves.count)
		violation("%s: %d saves listed, of %d live ones", run, number, e.saves.count);
	check_listing_status(run, r.status, number, size, e);
}

// ---- The naming rule.

constexpr char fat_refuses[] = "/\\:*?\"<>|";
constexpr size_t stem_length = 20;

// The rule, from the issue: the name field's first 20 bytes, to its first
// zero byte; every byte that is not printable ASCII, each one FAT refuses
// and a leading '.' as '_'; "save" for an empty field.
void rule_stem(const unsigned char *field, char *stem)
{
	size_t n = 0;

	for (; n < stem_length && field[n] != '\0'; n++) {
		unsigned char b = field[n];
		bool kept = b >= ' ' && b < 0x7F && strchr(fat_refuses, b) == nullptr && !(n == 0 && b == '.');
		stem[n] = kept ? static_cast<char>(b) : '_';
	}
	stem[n] = '\0';
	if (n == 0)
		strcpy(stem, "save");
}

// NAME.EXT, NAME-2.EXT, ...; a raw save's name has no extension.
void rule_name(const char *stem, const char *extension, unsigned attempt, char *name, size_t room)
{
	int n = attempt > 1 ? snprintf(name, room, "%s-%u", stem, attempt) : snprintf(name, room, "%s", stem);

	if (extension[0] != '\0')
		snprintf(name + n, room - static_cast<size_t>(n), ".%s", extension);
}

// A name the folder takes as one of its own files: one path component,
// not "." or "..", not hidden, and only what every file system takes.
void check_one_component(const char *what, const char *name)
{
	if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || name[0] == '.')
		violation("%s: the name \"%s\" is no file of the folder's own", what, name);
	for (const char *c = name; *c != '\0'; c++)
		if (*c < ' ' || *c >= 0x7F || strchr(fat_refuses, *c) != nullptr)
			violation("%s: the name \"%s\" holds byte 0x%02X", what, quoted(name, strlen(name)),
				  static_cast<unsigned char>(*c));
}

// The tool's own stem and names for one name field, held where a read or
// a write past the room the tool's header gives shows.
void check_names_of(const unsigned char *field_bytes)
{
	static const char *const extensions[] = {"psx", "mcs", ""};
	static const unsigned attempts[] = {1, 2, 3, 10, 4294967295u};
	unsigned char *field = static_cast<unsigned char *>(malloc(name_length));
	char *stem = static_cast<char *>(malloc(file_name_room));
	char *name = static_cast<char *>(malloc(file_name_room));
	char expected_stem[stem_length + 8], expected[file_name_room + 32];

	if (field == nullptr || stem == nullptr || name == nullptr)
		violation("out of memory");
	memcpy(field, field_bytes, name_length);
	stem_of(reinterpret_cast<const char *>(field), stem);
	rule_stem(field, expected_stem);
	if (strcmp(stem, expected_stem) != 0)
		violation("the name field \"%s\" gives the stem \"%s\", not \"%s\"",
			  quoted(reinterpret_cast<const char *>(field), name_length), quoted(stem, strlen(stem)),
			  expected_stem);
	for (const char *extension : extensions)
		for (unsigned attempt : attempts) {
			file_name(stem, extension, attempt, name);
			rule_name(expected_stem, extension, attempt, expected, sizeof expected);
			if (strcmp(name, expected) != 0)
				violation("stem \"%s\", attempt %u: the name \"%s\", not \"%s\"", stem, attempt,
					  quoted(name, strlen(name)), expected);
			check_one_component("the naming rule", name);
		}
	free(field);
	free(stem);
	free(name);
}

// Every name field the input holds, at the card's place or at its start.
void check_naming_rule(const uint8_t *data, size_t size, const expectation &e)
{
	for (int b = 1; b <= card_blocks; b++) {
		size_t at = e.card + frame_length * b + frame_name;
		if (at + name_length > size)
			return;
		check_names_of(data + at);
	}
}

// ---- The folder run.

struct placed_file {
	char name[file_name_room + 32];
	int number; // the save it holds
};

// What the folder run must do: each save the image holds whole in turn,
// under the first of its names that is free, unless one before it holds
// exactly the save's bytes; one line a save.
struct folder_plan {
	placed_file files[card_blocks];
	int count;
	char said[card_blocks * (2 * path_room + 2 * file_name_room + 64)];
	size_t said_length;
	bool all;
};

bool same_file(const uint8_t *data, const expectation &e, const save_rule::save &a, const save_rule::save &b)
{
	if (a.count != b.count || memcmp(name_field_of(data, e, a), name_field_of(data, e, b), name_length) != 0)
		return false;
	for (int i = 0; i < a.count; i++)
		if (memcmp(data + data_at(e, a.blocks[i]), data + data_at(e, b.blocks[i]), block_size) != 0)
			return false;
	return true;
}

const placed_file *placed_as(const folder_plan &plan, const char *name)
{
	for (int i = 0; i < plan.count; i++)
		if (strcmp(plan.files[i].name, name) == 0)
			return &plan.files[i];
	return nullptr;
}

void plan_save(folder_plan &plan, const uint8_t *data, const expectation &e, int number)
{
	const save_rule::save &s = e.saves.saves[number - 1];
	char stem[stem_length + 8];
	placed_file file = {{}, number};
	const placed_file *found;
	bool unchanged = false;

	rule_stem(name_field_of(data, e, s), stem);
	for (unsigned attempt = 1;; attempt++) {
		rule_name(stem, "psx", attempt, file.name, sizeof file.name);
		found = placed_as(plan, file.name);
		if (found == nullptr)
			break;
		if (same_file(data, e, e.saves.saves[found->number - 1], s)) {
			unchanged = true;
			break;
		}
	}
	if (!unchanged)
		plan.files[plan.count++] = file;
	int n = snprintf(plan.said + plan.said_length, sizeof plan.said - plan.said_length,
			 "%s: save %d, %d blocks: %s%s/%s\n", image_path, number, s.count,
			 unchanged ? "unchanged " : "", folder_path, file.name);
	plan.said_length += static_cast<size_t>(n);
}

const folder_plan &plan_folder(const uint8_t *data, size_t size, const expectation &e)
{
	static folder_plan plan;

	plan.count = 0;
	plan.said_length = 0;
	plan.said[0] = '\0';
	plan.all = e.accepted && e.directory;
	for (int number = 1; number <= e.saves.count; number++) {
		if (holds(e, size, e.saves.saves[number - 1]))
			plan_save(plan, data, e, number);
		else
			plan.all = false;
	}
	return plan;
}

// Only the image and the folder lie in the scratch directory, and the
// folder holds the planned files alone, each with its save's bytes.
void check_folder(const char *run, const folder_plan &plan, const uint8_t *data, const expectation &e)
{
	int files = 0;

	each_entry(scratch, [&](const char *name) {
		if (strcmp(name, "card.gme") != 0 && strcmp(name, "out") != 0)
			violation("%s: \"%s\" appeared beside the folder", run, quoted(name, strlen(name)));
	});
	each_entry(folder_path, [&](const char *name) {
		const placed_file *file = placed_as(plan, name);
		char path[path_room + 256];
		if (file == nullptr)
			violation("%s: \"%s\" in the folder is no save's name by the rule", run,
				  quoted(name, strlen(name)));
		check_one_component(run, name);
		snprintf(path, sizeof path, "%s/%s", folder_path, name);
		struct stat status;
		if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
			violation("%s: \"%s\" in the folder is no regular file", run, name);
		check_save_file(run, path, data, e, file->number);
		files++;
	});
	if (files != plan.count)
		violation("%s: %d files in the folder, not %d", run, files, plan.count);
}

// Where the line lies in which the two outputs first differ.
size_t line_of_difference(const char *a, size_t a_length, const char *b, size_t b_length)
{
	size_t same = 0, line = 0;

	for (; same < a_length && same < b_length && a[same] == b[same]; same++)
		if (a[same] == '\n')
			line = same + 1;
	return line;
}

void check_folder_run(const uint8_t *data, size_t size, const expectation &e)
{
	static const char run[] = "the folder run";
	char *argv[] = {const_cast<char *>("sorvik"), const_cast<char *>("-d"), folder_path, image_path,
			nullptr};
	const folder_plan &plan = plan_folder(data, size, e);

	run_result r = run_tool(run, argv, utf8_locale);
	if (prompts != 0)
		violation("%s: %d prompts", run, prompts);
	if (r.status != (plan.all ? 0 : 1))
		violation("%s: exit status %d, with %d of %d saves held in full", run, r.status,
			  e.written, e.saves.count);
	if (r.out.length != plan.said_length || memcmp(r.out.bytes, plan.said, plan.said_length) != 0) {
		size_t line = line_of_difference(r.out.bytes, r.out.length, plan.said, plan.said_length);
		violation("%s: from byte %zu, said \"%s\", not \"%s\"", run, line,
			  quoted(r.out.bytes + line, r.out.length - line),
			  quoted(plan.said + line, plan.said_length - line));
	}
	check_folder(run, plan, data, e);
	remove_folder();
}

// ---- The card mode.

constexpr size_t card_length = block_size * (card_blocks + 1);
constexpr size_t frame_checksum = frame_length - 1;
constexpr unsigned char deleted_offset = card_layout::deleted - card_layout::first;
// A save's name, as a card tells its saves apart: its name field up to
// its first zero byte, at most this long.
constexpr size_t short_name_length = 20;

// A block's frame and its data in a card's bytes, const or not.
template <typename byte> byte *frame_of(byte *card, int block)
{
	return card + frame_length * block;
}

template <typename byte> byte *data_of(byte *card, int block)
{
	return card + block_size * block;
}

void reseal(unsigned char *frame)
{
	unsigned char sum = 0;

	for (size_t i = 0; i < frame_checksum; i++)
		sum ^= frame[i];
	frame[frame_checksum] = sum;
}

bool is_free(unsigned char state)
{
	return state >= card_layout::free_block && state <= save_rule::deleted_last;
}

// The blocks a save may be placed in: free and deleted ones.
int free_blocks(const unsigned char *card)
{
	int count = 0;

	for (int b = 1; b <= card_blocks; b++)
		count += is_free(card[frame_length * b]) ? 1 : 0;
	return count;
}

bool same_short_name(const unsigned char *a, const unsigned char *b)
{
	size_t length = strnlen(reinterpret_cast<const char *>(a), short_name_length);

	return length == strnlen(reinterpret_cast<const char *>(b), short_name_length) && memcmp(a, b, length) == 0;
}

// The card as the input holds it, zeros past its end.
struct input_card {
	unsigned char bytes[card_length];
	size_t held;
};

const input_card &card_of(const uint8_t *data, size_t size, const expectation &e)
{
	static input_card c;

	c.held = size - e.card < card_length ? size - e.card : card_length;
	memcpy(c.bytes, data + e.card, c.held);
	memset(c.bytes + c.held, 0, card_length - c.held);
	return c;
}

// How much of the card an image holds: one cut short may lack only free
// blocks; one that lacks a block of a save, live or deleted, or another
// block that is not free, is cut inside it.
enum class extent { whole, free_missing, save_cut, block_cut };

struct card_extent {
	extent how;
	int first_missing; // for block_cut, the first such block
	int cut_save;      // for save_cut, the first save it lacks a block of
};

card_extent extent_of(const input_card &c, const expectation &e)
{
	card_extent x = {extent::whole, 0, 0};

	if (c.held == card_length)
		return x;
	// Block 0 is no save's: its directory is all a card needs of it.
	x.first_missing = c.held < static_cast<size_t>(block_size) ? 1 : static_cast<int>(c.held / block_size);
	for (int n = 0; n < e.all.count; n++)
		for (int i = 0; i < e.all.saves[n].count; i++)
			if (e.all.saves[n].blocks[i] >= x.first_missing) {
				x.how = extent::save_cut;
				x.cut_save = n + 1;
				return x;
			}
	x.how = extent::free_missing;
	for (int b = x.first_missing; b <= card_blocks; b++)
		if (c.bytes[frame_length * b] != card_layout::free_block) {
			x.how = extent::block_cut;
			x.first_missing = b;
			break;
		}
	return x;
}

// What a card run must do: the card it leaves, and either status 0 and
// its lines on standard output, or status 1 and a last line on standard
// error that begins with head and ends with tail.
constexpr size_t said_room = (card_blocks + 2) * (2 * path_room + 96);
constexpr size_t refusal_room = 2 * path_room + 160;

struct card_plan {
	unsigned char card[card_length];
	int status;
	char said[said_room];
	size_t said_length;
	char head[refusal_room], tail[refusal_room];
};

void start_plan(card_plan &p, const unsigned char *card)
{
	memcpy(p.card, card, card_length);
	p.status = 0;
	p.said_length = 0;
	p.said[0] = '\0';
}

__attribute__((format(printf, 2, 3))) void say_line(card_plan &p, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	int n = vsnprintf(p.said + p.said_length, sizeof p.said - p.said_length, format, args);
	va_end(args);
	if (n < 0 || static_cast<size_t>(n) >= sizeof p.said - p.said_length)
		violation("the planned lines do not fit in %zu bytes", sizeof p.said);
	p.said_length += static_cast<size_t>(n);
}

__attribute__((format(printf, 3, 4))) void refuse(card_plan &p, const char *tail, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsnprintf(p.head, sizeof p.head, format, args);
	va_end(args);
	snprintf(p.tail, sizeof p.tail, "%s", tail);
	p.status = 1;
}

// The line that ends a run: the card's saves and free blocks as it is left.
void say_card(card_plan &p, const char *card, bool unchanged)
{
	say_line(p, "%s: %s%d saves, %d blocks free\n", card, unchanged ? "unchanged, " : "",
		 save_rule::saves_of(p.card).count, free_blocks(p.card));
}

void say_blocks(card_plan &p, const char *card, const save_rule::save &s)
{
	say_line(p, "%s", card);
	for (int i = 0; i < s.count; i++)
		say_line(p, "%s%d", i == 0 ? " blocks " : ",", s.blocks[i]);
	say_line(p, "\n");
}

void say_cut(card_plan &p, const char *image, size_t length, int first_missing)
{
	say_line(p, "%s: %zu bytes; blocks %d to %d were missing and are free\n", image, length, first_missing,
		 card_blocks);
}

// A blank card as the model knows it: the mark, every block free and
// unlinked, zeros elsewhere, each frame sealed.
void blank_card(unsigned char *card)
{
	memset(card, 0, card_length);
	memcpy(card, card_mark, mark_length);
	reseal(frame_of(card, 0));
	for (int b = 1; b <= card_blocks; b++) {
		unsigned char *f = frame_of(card, b);
		f[card_layout::frame_state] = card_layout::free_block;
		put_little_endian(f + frame_link, card_layout::no_link, 2);
		reseal(f);
	}
}

// The first live save on the card whose name is this one's.
bool live_named(const unsigned char *card, const unsigned char *name, save_rule::save &found)
{
	save_rule::card live = save_rule::saves_of(card);

	for (int n = 0; n < live.count; n++)
		if (same_short_name(frame_of(card, live.saves[n].blocks[0]) + frame_name, name)) {
			found = live.saves[n];
			return true;
		}
	return false;
}

bool same_bytes(const unsigned char *card, const save_rule::save &on_card, const unsigned char *input,
		const save_rule::save &s)
{
	if (on_card.count != s.count)
		return false;
	for (int i = 0; i < s.count; i++)
		if (memcmp(data_of(card, on_card.blocks[i]), data_of(input, s.blocks[i]), block_size) != 0)
			return false;
	return true;
}

// A save's frames as a console writes them for its blocks: states first,
// middle, last; each link the next block less one, the last none; the
// first frame's size its blocks' bytes; each frame resealed.
void link_as_console(unsigned char *card, const save_rule::save &s)
{
	for (int i = 0; i < s.count; i++) {
		unsigned char *f = frame_of(card, s.blocks[i]);
		bool last = i + 1 == s.count;
		f[card_layout::frame_state] = i == 0 ? card_layout::first : last ? card_layout::last : card_layout::middle;
		put_little_endian(f + frame_link, last ? card_layout::no_link : static_cast<uint32_t>(s.blocks[i + 1] - 1), 2);
		if (i == 0)
			put_little_endian(f + frame_size, block_size * static_cast<uint32_t>(s.count), 4);
		reseal(f);
	}
}

// The save in the lowest free blocks, its frames cleared but for its
// name. The model places only on a blank card, whose free blocks are
// all 0xA0, and only one card's live saves, which always fit.
save_rule::save place(card_plan &p, const unsigned char *input, const save_rule::save &s)
{
	save_rule::save on = {};

	for (int b = 1; b <= card_blocks && on.count < s.count; b++)
		if (p.card[frame_length * b] == card_layout::free_block)
			on.blocks[on.count++] = b;
	if (on.count < s.count)
		violation("the model places only in 0xA0 blocks");
	for (int i = 0; i < s.count; i++) {
		memset(frame_of(p.card, on.blocks[i]), 0, frame_length);
		memcpy(data_of(p.card, on.blocks[i]), data_of(input, s.blocks[i]), block_size);
	}
	memcpy(frame_of(p.card, on.blocks[0]) + frame_name, frame_of(input, s.blocks[0]) + frame_name, name_length);
	link_as_console(p.card, on);
	return on;
}

// The input's live saves, in their order, put on the plan's card: one
// cut short refuses the run; one whose name a live save of the card
// holds is already on it when that save has its bytes, and otherwise
// refuses the run; any other is placed.
void plan_saves(card_plan &p, const input_card &c, const expectation &e, const char *card, bool may_place)
{
	for (int n = 1; n <= e.saves.count; n++) {
		const save_rule::save &s = e.saves.saves[n - 1];
		const unsigned char *name = frame_of(c.bytes, s.blocks[0]) + frame_name;
		save_rule::save found;
		if (!holds(e, e.card + c.held, s))
			return refuse(p, "); nothing written; leave it out with -x and a text only it holds\n",
				      "sorvik: %s: ends inside save %d (", image_path, n);
		if (live_named(p.card, name, found)) {
			if (!same_bytes(p.card, found, c.bytes, s))
				return refuse(p, "\n", "sorvik: %s: save %d: %s already holds a save named ", image_path, n,
					      card);
			say_line(p, "%s: save %d, %d blocks: already on %s\n", image_path, n, found.count, card);
			continue;
		}
		if (!may_place)
			violation("%s: save %d (block %d) of %s is not on it", card, n, s.blocks[0], image_path);
		save_rule::save placed = place(p, c.bytes, s);
		say_line(p, "%s: save %d, %d blocks: ", image_path, n, s.count);
		say_blocks(p, card, placed);
	}
}

// ---- Card runs: standard error caught, and their files.

// A memory file that takes the card runs' standard error, where their
// refusals go; libFuzzer's and the sanitizers' reports go to the copy
// of it that -close_fd_mask keeps.
int errors_fd = -1;

struct card_result {
	int status;
	captured out, errors;
};

card_result run_card_tool(const char *run, char **argv)
{
	static char bytes[output_room];
	int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

	fflush(stderr);
	if (saved < 0 || ftruncate(errors_fd, 0) != 0 || lseek(errors_fd, 0, SEEK_SET) != 0 ||
	    dup2(errors_fd, STDERR_FILENO) < 0)
		violation("cannot catch standard error");
	run_result r = run_tool(run, argv, utf8_locale);
	fflush(stderr);
	off_t length = lseek(errors_fd, 0, SEEK_CUR);
	if (dup2(saved, STDERR_FILENO) < 0)
		violation("cannot put standard error back");
	close(saved);
	if (length < 0 || static_cast<size_t>(length) >= sizeof bytes ||
	    pread(errors_fd, bytes, static_cast<size_t>(length), 0) != length)
		violation("cannot read the caught standard error");
	bytes[length] = '\0';
	return {r.status, r.out, {bytes, static_cast<size_t>(length)}};
}

bool ends_with(const captured &text, const char *tail)
{
	size_t length = strlen(tail);

	return text.length >= length && memcmp(text.bytes + text.length - length, tail, length) == 0;
}

// The run's status and lines are the plan's; a refusal writes nothing on
// standard output and ends standard error with the planned line.
void check_card_run(const char *run, const card_result &r, const card_plan &p)
{
	if (r.status != p.status)
		violation("%s: exit status %d, not %d; it said \"%s\" and \"%s\"", run, r.status, p.status,
			  quoted(r.out.bytes, r.out.length), quoted(r.errors.bytes, r.errors.length));
	if (p.status == 0) {
		if (r.out.length != p.said_length || memcmp(r.out.bytes, p.said, p.said_length) != 0) {
			size_t line = line_of_difference(r.out.bytes, r.out.length, p.said, p.said_length);
			violation("%s: from byte %zu, said \"%s\", not \"%s\"", run, line,
				  quoted(r.out.bytes + line, r.out.length - line), quoted(p.said + line, p.said_length - line));
		}
		return;
	}
	if (r.out.length != 0)
		violation("%s: it refused, and said \"%s\"", run, quoted(r.out.bytes, r.out.length));
	size_t start = r.errors.length > 0 ? r.errors.length - 1 : 0;
	while (start > 0 && r.errors.bytes[start - 1] != '\n')
		start--;
	captured last = {r.errors.bytes + start, r.errors.length - start};
	size_t head = strlen(p.head);
	if (last.length < head + strlen(p.tail) || memcmp(last.bytes, p.head, head) != 0 || !ends_with(last, p.tail))
		violation("%s: refused with \"%s\", not \"%s...\"", run, quoted(last.bytes, last.length),
			  quoted(p.head, head));
}

// What tells a file that a run rewrote from one it left alone.
struct file_version {
	bool exists;
	dev_t device;
	ino_t inode;
	off_t size;
	struct timespec modified, changed;
};

file_version version_of(const char *path)
{
	struct stat status;

	if (lstat(path, &status) != 0)
		return {};
	return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool same_time(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_version(const file_version &a, const file_version &b)
{
	return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
	       same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

void write_card_file(const char *path, const unsigned char *bytes, size_t length)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

	if (fd < 0 || write(fd, bytes, length) != static_cast<ssize_t>(length) || close(fd) != 0)
		violation("cannot write %s", path);
}

// The card file a run left, which must be a raw card's size.
const unsigned char *card_file(const char *run, const char *path)
{
	static unsigned char bytes[card_length];
	long got = read_file(path, bytes, sizeof bytes);

	if (got < 0)
		violation("%s: %s was not written", run, path);
	if (static_cast<size_t>(got) != card_length)
		violation("%s: %s holds %ld bytes, not %zu", run, path, got, card_length);
	return bytes;
}

// The card file holds the plan's card; where the plan only knows the
// directory's frames, the rest of block 0 is not looked at.
void check_card_bytes(const char *run, const char *path, const unsigned char *got, const card_plan &p,
		      bool frames_known_only)
{
	size_t unknown = frames_known_only ? block_size - directory_length : 0;

	if (memcmp(got, p.card, directory_length) == 0 &&
	    memcmp(got + directory_length + unknown, p.card + directory_length + unknown,
		   card_length - directory_length - unknown) == 0)
		return;
	size_t at = 0;
	while (got[at] == p.card[at] || (at >= directory_length && at < directory_length + unknown))
		at++;
	bool in_frame = at < directory_length;
	violation("%s: byte %zu of %s (byte %zu of %s %zu) is 0x%02X, not 0x%02X", run, at, path,
		  at % (in_frame ? frame_length : block_size), in_frame ? "frame" : "block",
		  at / (in_frame ? frame_length : block_size), got[at], p.card[at]);
}

// Only the input and the card files lie in the scratch directory: no
// temporary file outlives a run.
void check_scratch(const char *run)
{
	each_entry(scratch, [&](const char *name) {
		if (strcmp(name, "card.gme") != 0 && strcmp(name, "new.mcr") != 0 && strcmp(name, "packed.mcr") != 0 &&
		    strcmp(name, "base.mcr") != 0)
			violation("%s: \"%s\" was left in the scratch directory", run, quoted(name, strlen(name)));
	});
}

// The same command on the card the run left changes nothing: the plan
// for it comes from that card, and the file keeps its bytes and its
// version.
void check_again(const char *run, char **argv, const char *path, const card_plan &again)
{
	char second[96];
	file_version before = version_of(path);
	static unsigned char kept[card_length];

	snprintf(second, sizeof second, "%s, again", run);
	memcpy(kept, card_file(second, path), card_length);
	card_result r = run_card_tool(second, argv);
	check_card_run(second, r, again);
	if (!same_version(version_of(path), before))
		violation("%s: %s was written again", second, path);
	if (memcmp(card_file(second, path), kept, card_length) != 0)
		violation("%s: %s changed", second, path);
	check_scratch(second);
}

// ---- A new card from the input.

// The input alone makes a new card: converted, byte for byte, when it is
// a card that holds every save block it has and no -s is given; else a
// blank card with its live saves placed in turn. Returns whether it was
// a conversion.
bool check_new_card(const input_card &c, size_t size, const expectation &e, bool packed)
{
	const char *run = packed ? "the card run with -s ''" : "the card run";
	char *card = packed ? packed_path : new_card_path;
	char *plain[] = {const_cast<char *>("sorvik"), const_cast<char *>("-c"), card, image_path, nullptr};
	// The tool narrows a selection's text in place.
	static char every_save[] = "";
	char *selecting[] = {const_cast<char *>("sorvik"), const_cast<char *>("-c"), card, const_cast<char *>("-s"),
			     every_save, image_path, nullptr};
	char **argv = packed ? selecting : plain;
	static card_plan p, again;
	card_extent x = extent_of(c, e);
	// A card without its mark is no card to another reader: placed, not
	// converted.
	bool marked = memcmp(c.bytes, card_mark, mark_length) == 0;
	bool converted = !packed && marked && (x.how == extent::whole || x.how == extent::free_missing);

	if (converted) {
		start_plan(p, c.bytes);
		if (x.how == extent::free_missing)
			say_cut(p, image_path, size, x.first_missing);
	} else {
		blank_card(p.card);
		start_plan(p, p.card);
		plan_saves(p, c, e, card, true);
		// -s '' takes every live save, and a run whose selection takes
		// none fails.
		if (packed && e.saves.count == 0)
			refuse(p, "", "sorvik: no save matches the selection\n");
	}
	if (p.status == 0)
		say_card(p, card, false);
	card_result r = run_card_tool(run, argv);
	check_card_run(run, r, p);
	check_scratch(run);
	if (p.status != 0) {
		if (version_of(card).exists)
			violation("%s: it refused, yet %s was written", run, card);
		return converted;
	}
	const unsigned char *got = card_file(run, card);
	check_card_bytes(run, card, got, p, !converted);
	start_plan(again, got);
	plan_saves(again, c, e, card, false);
	if (again.status == 0)
		say_card(again, card, true);
	check_again(run, argv, card, again);
	unlink(card);
	return converted;
}

// ---- The input's card as the base.

char folded(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text holds the part, ASCII letters in either case, as a
// selection matches.
bool holds_text(const char *text, const char *part)
{
	size_t length = strlen(part);

	for (size_t left = strlen(text); left >= length; left--, text++) {
		size_t i = 0;
		while (i < length && folded(text[i]) == folded(part[i]))
			i++;
		if (i == length)
			return true;
	}
	return false;
}

// A text that, of the card's saves, live and deleted, only this one's
// name holds: its name as a selection sees it, unless another save's
// name or title (as the listing showed it) holds it too.
bool text_of_its_own(const input_card &c, const save_rule::save &s, char (&text)[name_length + 1])
{
	char other[name_length + 1];

	shown_field(frame_of(c.bytes, s.blocks[0]) + frame_name, name_length, true, text);
	if (text[0] == '\0')
		return false;
	for (int b = 1; b <= card_blocks; b++) {
		unsigned char state = c.bytes[frame_length * b];
		if (b == s.blocks[0] || (state != card_layout::first && state != save_rule::deleted_first))
			continue;
		shown_field(frame_of(c.bytes, b) + frame_name, name_length, true, other);
		if (!listed_titles[b].known || holds_text(other, text) || holds_text(listed_titles[b].text, text))
			return false;
	}
	return true;
}

// --deleted -s TEXT makes the save live again where it lies, linked as a
// console writes it, when the walk finds it whole; one it does not, it
// leaves as it is. A live save of its name would keep it deleted too,
// with a line that is not modelled here.
void check_restore(char *text, const card_plan &deleted, const save_rule::save &target)
{
	static const char run[] = "the run with --deleted";
	char *argv[] = {const_cast<char *>("sorvik"), const_cast<char *>("-c"), base_path,
			const_cast<char *>("--deleted"), const_cast<char *>("-s"), text, nullptr};
	save_rule::card all = save_rule::all_saves_of(deleted.card);
	save_rule::card live = save_rule::saves_of(deleted.card);
	const unsigned char *name = frame_of(deleted.card, target.blocks[0]) + frame_name;
	static card_plan p;
	save_rule::save found;
	int n = live.count;

	// Its first block, now deleted, begins a deleted save.
	while (all.saves[n].blocks[0] != target.blocks[0])
		n++;
	const save_rule::save &s = all.saves[n];
	if (live_named(deleted.card, name, found))
		return;
	start_plan(p, deleted.card);
	if (s.whole) {
		link_as_console(p.card, s);
		say_line(p, "%s: save %d, %d blocks: ", base_path, n + 1, s.count);
		say_blocks(p, base_path, s);
	}
	say_card(p, base_path, !s.whole);
	card_result r = run_card_tool(run, argv);
	check_card_run(run, r, p);
	check_card_bytes(run, base_path, card_file(run, base_path), p, false);
	check_scratch(run);
}

// -x marks the base's save deleted: each of its frames' states alone
// changes, and their checksums. A base cut inside a save or a block that
// is not free is refused.
void plan_deletion(card_plan &p, const input_card &c, const card_extent &x, const save_rule::save &target)
{
	// The hint names the card itself.
	char hint[PATH_MAX + 64];
	snprintf(hint, sizeof hint, "; nothing written; sorvik -c NEW -s '' %s takes its whole saves\n", base_path);

	start_plan(p, c.bytes);
	if (x.how == extent::save_cut) {
		char tail[sizeof hint + 1];
		snprintf(tail, sizeof tail, ")%s", hint);
		return refuse(p, tail, "sorvik: %s: ends inside save %d (", base_path, x.cut_save);
	}
	if (x.how == extent::block_cut)
		return refuse(p, "", "sorvik: %s: ends inside block %d, which is not free%s", base_path,
			      x.first_missing, hint);
	if (x.how == extent::free_missing)
		say_cut(p, base_path, c.held, x.first_missing);
	for (int i = 0; i < target.count; i++) {
		unsigned char *f = frame_of(p.card, target.blocks[i]);
		f[card_layout::frame_state] = static_cast<unsigned char>(f[card_layout::frame_state] + deleted_offset);
		reseal(f);
	}
	say_line(p, "%s: save 1, %d blocks: marked deleted\n", base_path, target.count);
	say_card(p, base_path, false);
}

// The input's card, raw, is the base, and -x takes its first live save
// by a text of that save's own; a refusal leaves the base as it was.
void check_base(const input_card &c, const uint8_t *data, size_t size, const expectation &e)
{
	static const char run[] = "the run with -x";
	char text[name_length + 1];
	char *argv[] = {const_cast<char *>("sorvik"), const_cast<char *>("-c"), base_path, const_cast<char *>("-x"),
			text, nullptr};
	static card_plan p, again;

	if (e.saves.count == 0 || !marked(data, size, e.card) || !text_of_its_own(c, e.saves.saves[0], text))
		return;
	const save_rule::save &target = e.saves.saves[0];
	write_card_file(base_path, c.bytes, c.held);
	file_version written = version_of(base_path);
	plan_deletion(p, c, extent_of(c, e), target);
	card_result r = run_card_tool(run, argv);
	check_card_run(run, r, p);
	check_scratch(run);
	if (p.status != 0) {
		static unsigned char now[card_length];
		if (!same_version(version_of(base_path), written) ||
		    read_file(base_path, now, sizeof now) != static_cast<long>(c.held) || memcmp(now, c.bytes, c.held) != 0)
			violation("%s: it refused, yet %s changed", run, base_path);
	} else {
		check_card_bytes(run, base_path, card_file(run, base_path), p, false);
		start_plan(again, p.card);
		say_card(again, base_path, true);
		check_again(run, argv, base_path, again);
		check_restore(text, p, target);
	}
	unlink(base_path);
}

// After the listing in UTF-8, whose titles choose the text for -x.
void check_card_mode(const uint8_t *data, size_t size, const expectation &e)
{
	if (!e.accepted || !e.directory)
		return;
	const input_card &c = card_of(data, size, e);
	// A card that is not converted is placed alike with -s '' or without.
	if (check_new_card(c, size, e, false))
		check_new_card(c, size, e, true);
	check_base(c, data, size, e);
}

// ---- Icons as the tool draws them.

constexpr int foreground_sgr = 38, background_sgr = 48;
constexpr int own_foreground_sgr = 39, own_background_sgr = 49;
constexpr int direct_colour = 2, indexed_colour = 5;
constexpr uint32_t own_colour = 0xFFFFFFFF; // the terminal's own
constexpr char32_t upper_half = 0x2580, lower_half = 0x2584;

// A cell's colour as the output sets it: an RGB triple or a palette
// index, by the depth, or own_colour.
struct pen {
	uint32_t foreground = own_colour, background = own_colour;
};

struct cell {
	char32_t shape;
	pen colours;
};

int channel(uint16_t entry, int which)
{
	int value = entry >> (5 * which) & 0x1F;

	return value << 3 | value >> 2;
}

// The 256-colour palette past its 16 themed colours, as xterm sets it:
// a 6x6x6 cube, then 24 greys.
int palette_channel(int index, int which)
{
	static const int levels[] = {0, 95, 135, 175, 215, 255};

	if (index >= 232)
		return 8 + 10 * (index - 232);
	int cube = index - 16;
	return levels[which == 0 ? cube / 36 : which == 1 ? cube / 6 % 6 : cube % 6];
}

int distance(uint16_t entry, int index)
{
	int d = 0;

	for (int which = 0; which < 3; which++) {
		int delta = channel(entry, which) - palette_channel(index, which);
		d += delta * delta;
	}
	return d;
}

// The distance from the entry to the nearest colours of the cube and the
// grey ramp; each worked out once, as every cell asks for it.
int nearest_distance(uint16_t entry)
{
	static int known[1 << 15]; // the distance plus one, or 0
	int &nearest = known[entry & 0x7FFF];

	if (nearest == 0) {
		int least = distance(entry, 16);
		for (int index = 17; index < 256; index++)
			least = distance(entry, index) < least ? distance(entry, index) : least;
		nearest = least + 1;
	}
	return nearest - 1;
}

// Whether the colour set shows the palette entry: the transparent entry
// as the terminal's own colour; any other by its value in 24 bits, or in
// 256 colours as one of the indices nearest to it.
bool shows(uint32_t colour, uint16_t entry, colour_depth depth)
{
	if (entry == 0x0000 || colour == own_colour)
		return entry == 0x0000 && colour == own_colour;
	if (depth == colour_depth::true_colour)
		return colour == static_cast<uint32_t>(channel(entry, 0) << 16 | channel(entry, 1) << 8 | channel(entry, 2));
	return colour >= 16 && colour < 256 && distance(entry, static_cast<int>(colour)) == nearest_distance(entry);
}

// One SGR sequence's parameters, from after "ESC [" to its 'm'; each
// applied to the pen. Only what the icon writes is taken.
size_t apply_sgr(const char *run, const char *line, size_t length, size_t at, pen &p, colour_depth depth)
{
	int params[16], count = 0;
	size_t start = at;

	for (;;) {
		if (at >= length || line[at] < '0' || line[at] > '9' || count == 16)
			violation("%s: a broken escape sequence: %s", run, quoted(line + start - 2, length - start + 2));
		int value = 0;
		while (at < length && line[at] >= '0' && line[at] <= '9' && value < 1000)
			value = value * 10 + (line[at++] - '0');
		params[count++] = value;
		if (at < length && line[at] == ';') {
			at++;
			continue;
		}
		if (at < length && line[at] == 'm')
			break;
		violation("%s: a broken escape sequence: %s", run, quoted(line + start - 2, length - start + 2));
	}
	int wanted = depth == colour_depth::true_colour ? direct_colour : indexed_colour;
	for (int i = 0; i < count;) {
		int p0 = params[i];
		if (p0 == 0) {
			p = {};
			i++;
		} else if (p0 == own_foreground_sgr || p0 == own_background_sgr) {
			(p0 == own_foreground_sgr ? p.foreground : p.background) = own_colour;
			i++;
		} else if ((p0 == foreground_sgr || p0 == background_sgr) && i + 1 < count && params[i + 1] == wanted) {
			int values = wanted == direct_colour ? 3 : 1;
			if (i + 2 + values > count)
				violation("%s: a colour cut short: %s", run, quoted(line + start - 2, length - start + 2));
			uint32_t colour = 0;
			for (int k = 0; k < values; k++) {
				if (params[i + 2 + k] > 255)
					violation("%s: a colour out of range: %s", run, quoted(line + start - 2, length - start + 2));
				colour = colour << 8 | static_cast<uint32_t>(params[i + 2 + k]);
			}
			(p0 == foreground_sgr ? p.foreground : p.background) = colour;
			i += 2 + values;
		} else {
			violation("%s: SGR parameter %d in %s", run, p0, quoted(line + start - 2, length - start + 2));
		}
	}
	return at + 1;
}

// The cells of one icon line, from the terminal's default attributes;
// the line must end with them reset.
void read_icon_line(const char *run, const span &line, colour_depth depth, cell (&cells)[icon_side])
{
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(line.at);
	static const char reset[] = "\x1b[0m";
	const size_t reset_length = sizeof reset - 1;
	pen p;
	int count = 0;

	if (line.length < reset_length || memcmp(line.at + line.length - reset_length, reset, reset_length) != 0)
		violation("%s: an icon line without the attributes reset at its end: %s", run,
			  quoted(line.at, line.length));
	for (size_t at = 0; at < line.length - reset_length;) {
		char32_t c;
		if (line.at[at] == '\x1b') {
			if (at + 1 >= line.length || line.at[at + 1] != '[')
				violation("%s: an escape that is no SGR: %s", run, quoted(line.at + at, line.length - at));
			at = apply_sgr(run, line.at, line.length, at + 2, p, depth);
			continue;
		}
		size_t used = utf8_char(bytes, line.length, at, &c);
		if (used == 0 || (c != upper_half && c != lower_half && c != ' '))
			violation("%s: an icon line shows %s", run, quoted(line.at + at, line.length - at));
		if (count == icon_side)
			violation("%s: an icon line of more than %d cells", run, icon_side);
		cells[count++] = {c, p};
		at += used;
	}
	if (count != icon_side)
		violation("%s: an icon line of %d cells", run, count);
}

int pixel(const icon &picture, int row, int column)
{
	unsigned char pair = picture.pixels[row * icon_side / 2 + column / 2];

	return column % 2 == 0 ? pair & 0x0F : pair >> 4;
}

// Upper pixel over lower: both opaque, the upper in front of U+2580 on
// the lower; the upper transparent, U+2584 in the lower's colour on the
// terminal's own; both, a space on it.
void check_cell(const char *run, int number, int line, int column, const cell &c, const icon &picture,
		colour_depth depth)
{
	uint16_t upper = picture.palette[pixel(picture, 2 * line, column)];
	uint16_t lower = picture.palette[pixel(picture, 2 * line + 1, column)];
	bool right;

	if (upper == 0x0000 && lower == 0x0000)
		right = c.shape == ' ' && c.colours.background == own_colour;
	else if (upper == 0x0000)
		right = c.shape == lower_half && shows(c.colours.foreground, lower, depth) &&
			c.colours.background == own_colour;
	else
		right = c.shape == upper_half && shows(c.colours.foreground, upper, depth) &&
			shows(c.colours.background, lower, depth);
	if (!right)
		violation("%s: save %d, icon line %d, cell %d: U+%04X in 0x%X on 0x%X for the pixels "
			  "0x%04X over 0x%04X", run, number, line, column, static_cast<unsigned>(c.shape),
			  c.colours.foreground, c.colours.background, upper, lower);
}

// The icon of the save's first block, as the issue lays it out.
icon icon_of_block(const unsigned char *block)
{
	icon picture;

	for (int i = 0; i < 16; i++) {
		const unsigned char *entry = block + card_layout::palette_at + 2 * i;
		picture.palette[i] = static_cast<uint16_t>(entry[0] | entry[1] << 8);
	}
	memcpy(picture.pixels, block + card_layout::icon_frame_at, sizeof picture.pixels);
	return picture;
}

bool has_icon(const unsigned char *block)
{
	unsigned char flag = block[card_layout::icon_flag_at];

	return flag >= card_layout::one_icon_frame && flag <= card_layout::one_icon_frame + 2;
}

void check_icon(int number, const icon &picture, colour_depth depth)
{
	const char *run = depth == colour_depth::true_colour ? "the icon in 24-bit colour" : "the icon in 256 colours";
	cell cells[icon_side];
	size_t pos = 0;
	int line = 0;
	span shown;

	start_capture();
	for (int l = 0; l < icon_lines; l++) {
		show_icon_line(picture, l, depth);
		fputs("\n", stdout);
	}
	captured out = end_capture();
	for (; next_line(run, out, pos, &shown); line++) {
		if (line == icon_lines)
			violation("%s: save %d: more than %d lines", run, number, icon_lines);
		read_icon_line(run, shown, depth, cells);
		for (int column = 0; column < icon_side; column++)
			check_cell(run, number, line, column, cells[column], picture, depth);
	}
}

void check_icons(const uint8_t *data, size_t size, const expectation &e)
{
	for (int number = 1; number <= e.saves.count; number++) {
		const save_rule::save &s = e.saves.saves[number - 1];
		const unsigned char *block = data + data_at(e, s.blocks[0]);
		if (!holds_first_block(e, size, s) || !has_icon(block))
			continue;
		icon picture = icon_of_block(block);
		check_icon(number, picture, colour_depth::cube_256);
		check_icon(number, picture, colour_depth::true_colour);
	}
}

} // namespace

// Nearly all of an image is block data that the tool only copies; what
// steers a run is the kind that the first bytes name, the card's mark,
// the state, size and link at the head of each directory frame, the texts
// and icons it shows, and where the image ends. So most mutations go to
// one frame's head, either as libFuzzer mutates bytes or as a field set
// to a value that cards hold; some to a save's texts or icon; some copy
// one block over another, so that saves' names clash; some cut or
// grow the image to just around the end of the mark, of the directory or
// of a block; some move the card under another kind's header; the rest
// are libFuzzer's own. Frames and ends are found from the card's place in
// the input's kind, or from the input's start when it is none; frame 0's
// head is the mark.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// A state, a link to any block or to none, or a size of whole blocks.
static void set_field(uint8_t *frame, unsigned int choice)
{
	static const uint8_t states[] = {card_layout::first, card_layout::middle, card_layout::last,
					 card_layout::free_block, card_layout::deleted};
	unsigned int value = choice >> 2;

	switch (choice % 3) {
	case 0:
		frame[0] = states[value % sizeof states];
		break;
	case 1:
		put_little_endian(frame + frame_link, value % 16 == 15 ? card_layout::no_link : value % 16, 2);
		break;
	case 2:
		put_little_endian(frame + frame_size, block_size * (value % 16), 4);
		break;
	}
}

// Bytes that the texts' decoders must take care over: Shift-JIS lead
// bytes alone and before a zero, the ideographic space, full-width and
// user-defined characters, bytes that the code page maps to C1 or to
// private use; UTF-8 of three and four bytes, and for C1, private-use,
// surrogate and overlong forms;
// Windows-1252 letters and holes; a terminal's escape and DEL.
static const char *const text_pieces[] = {
	"\x81", "\x81\x40", "\x82\x60", "\x83\x5A", "\x81\x5B", "\xF0\x40", "\x80", "\xA0", "\xFD",
	"\xFF", "\xBE\xB0", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xC2\x9B", "\xEE\x80\x80",
	"\xF4\x8F\xBF\xBF", "\xED\xA0\x80",
	"\xC0\x80", "\xE9", "\x9D", "\x1B[2J", "\x7F", "\t", "/", ".", "..",
};
constexpr unsigned int piece_count = sizeof text_pieces / sizeof text_pieces[0];

struct text_field {
	size_t at, length;
};

// A save's title, its name field, or its description (in the card
// reader's header, past which the card lies).
static text_field text_of(size_t card, unsigned int block, unsigned int which)
{
	switch (which % 3) {
	case 0:
		return {card + block_size * block + card_layout::title_at, card_layout::title_length};
	case 1:
		return {card + frame_length * block + frame_name, name_length};
	default:
		if (card != dex_card)
			return {card + block_size * block + card_layout::title_at, card_layout::title_length};
		return {card_layout::description_offset + card_layout::description_stride * (block - 1),
			description_length};
	}
}

// Mutated as libFuzzer mutates bytes, or with one of the pieces put over
// it where it shows, up to its first zero byte, or right after, cut at
// the field's end.
static bool mutate_text(uint8_t *data, size_t size, size_t card, unsigned int choice)
{
	text_field f = text_of(card, 1 + choice % card_blocks, choice / card_blocks);
	unsigned int how = choice / card_blocks / 3;

	if (f.at + f.length > size)
		return false;
	if (how % 2 == 0) {
		LLVMFuzzerMutate(data + f.at, f.length, f.length);
		return true;
	}
	const char *piece = text_pieces[how / 2 % piece_count];
	size_t shown = strnlen(reinterpret_cast<const char *>(data + f.at), f.length - 1);
	size_t place = how / 2 / piece_count % (shown + 1);
	size_t length = strlen(piece) < f.length - place ? strlen(piece) : f.length - place;
	memcpy(data + f.at + place, piece, length);
	return true;
}

// The icon flag (an icon of 1 to 3 frames, or none), or the palette or
// the pixels as libFuzzer mutates bytes.
static bool mutate_icon(uint8_t *data, size_t size, size_t card, unsigned int choice)
{
	static const uint8_t flags[] = {0x11, 0x12, 0x13, 0x00, 0x10, 0x14};
	size_t block = card + block_size * (1 + choice % card_blocks);
	unsigned int which = choice / card_blocks;

	if (block + card_layout::icon_frame_at + icon_side * icon_side / 2 > size)
		return false;
	if (which % 3 == 0)
		data[block + card_layout::icon_flag_at] = flags[which / 3 % sizeof flags];
	else if (which % 3 == 1)
		LLVMFuzzerMutate(data + block + card_layout::palette_at, 32, 32);
	else
		LLVMFuzzerMutate(data + block + card_layout::icon_frame_at, 128, 128);
	return true;
}

// One block's name field, or its whole frame and data, copied over
// another's: saves whose files clash in name, or are the same bytes.
static bool copy_block(uint8_t *data, size_t size, size_t card, unsigned int choice)
{
	size_t from = 1 + choice % card_blocks, to = 1 + choice / card_blocks % card_blocks;
	bool whole = choice / card_blocks / card_blocks % 2 != 0;

	if (from == to || card + block_size * (to + 1) > size || card + block_size * (from + 1) > size)
		return false;
	if (whole) {
		memcpy(data + card + frame_length * to, data + card + frame_length * from, frame_length);
		memcpy(data + card + block_size * to, data + card + block_size * from, block_size);
	} else {
		memcpy(data + card + frame_length * to + frame_name, data + card + frame_length * from + frame_name,
		       name_length);
	}
	return true;
}

constexpr unsigned int cut_points = card_blocks + 2;

// The end of the mark, of the directory, or of one of blocks 1 to 15.
static size_t cut_point(size_t card, unsigned int point)
{
	if (point == 0)
		return card + mark_length;
	if (point == 1)
		return card + directory_length;
	return card + block_size * point;
}

// The card from `from` on, moved behind the magic of another kind and
// zeros; a header that stays in place keeps its descriptions. Mostly the
// card gets its mark, so the result is read as that kind.
static size_t rewrap(uint8_t *data, size_t size, size_t max_size,
                     size_t from, unsigned int choice)
{
	const image_kind &to = kinds[choice % kind_count];
	size_t card = size > from ? size - from : 0;

	if (to.card + card > max_size)
		card = max_size - to.card;
	memmove(data + to.card, data + from, card);
	if (to.card != from)
		memset(data, 0, to.card);
	memcpy(data, to.magic, to.magic_length);
	if (choice / kind_count % 4 != 0 && card >= mark_length)
		memcpy(data + to.card, card_mark, mark_length);
	return to.card + card;
}

constexpr unsigned int mutation_kinds = 8;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size,
                                          size_t max_size, unsigned int seed)
{
	const image_kind *kind = kind_of(data, size);
	size_t card = kind != nullptr ? kind->card : 0;
	unsigned int choice = seed / mutation_kinds / (card_blocks + 1);
	size_t frame = card + frame_length * (seed / mutation_kinds % (card_blocks + 1));

	switch (seed % mutation_kinds) {
	case 0:
		if (size < card + directory_length)
			break;
		LLVMFuzzerMutate(data + frame, frame_name, frame_name);
		return size;
	case 1:
		if (size < card + directory_length)
			break;
		set_field(data + frame, choice);
		return size;
	case 2: {
		size_t end = cut_point(card, choice % cut_points);
		end += choice / cut_points % 3;
		end--; // one byte short, exact or one byte over
		if (end > max_size)
			break;
		if (end > size)
			memset(data + size, choice / cut_points / 3 & 0xff, end - size);
		return end;
	}
	case 3:
		if (max_size < dex_card) // room for every kind's header
			break;
		return rewrap(data, size, max_size, card, choice);
	case 4:
		if (mutate_text(data, size, card, seed / mutation_kinds))
			return size;
		break;
	case 5:
		if (mutate_icon(data, size, card, seed / mutation_kinds))
			return size;
		break;
	case 6:
		if (copy_block(data, size, card, seed / mutation_kinds))
			return size;
		break;
	}
	return LLVMFuzzerMutate(data, size, max_size);
}

// The console stand-in: each prompt is answered with the next save's path.
reply read_reply(const char *)
{
	static char line[path_room];

	if (++prompts > card_blocks)
		violation("prompt %d: a card holds at most %d saves", prompts,
		          card_blocks);
	int length = save_path(line, sizeof line, prompts);
	if (length < 0 || static_cast<size_t>(length) >= sizeof line)
		violation("reply %d does not fit in %zu bytes", prompts, sizeof line);
	return {line, true};
}

void end_replies() {}

// Confinement would hold for the fuzzer's own process after the first
// run: none here.
void confine_to_reading() {}
void confine_to_folder(int) {}
void confine_to_dialogue() {}
bool allow_device(int) { return true; }

// The UTF-8 checks mean nothing where the locale is missing.
static void check_locales()
{
	if (setlocale(LC_CTYPE, utf8_locale) == nullptr || strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
		violation("the locale %s is missing: its checks cannot run", utf8_locale);
	setlocale(LC_CTYPE, "C");
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
	if (report_fd < 0)
		report_fd = STDERR_FILENO;
	check_locales();
	if (mkdtemp(scratch) == nullptr)
		violation("cannot make a scratch directory under /tmp");
	snprintf(image_path, sizeof image_path, "%s/card.gme", scratch);
	snprintf(folder_path, sizeof folder_path, "%s/out", scratch);
	snprintf(new_card_path, sizeof new_card_path, "%s/new.mcr", scratch);
	snprintf(packed_path, sizeof packed_path, "%s/packed.mcr", scratch);
	snprintf(base_path, sizeof base_path, "%s/base.mcr", scratch);
	atexit(remove_scratch);
	int captured_fd = memfd_create("sorvik-stdout", MFD_CLOEXEC);
	if (captured_fd < 0 || dup2(captured_fd, STDOUT_FILENO) < 0)
		violation("cannot capture standard output in a memory file");
	close(captured_fd);
	errors_fd = memfd_create("sorvik-stderr", MFD_CLOEXEC);
	if (errors_fd < 0)
		violation("cannot make a memory file for standard error");
	silence_stderr(argc, argv);
	return 0;
}

// A file of no card kind, or whose header's card lacks its mark, that has
// a single-save file's magic or size is read as that save, which this
// target's model of a card does not cover; the tests check those files.
bool save_file_shaped(const uint8_t *data, size_t size, const expectation &e)
{
	static const size_t heads[] = {0, card_layout::name_length, frame_length, 0x84};
	if (e.kind != nullptr && e.accepted)
		return false;
	if (size >= 4 && memcmp(data, "\0VSP", 4) == 0)
		return true;
	for (size_t head : heads)
		if (size > head && (size - head) % block_size == 0 && (size - head) / block_size <= card_blocks)
			return true;
	return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	expectation e = expect(data, size);

	if (size == mcx_file_length || save_file_shaped(data, size, e))
		return 0;

	write_image(data, size);
	check_interactive_run(data, size, e);
	check_listing(data, size, e, true);
	check_listing(data, size, e, false);
	check_folder_run(data, size, e);
	check_card_mode(data, size, e);
	check_icons(data, size, e);
	check_naming_rule(data, size, e);
	return 0;
}

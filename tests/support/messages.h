// What the tool says, byte for byte, as the tests expect it: on standard
// output, then the reports on standard error.
#ifndef SORVIK_MESSAGES_H
#define SORVIK_MESSAGES_H

#include <string>

// A save's report, its prompt as it waits for the reply, and the prompt
// with the line feed that the tool writes after the reply. The title is
// as shown.
inline std::string report(int number, size_t blocks, const std::string &description,
			  const std::string &name, const std::string &title = "")
{
	return "Save " + std::to_string(number) + " contains " + std::to_string(blocks) +
	       " blocks.\n\nSave description: " +
	       (description.empty() ? "No description available" : description) +
	       "\n\nSave title: " + (title.empty() ? "No title available" : title) +
	       "\n\nSONY save name: " + name + "\n\n";
}

inline std::string asking(int number)
{
	return "Enter filename for save " + std::to_string(number) + ", or CTRL+C to quit: ";
}

inline std::string prompt(int number) { return asking(number) + "\n"; }

inline const std::string done = "All blocks extracted successfully.\n";
inline const std::string usage =
	"Usage: sorvik <sourcefile>\n"
	"       sorvik [OPTION]... IMAGE...\n"
	"       sorvik -c CARD [OPTION]... [IMAGE]...\n"
	"  -l, --list           list the saves of each image, one line a save\n"
	"  -H, --with-filename  with -l, the image's path first on every line\n"
	"      --no-filename    with -l, never; by default only for many images\n"
	"  -d, --directory=DIR  write every save of each image into DIR\n"
	"  -p, --per-image      with -d, each image's saves into DIR/STEM, STEM\n"
	"                       its file name without its last extension\n"
	"      --index          with -d, a page of the folder's saves,\n"
	"                       DIR/index.html, once they are in place\n"
	"  -c, --card=CARD      put the saves of every image into the card CARD:\n"
	"                       an existing CARD is edited in place; a new one\n"
	"                       starts as the first image when that is a whole\n"
	"                       card and no -s is given, else blank, and is of\n"
	"                       the kind its extension names: .mcr .mcd .mc .srm\n"
	"                       .ddf .ps .psm .bin .vm1 .vmc .mci (raw), .gme,\n"
	"                       .vmp, .vgs .mem; an existing .bin is raw or MCX\n"
	"  -k, --kind=KIND      with -c, a new CARD's kind whatever its name:\n"
	"                       raw, gme, vmp, vgs or mcx (the Vita's encrypted\n"
	"                       card)\n"
	"      --fresh          start as if CARD did not exist; the result\n"
	"                       replaces it\n"
	"      --replace        a save replaces CARD's save of the same name,\n"
	"                       which is marked deleted\n"
	"  -n, --dry-run        with -c or -d: tell what would be done, do nothing\n"
	"  -b, --backup[=CONTROL]\n"
	"                       keep the CARD replaced under a backup name, by\n"
	"                       CONTROL or $VERSION_CONTROL: simple (CARD~),\n"
	"                       numbered (CARD.~N~), existing (numbered if CARD\n"
	"                       has numbered backups; the default) or none\n"
	"  -S, --suffix=SUFFIX  a simple backup's suffix instead of\n"
	"                       $SIMPLE_BACKUP_SUFFIX or ~; implies -b\n"
	"  -s, --select=TEXT    only the saves whose name, title or description\n"
	"                       holds TEXT, ignoring case; may be given again\n"
	"  -x, --exclude=TEXT   leave out the saves that -s TEXT would take; on\n"
	"                       CARD, mark them deleted as a console deletes;\n"
	"                       may be given again\n"
	"      --deleted        the deleted saves too, after the live ones\n"
	"      --json           with -l: one JSON object a line, for each image\n"
	"                       and then for each save\n"
	"      --icons=WHEN     draw each save's icon: auto (on a terminal that\n"
	"                       shows colour), never or always\n"
	"  -f, --format=FORMAT  psx (name field and blocks, the default), mcs\n"
	"                       (directory frame and blocks), raw (blocks) or\n"
	"                       psv (a PS3's signed export)\n"
	"      --pictures[=FORM]\n"
	"                       with -d, each save's icon beside its file: gif\n"
	"                       (every frame, the default) or png (the first)\n"
	"      --picture-scale=N\n"
	"                       each icon pixel as N by N, 1 to 16 (default 4)\n"
	"      --reader=KIND    a card reader's protocol: auto (the default),\n"
	"                       arduino (and the console link) or dexdrive\n"
	"      --reader-timeout=S  seconds a reader's reply may take past its\n"
	"                       time on the line (0.5)\n"
	"  -h, --help           show this help\n"
	"  -V, --version        show the version\n"
	"An IMAGE of - is standard input; an IMAGE or CARD that is a terminal\n"
	"device is a card reader on a serial port.\n"
	"Exit status: 0 when every save asked for was listed or written, 1 when\n"
	"anything failed, the command line was wrong or -s took no save.\n";
inline const std::string no_saves = "The card holds no saves.\n";
// After the last save, for the deleted saves that the run passed over.
inline std::string deleted_left(int count)
{
	return count == 1 ? "The card also holds 1 deleted save; --deleted shows it.\n"
			  : "The card also holds " + std::to_string(count) + " deleted saves; --deleted shows them.\n";
}
inline const std::string not_found = "Source file not found.\n";
inline const std::string not_an_image = "Error. File is not a Dex Drive file.\n";
// The same, in the modes that take many images and single-save files.
inline const std::string no_form = "neither a memory-card image nor a save file\n";
inline const std::string directory_cut = "Error. Source file ends inside the card's directory.\n";
inline const std::string read_error = "Error reading input file\n";
// An output that cannot be opened or written; one that cannot be
// positioned says it without the full stop, after its Fseek line.
inline const std::string write_error = "Error writing output file.\n";
inline const std::string seek_write_error = "Error writing output file\n";
inline const std::string image_refused = "Refusing to overwrite the source file.\n";
inline const std::string too_long = "File name too long.\n";

inline std::string cut_in_save(int number)
{
	return "Error. Source file ends inside save " + std::to_string(number) + ".\n";
}

inline std::string earlier_save_refused(int number)
{
	return "Refusing to overwrite the file of save " + std::to_string(number) + ".\n";
}

// A reason of the tool's own on standard error.
inline std::string refusal(const std::string &why) { return "sorvik: " + why + "\n"; }
// A usage error, on standard error alone, as GNU tools give it.
inline const std::string try_help = "Try 'sorvik --help' for more information.\n";
inline std::string usage_error(const std::string &why) { return refusal(why) + try_help; }
inline const std::string no_file_name = refusal("no file name given");
inline const std::string no_terminal =
	refusal("no terminal to ask for names; -l lists and -d DIR writes without asking");
inline const std::string control_refused = "A file name cannot hold control characters.\n";

// On standard error, each with the system's reason.
inline std::string reason(const std::string &file, const std::string &why)
{
	return "sorvik: " + file + ": " + why + "\n";
}

inline std::string fseek_failed(const std::string &reason) { return "Fseek failed: " + reason + "\n"; }
inline std::string fread_failed(const std::string &reason) { return "Fread failed: " + reason + "\n"; }

inline std::string stdout_failed(const std::string &reason)
{
	return "Error writing standard output: " + reason + "\n";
}

inline std::string setting_failed(const std::string &reason)
{
	return "Error setting the terminal: " + reason + "\n";
}

inline std::string restore_failed(const std::string &reason)
{
	return "Error restoring the terminal: " + reason + "\n";
}

// The terminal turns each line feed into a carriage return and a line feed.
inline std::string on_terminal(const std::string &text)
{
	std::string shown;
	for (char c : text)
		shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
	return shown;
}

#endif

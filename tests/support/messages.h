// What the tool says, byte for byte, as the tests expect it: on standard
// output, then the reports on standard error.
#ifndef SORVIK_MESSAGES_H
#define SORVIK_MESSAGES_H

#include <string>

// A save's report, its prompt as it waits for the reply, and the prompt
// with the line feed that the tool writes after the reply.
inline std::string report(int number, size_t blocks, const std::string &description,
			  const std::string &name)
{
	return "Save " + std::to_string(number) + " contains " + std::to_string(blocks) +
	       " blocks.\n\nSave description: " +
	       (description.empty() ? "No description available" : description) +
	       "\n\nSONY save name: " + name + "\n\n";
}

inline std::string asking(int number)
{
	return "Enter filename for save " + std::to_string(number) + ", or CTRL+C to quit: ";
}

inline std::string prompt(int number) { return asking(number) + "\n"; }

inline const std::string done = "All blocks extracted successfully.\n";
inline const std::string usage = "Usage: sorvik <sourcefile>\n";
inline const std::string not_found = "Source file not found.\n";
inline const std::string not_an_image = "Error. File is not a Dex Drive file.\n";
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

// On standard error, each with the system's reason.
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

#endif

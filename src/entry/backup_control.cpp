// The backup rule read from the command line and the environment, as GNU
// cp reads it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/fail.h"
#include "entry/backup_control.h"

struct control {
	const char *word;
	backup_kind kind;
};

// Synonyms side by side, the clearer first, for the list of them.
static const control controls[] = {
	{"none", backup_kind::none},         {"off", backup_kind::none},
	{"simple", backup_kind::simple},     {"never", backup_kind::simple},
	{"existing", backup_kind::existing}, {"nil", backup_kind::existing},
	{"numbered", backup_kind::numbered}, {"t", backup_kind::numbered},
};

enum class match { found, invalid, ambiguous };

// A whole word wins; a shorter start must lead to one kind, however many
// synonyms it starts.
static match match_control(const char *word, backup_kind &kind)
{
	size_t length = strlen(word);
	const control *first = nullptr;
	bool doubtful = false;

	for (const control &c : controls) {
		if (strncmp(c.word, word, length) != 0)
			continue;
		if (c.word[length] == '\0') {
			kind = c.kind;
			return match::found;
		}
		if (first == nullptr)
			first = &c;
		else if (c.kind != first->kind)
			doubtful = true;
	}
	if (first == nullptr)
		return match::invalid;
	if (doubtful)
		return match::ambiguous;
	kind = first->kind;
	return match::found;
}

// "Valid arguments are:" and a line for each kind, its synonyms on it.
static void tell_valid()
{
	const control *last = nullptr;

	fputs("Valid arguments are:", stderr);
	for (const control &c : controls) {
		fprintf(stderr, last != nullptr && last->kind == c.kind ? ", '%s'" : "\n  - '%s'", c.word);
		last = &c;
	}
	fputc('\n', stderr);
}

static bool read_control(const char *word, const char *from, backup_kind &kind)
{
	match m = match_control(word, kind);

	if (m == match::found)
		return true;
	tell("%s argument '%s' for '%s'", m == match::ambiguous ? "ambiguous" : "invalid", word, from);
	tell_valid();
	return false;
}

static bool given(const char *text)
{
	return text != nullptr && text[0] != '\0';
}

bool read_backup_rule(const char *control, const char *suffix, backup_rule &rule)
{
	const char *from = "--backup";

	if (!given(control)) {
		control = getenv("VERSION_CONTROL");
		from = "VERSION_CONTROL";
	}
	rule.kind = backup_kind::existing;
	if (given(control) && !read_control(control, from, rule.kind))
		return false;
	if (suffix == nullptr)
		suffix = getenv("SIMPLE_BACKUP_SUFFIX");
	rule.suffix = given(suffix) && strchr(suffix, '/') == nullptr ? suffix : "~";
	return true;
}

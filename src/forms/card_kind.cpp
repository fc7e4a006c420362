// The kinds in the order they are tried, the extensions that name each
// when a card is written, and the words that -k names them by; a kind
// that neither names is only read.
#include <string.h>
#include <strings.h>

#include "base/extension.h"
#include "forms/card_kind.h"

const image_kind *const image_kinds[7] = {&mcx_kind, &dex_kind, &zeroed_dex_kind, &raw_kind,
					  &vgs_kind, &vmp_kind, &psv_card_kind};

// A card manager names an MCX card .bin, which names a raw card too: a
// new .bin is raw, an existing one either.
struct named_kinds {
	const char *extension;
	const image_kind *kind;
	const image_kind *other;
};

static const named_kinds extensions[] = {
	{"mcr", &raw_kind, nullptr}, {"mcd", &raw_kind, nullptr}, {"mc", &raw_kind, nullptr},
	{"srm", &raw_kind, nullptr}, {"ddf", &raw_kind, nullptr}, {"ps", &raw_kind, nullptr},
	{"psm", &raw_kind, nullptr}, {"bin", &raw_kind, &mcx_kind}, {"vm1", &raw_kind, nullptr},
	{"vmc", &raw_kind, nullptr}, {"mci", &raw_kind, nullptr}, {"gme", &dex_kind, nullptr},
	{"vmp", &vmp_kind, nullptr}, {"vgs", &vgs_kind, nullptr}, {"mem", &vgs_kind, nullptr},
};

static const struct {
	const char *word;
	const image_kind *kind;
} words[] = {{"raw", &raw_kind}, {"gme", &dex_kind}, {"vmp", &vmp_kind}, {"vgs", &vgs_kind}, {"mcx", &mcx_kind}};

constexpr size_t word_list_room = 64;

static const named_kinds *named_by(const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *dot = strrchr(slash != nullptr ? slash : path, '.');

	if (dot == nullptr)
		return nullptr;
	for (const auto &e : extensions)
		if (same_extension(dot + 1, e.extension))
			return &e;
	return nullptr;
}

const image_kind *kind_of_name(const char *path)
{
	const named_kinds *named = named_by(path);

	return named != nullptr ? named->kind : nullptr;
}

const image_kind *other_kind_of_name(const char *path)
{
	const named_kinds *named = named_by(path);

	return named != nullptr ? named->other : nullptr;
}

const image_kind *kind_of_word(const char *word)
{
	for (const auto &w : words)
		if (strcasecmp(word, w.word) == 0)
			return w.kind;
	return nullptr;
}

const char *kind_words()
{
	static char list[word_list_room];

	list[0] = '\0';
	for (const auto &w : words) {
		if (list[0] != '\0')
			strcat(list, ", ");
		strcat(list, w.word);
	}
	return list;
}

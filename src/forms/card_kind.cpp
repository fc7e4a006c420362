// The kinds in the order they are tried, and the extensions that name
// each when a card is written; a kind that no extension names is only
// read.
#include <string.h>

#include "base/extension.h"
#include "forms/card_kind.h"

const image_kind *const image_kinds[6] = {&dex_kind, &zeroed_dex_kind, &raw_kind,
					  &vgs_kind, &vmp_kind, &psv_card_kind};

static const struct {
	const char *extension;
	const image_kind *kind;
} extensions[] = {
	{"mcr", &raw_kind}, {"mcd", &raw_kind}, {"mc", &raw_kind},   {"srm", &raw_kind},
	{"ddf", &raw_kind}, {"ps", &raw_kind},  {"psm", &raw_kind},  {"bin", &raw_kind},
	{"vm1", &raw_kind}, {"vmc", &raw_kind}, {"mci", &raw_kind},
	{"gme", &dex_kind}, {"vmp", &vmp_kind}, {"vgs", &vgs_kind},  {"mem", &vgs_kind},
};

const image_kind *kind_of_name(const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *dot = strrchr(slash != nullptr ? slash : path, '.');

	if (dot == nullptr)
		return nullptr;
	for (const auto &e : extensions)
		if (same_extension(dot + 1, e.extension))
			return e.kind;
	return nullptr;
}

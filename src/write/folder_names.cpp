// The folder's names in one fixed table, open addressing: room for the
// files of a large collection (49,152 names: three thousand cards of
// fifteen saves each, and more). Past that, or where the folder cannot
// be listed, a name missing from the table is probed on the file system.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "write/folder_names.h"

constexpr size_t slot_count = size_t{1} << 16;
constexpr size_t most_names = slot_count / 4 * 3; // keeps the runs short
constexpr size_t listing_room = 32768;

static known_name slots[slot_count];
static uint32_t used[most_names]; // the slots taken, to clear them again
static size_t held;
static bool complete;

static size_t slot_of(const char *name)
{
	uint64_t h = 0xCBF29CE484222325; // FNV-1a

	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
		h = (h ^ *p) * 0x100000001B3;
	return static_cast<size_t>(h) & (slot_count - 1);
}

// The slot that holds the name, or the empty one where it would go.
static known_name &slot_for(const char *name)
{
	size_t at = slot_of(name);

	while (slots[at].name[0] != '\0' && strcmp(slots[at].name, name) != 0)
		at = (at + 1) & (slot_count - 1);
	return slots[at];
}

known_name *find_name(const char *name)
{
	known_name &slot = slot_for(name);

	return slot.name[0] != '\0' ? &slot : nullptr;
}

known_name *add_name(const char *name)
{
	known_name &slot = slot_for(name);

	if (slot.name[0] != '\0')
		return &slot;
	if (held == most_names) {
		complete = false;
		return nullptr;
	}
	used[held++] = static_cast<uint32_t>(&slot - slots);
	strcpy(slot.name, name);
	slot.state = name_state::unknown;
	return &slot;
}

bool names_complete()
{
	return complete;
}

// What the listing tells of a name without a stat.
static name_state state_of(unsigned char type)
{
	return type == DT_REG || type == DT_UNKNOWN ? name_state::unknown : name_state::other;
}

// A name too long to be one the run gives a file is left out: no save
// looks for it.
static void take_listing(const unsigned char *at, ssize_t length)
{
	for (ssize_t offset = 0; offset < length;) {
		const struct dirent64 *d = reinterpret_cast<const struct dirent64 *>(at + offset);
		offset += d->d_reclen;
		if (strlen(d->d_name) >= file_name_room || strcmp(d->d_name, ".") == 0 ||
		    strcmp(d->d_name, "..") == 0)
			continue;
		known_name *k = add_name(d->d_name);
		if (k != nullptr)
			k->state = state_of(d->d_type);
	}
}

void read_names(int fd)
{
	alignas(struct dirent64) static unsigned char listing[listing_room];
	ssize_t got;

	complete = false;
	if (fd < 0)
		return;
	while ((got = getdents64(fd, listing, sizeof listing)) > 0 || (got < 0 && errno == EINTR))
		if (got > 0)
			take_listing(listing, got);
	complete = got == 0 && held < most_names;
}

void forget_names()
{
	while (held > 0)
		slots[used[--held]] = known_name{};
	complete = false;
}

void no_names()
{
	forget_names();
	complete = true;
}

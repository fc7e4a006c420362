// The folder's names in a table of open addressing whose slots are mapped
// from the system and doubled when three quarters are taken, so that a
// folder of any size is known whole. Where the system has no more to
// map, or the folder cannot be listed, a name missing from the table is
// probed on the file system.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "write/folder_names.h"

constexpr size_t first_slot_count = 1024;
constexpr size_t listing_room = 32768;

struct table {
	known_name *slots;
	size_t count; // a power of two; 0 until the first entry
	size_t held;
};

static table names = {nullptr, 0, 0};
static bool complete;

static size_t slot_of(const known_name &k, size_t count)
{
	uint64_t h = 0xCBF29CE484222325; // FNV-1a

	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(k.name); *p != '\0'; p++)
		h = (h ^ *p) * 0x100000001B3;
	return static_cast<size_t>(h ^ h >> 32) & (count - 1);
}

// The slot that holds the entry, or the empty one where it would go.
static known_name &slot_for(known_name *slots, size_t count, const known_name &k)
{
	size_t at = slot_of(k, count);

	while (slots[at].name[0] != '\0' && strcmp(slots[at].name, k.name) != 0)
		at = (at + 1) & (count - 1);
	return slots[at];
}

static known_name *map_slots(size_t count)
{
	void *room = mmap(nullptr, count * sizeof(known_name), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			  -1, 0);

	return room != MAP_FAILED ? static_cast<known_name *>(room) : nullptr;
}

static void drop_slots(table &t)
{
	if (t.slots != nullptr)
		munmap(t.slots, t.count * sizeof(known_name));
	t.slots = nullptr;
	t.count = t.held = 0;
}

// Twice the slots, every entry moved over; false where the system has
// no room to map, which leaves the table as it was.
static bool grow(table &t)
{
	size_t count = t.count == 0 ? first_slot_count : 2 * t.count;
	known_name *slots = map_slots(count);

	if (slots == nullptr)
		return false;
	for (size_t i = 0; i < t.count; i++)
		if (t.slots[i].name[0] != '\0')
			slot_for(slots, count, t.slots[i]) = t.slots[i];
	size_t held = t.held;
	drop_slots(t);
	t.slots = slots;
	t.count = count;
	t.held = held;
	return true;
}

static known_name *find(const table &t, const known_name &k)
{
	if (t.held == 0)
		return nullptr;
	known_name &slot = slot_for(t.slots, t.count, k);
	return slot.name[0] != '\0' ? &slot : nullptr;
}

// The entry, made when new (a copy of k); null when the table cannot
// grow to take it.
static known_name *add(table &t, const known_name &k)
{
	known_name *found = find(t, k);

	if (found != nullptr)
		return found;
	if (4 * (t.held + 1) > 3 * t.count && !grow(t))
		return nullptr;
	known_name &slot = slot_for(t.slots, t.count, k);
	slot = k;
	t.held++;
	return &slot;
}

static known_name named(const char *name)
{
	known_name k = {};

	strcpy(k.name, name);
	k.state = name_state::unknown;
	return k;
}

known_name *find_name(const char *name)
{
	return find(names, named(name));
}

known_name *add_name(const char *name)
{
	known_name *k = add(names, named(name));

	if (k == nullptr)
		complete = false;
	return k;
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

	complete = true;
	if (fd < 0) {
		complete = false;
		return;
	}
	while ((got = getdents64(fd, listing, sizeof listing)) > 0 || (got < 0 && errno == EINTR))
		if (got > 0)
			take_listing(listing, got);
	complete = complete && got == 0;
}

void forget_names()
{
	drop_slots(names);
	complete = false;
}

void no_names()
{
	forget_names();
	complete = true;
}

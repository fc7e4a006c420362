// The folder's names, and the contents that the run knows under each
// stem, in two tables of open addressing whose slots are mapped from the
// system and doubled when three quarters are taken, so that a folder of
// any size is known whole. Where the system has no more to map, or the
// folder cannot be listed, a name missing from the table is probed on
// the file system.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "write/folder_names.h"

constexpr size_t first_slot_count = 4096;
constexpr size_t listing_room = 32768;

// Each slot's hash apart from its entry, so that a probe reads eight
// hashes a cache line where it would read fewer than one entry; 0 marks
// an empty slot.
struct table {
	uint64_t *hashes;
	known_name *slots;
	size_t count; // a power of two; 0 until the first entry
	size_t held;
	// Keyed by the name, the size and the digest, where the names' table
	// is keyed by the name alone.
	bool by_content;
};

static table names = {nullptr, nullptr, 0, 0, false};
static table contents = {nullptr, nullptr, 0, 0, true};
static bool complete;

// What an entry is looked up by: its name, and in the table of contents
// its size and digest too, with their hash, taken once.
struct lookup {
	const char *name;
	off_t size;
	content_key key;
	uint64_t hash;
};

// Never 0, which marks an empty slot.
static uint64_t slot_hash(uint64_t h)
{
	return h != 0 ? h : 1;
}

// The name's 8-byte words mixed as a file's digest mixes them.
static uint64_t hash_of(const char *name)
{
	size_t length = strlen(name);
	uint64_t h = mix_word(prime_b, length), w;

	for (; length >= sizeof w; name += sizeof w, length -= sizeof w) {
		memcpy(&w, name, sizeof w);
		h = mix_word(h, w);
	}
	w = 0;
	memcpy(&w, name, length);
	return avalanche(mix_word(h, w));
}

static lookup by_name(const char *name)
{
	return {name, 0, {}, slot_hash(hash_of(name))};
}

static lookup by_content(const char *first_name, off_t size, content_key key)
{
	uint64_t h = mix_word(mix_word(hash_of(first_name), key.low), static_cast<uint64_t>(size));

	return {first_name, size, key, slot_hash(avalanche(h))};
}

static bool same_entry(const table &t, const known_name &k, const lookup &l)
{
	return strcmp(k.name, l.name) == 0 && (!t.by_content || (k.size == l.size && k.key == l.key));
}

// The slot that holds the entry, or the empty one where it would go.
static size_t slot_for(const table &t, const lookup &l)
{
	size_t at = static_cast<size_t>(l.hash) & (t.count - 1);

	while (t.hashes[at] != 0 && !(t.hashes[at] == l.hash && same_entry(t, t.slots[at], l)))
		at = (at + 1) & (t.count - 1);
	return at;
}

// An empty slot, for an entry that the table does not hold.
static size_t free_slot(const table &t, uint64_t hash)
{
	size_t at = static_cast<size_t>(hash) & (t.count - 1);

	while (t.hashes[at] != 0)
		at = (at + 1) & (t.count - 1);
	return at;
}

static size_t mapped_length(size_t count)
{
	return count * (sizeof(uint64_t) + sizeof(known_name));
}

static void drop_slots(table &t)
{
	if (t.hashes != nullptr)
		munmap(t.hashes, mapped_length(t.count));
	t.hashes = nullptr;
	t.slots = nullptr;
	t.count = t.held = 0;
}

// Twice the slots, every entry moved over; false where the system has
// no room to map, which leaves the table as it was.
static bool grow(table &t)
{
	size_t count = t.count == 0 ? first_slot_count : 2 * t.count;
	void *room = mmap(nullptr, mapped_length(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (room == MAP_FAILED)
		return false;
	table bigger = t;
	bigger.hashes = static_cast<uint64_t *>(room);
	bigger.slots = reinterpret_cast<known_name *>(bigger.hashes + count);
	bigger.count = count;
	for (size_t i = 0; i < t.count; i++)
		if (t.hashes[i] != 0) {
			size_t at = free_slot(bigger, t.hashes[i]);
			bigger.hashes[at] = t.hashes[i];
			bigger.slots[at] = t.slots[i];
		}
	drop_slots(t);
	t = bigger;
	return true;
}

static known_name *find(const table &t, const lookup &l)
{
	if (t.held == 0)
		return nullptr;
	size_t at = slot_for(t, l);
	return t.hashes[at] != 0 ? &t.slots[at] : nullptr;
}

// The entry, made when new, unknown; null when the table cannot grow to
// take it.
static known_name *add(table &t, const lookup &l)
{
	known_name *found = find(t, l);

	if (found != nullptr)
		return found;
	if (4 * (t.held + 1) > 3 * t.count && !grow(t))
		return nullptr;
	size_t at = free_slot(t, l.hash);
	known_name &slot = t.slots[at];
	t.hashes[at] = l.hash;
	slot = {};
	strcpy(slot.name, l.name);
	slot.state = name_state::unknown;
	slot.size = l.size;
	slot.key = l.key;
	slot.stem_next = 1;
	t.held++;
	return &slot;
}

known_name *find_name(const char *name)
{
	return find(names, by_name(name));
}

known_name *add_name(const char *name)
{
	known_name *k = add(names, by_name(name));

	if (k == nullptr)
		complete = false;
	return k;
}

bool names_complete()
{
	return complete;
}

unsigned holder_of(const char *first_name, off_t size, content_key key)
{
	known_name *found = find(contents, by_content(first_name, size, key));

	return found != nullptr ? found->holder : 0;
}

void hold_content(const char *first_name, off_t size, content_key key, unsigned attempt)
{
	known_name *found = add(contents, by_content(first_name, size, key));

	if (found != nullptr && (found->holder == 0 || found->holder > attempt))
		found->holder = attempt;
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
	drop_slots(contents);
	complete = false;
}

void no_names()
{
	forget_names();
	complete = true;
}

// The folder's names, each kept whole in an entry of its own, and an
// index of them put in name order by a heap sort, which needs no room
// beyond the index; names are found by halving.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "base/mapped_room.h"
#include "write/folder_files.h"

struct listed_file {
	char name[NAME_MAX + 1];
	bool on_page;
};

static mapped_room names;
static mapped_room order; // of uint32_t, each an index into names
static size_t count;

static listed_file *files()
{
	return reinterpret_cast<listed_file *>(names.bytes);
}

static uint32_t *index_of()
{
	return reinterpret_cast<uint32_t *>(order.bytes);
}

static const char *name_at(size_t i)
{
	return files()[index_of()[i]].name;
}

static bool take_name(const struct dirent64 &d)
{
	if (d.d_type != DT_REG && d.d_type != DT_UNKNOWN)
		return true;
	if (!make_room(names, (count + 1) * sizeof(listed_file)) || !make_room(order, (count + 1) * sizeof(uint32_t)))
		return false;
	listed_file &f = files()[count];
	strcpy(f.name, d.d_name);
	f.on_page = false;
	index_of()[count] = static_cast<uint32_t>(count);
	count++;
	return true;
}

// Returns 0, or ENOMEM.
static int take_listing(const unsigned char *at, ssize_t length)
{
	for (ssize_t offset = 0; offset < length;) {
		const struct dirent64 *d = reinterpret_cast<const struct dirent64 *>(at + offset);
		offset += d->d_reclen;
		if (!take_name(*d))
			return ENOMEM;
	}
	return 0;
}

static bool before(size_t a, size_t b)
{
	return strcmp(name_at(a), name_at(b)) < 0;
}

static void swap_at(size_t a, size_t b)
{
	uint32_t kept = index_of()[a];

	index_of()[a] = index_of()[b];
	index_of()[b] = kept;
}

// The heap of the first n places, below place at, made a heap again.
static void sift_down(size_t at, size_t n)
{
	for (size_t child; (child = 2 * at + 1) < n; at = child) {
		if (child + 1 < n && before(child, child + 1))
			child++;
		if (!before(at, child))
			return;
		swap_at(at, child);
	}
}

static void sort_names()
{
	for (size_t at = count / 2; at-- > 0;)
		sift_down(at, count);
	for (size_t n = count; n-- > 1;) {
		swap_at(0, n);
		sift_down(0, n);
	}
}

int list_folder_files(int folder)
{
	alignas(struct dirent64) static unsigned char listing[32768];
	int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ssize_t got;
	int error = 0;

	forget_folder_files();
	if (fd < 0)
		return errno;
	while (error == 0 && ((got = getdents64(fd, listing, sizeof listing)) > 0 || (got < 0 && errno == EINTR)))
		if (got > 0)
			error = take_listing(listing, got);
	if (error == 0 && got < 0)
		error = errno;
	close(fd);
	sort_names();
	return error;
}

void forget_folder_files()
{
	drop_room(names);
	drop_room(order);
	count = 0;
}

size_t folder_file_count()
{
	return count;
}

const char *folder_file(size_t i)
{
	return name_at(i);
}

// The place of the name in name order, or count where it is not held.
static size_t find(const char *name)
{
	size_t low = 0, high = count;

	while (low < high) {
		size_t middle = low + (high - low) / 2;
		int order_of = strcmp(name_at(middle), name);
		if (order_of == 0)
			return middle;
		if (order_of < 0)
			low = middle + 1;
		else
			high = middle;
	}
	return count;
}

bool folder_holds(const char *name)
{
	return find(name) != count;
}

void mark_on_page(const char *name)
{
	size_t at = find(name);

	if (at != count)
		files()[index_of()[at]].on_page = true;
}

bool is_on_page(size_t i)
{
	return files()[index_of()[i]].on_page;
}

// Mapped room, doubled when it runs out, so that a table of n entries is
// moved about log n times.
#include <sys/mman.h>

#include "base/mapped_room.h"

constexpr size_t first_length = 64 * 1024;

bool make_room(mapped_room &room, size_t length)
{
	if (length <= room.length)
		return true;
	size_t grown = room.length == 0 ? first_length : room.length;
	while (grown < length)
		grown *= 2;
	void *at = room.bytes == nullptr
			   ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
			   : mremap(room.bytes, room.length, grown, MREMAP_MAYMOVE);
	if (at == MAP_FAILED)
		return false;
	room.bytes = static_cast<unsigned char *>(at);
	room.length = grown;
	return true;
}

void drop_room(mapped_room &room)
{
	if (room.bytes != nullptr)
		munmap(room.bytes, room.length);
	room = {nullptr, 0};
}

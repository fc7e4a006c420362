// Room that grows by pages mapped from the system, never the allocator,
// for the tables whose size only the folder or the run decides.
#ifndef SORVIK_MAPPED_ROOM_H
#define SORVIK_MAPPED_ROOM_H

#include <stddef.h>

struct mapped_room {
	unsigned char *bytes; // null until the first room is mapped
	size_t length;
};

// Room for at least length bytes, the bytes held kept; false where the
// system has no more to map, which leaves the room as it was.
bool make_room(mapped_room &room, size_t length);
void drop_room(mapped_room &room);

#endif

// The icon's first frame as a PNG: 8 bits a pixel into the palette, the
// transparent entries in tRNS. zlib makes the compressed rows and every
// chunk's CRC; the chunks' framing is ours. zlib takes its memory from a
// fixed arena here, never the allocator.
#include "console/picture.h"

#ifdef SORVIK_ZLIB

#include <string.h>
#include <zlib.h>

static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t header_length = 13;
constexpr unsigned char bit_depth = 8;
constexpr unsigned char palette_colour = 3;
constexpr unsigned char opaque = 0xff, clear = 0x00;
constexpr unsigned char no_filter = 0;
constexpr size_t chunk_framing = 12; // length, type and CRC
constexpr size_t type_length = 4;

// A row is its filter byte and a byte a pixel.
constexpr size_t row_room = 1 + most_picture_side;
constexpr size_t rows_room = row_room * most_picture_side;

// A small window: a row repeats the one above it, at most row_room back.
constexpr int window_bits = 10;
constexpr int memory_level = 5;
constexpr size_t arena_room = 64 * 1024;
constexpr size_t arena_alignment = 16;

// Stored blocks at worst, a few bytes each 16 KiB; the rest of the PNG
// is the other chunks, well inside the spare room.
constexpr size_t deflated_room = rows_room + rows_room / 1024 + 1024;
constexpr size_t png_room = deflated_room + 4096;

static unsigned char rows[rows_room];
static unsigned char png[png_room];
static size_t png_length;
// The compressed rows of the last picture, and their key if they were
// made whole.
static unsigned char deflated[deflated_room];
static size_t deflated_length;
static picture_key made;

alignas(arena_alignment) static unsigned char arena[arena_room];
static size_t arena_used;

static voidpf take_memory(voidpf, uInt items, uInt size)
{
	size_t wanted = (size_t{items} * size + arena_alignment - 1) / arena_alignment * arena_alignment;

	if (wanted > arena_room - arena_used)
		return Z_NULL;
	voidpf memory = arena + arena_used;
	arena_used += wanted;
	return memory;
}

// The arena is emptied whole before each picture.
static void keep_memory(voidpf, voidpf)
{
}

static void put_big_endian(unsigned char *at, uint32_t value)
{
	at[0] = static_cast<unsigned char>(value >> 24);
	at[1] = static_cast<unsigned char>(value >> 16);
	at[2] = static_cast<unsigned char>(value >> 8);
	at[3] = static_cast<unsigned char>(value);
}

// A chunk's data lies at png + png_length + 8, put there by the caller;
// its length before it and its CRC after it.
static unsigned char *chunk_data()
{
	return png + png_length + 2 * type_length;
}

static void end_chunk(const char *type, size_t length)
{
	unsigned char *chunk = png + png_length;

	put_big_endian(chunk, static_cast<uint32_t>(length));
	memcpy(chunk + type_length, type, type_length);
	uLong crc = crc32(crc32(0, Z_NULL, 0), chunk + type_length, static_cast<uInt>(type_length + length));
	put_big_endian(chunk + 2 * type_length + length, static_cast<uint32_t>(crc));
	png_length += chunk_framing + length;
}

static void put_header(int side)
{
	unsigned char *data = chunk_data();

	put_big_endian(data, static_cast<uint32_t>(side));
	put_big_endian(data + 4, static_cast<uint32_t>(side));
	data[8] = bit_depth;
	data[9] = palette_colour;
	data[10] = 0; // deflate
	data[11] = 0; // adaptive filtering, each row's own
	data[12] = 0; // not interlaced
	end_chunk("IHDR", header_length);
}

static void put_palette(const icon_frames &icon)
{
	put_colour_table(icon, chunk_data());
	end_chunk("PLTE", colour_table_length);
}

// An alpha for each entry up to the last transparent one; none where the
// palette has no transparent colour.
static void put_transparency(const icon_frames &icon)
{
	unsigned char *data = chunk_data();
	size_t length = 0;

	for (int i = 0; i < icon_palette_entries; i++) {
		data[i] = icon.palette[i] == transparent_entry ? clear : opaque;
		if (data[i] == clear)
			length = static_cast<size_t>(i) + 1;
	}
	if (length > 0)
		end_chunk("tRNS", length);
}

// The first frame's rows, each pixel its palette index: each row of the
// icon enlarged once and copied scale times.
static size_t put_rows(const icon_frames &icon, int scale)
{
	size_t wide = static_cast<size_t>(scale);
	size_t length = 1 + icon_side * wide;
	unsigned char *row = rows;

	for (int y = 0; y < icon_side; y++) {
		row[0] = no_filter;
		for (int x = 0; x < icon_side; x++)
			memset(row + 1 + static_cast<size_t>(x) * wide, icon_pixel(icon.pixels, y, x), wide);
		for (size_t copy = 1; copy < wide; copy++)
			memcpy(row + copy * length, row, length);
		row += length * wide;
	}
	return static_cast<size_t>(row - rows);
}

static const char *deflate_rows(size_t length)
{
	z_stream stream = {};

	arena_used = 0;
	stream.zalloc = take_memory;
	stream.zfree = keep_memory;
	if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, memory_level, Z_DEFAULT_STRATEGY) !=
	    Z_OK)
		return "zlib could not start";
	stream.next_in = rows;
	stream.avail_in = static_cast<uInt>(length);
	stream.next_out = deflated;
	stream.avail_out = static_cast<uInt>(deflated_room);
	int done = deflate(&stream, Z_FINISH);
	deflateEnd(&stream);
	if (done != Z_STREAM_END)
		return "the compressed icon outgrew its room";
	deflated_length = stream.total_out;
	return nullptr;
}

// The rows come from the first frame's pixels and the scale alone: a
// picture of the last one's key keeps its compressed rows.
static const char *put_image_data(const icon_frames &icon, int scale)
{
	if (!same_but_colours(made, icon, 1, scale, 0)) {
		const char *why = deflate_rows(put_rows(icon, scale));
		if (why != nullptr) {
			made = {};
			return why;
		}
	}
	memcpy(chunk_data(), deflated, deflated_length);
	end_chunk("IDAT", deflated_length);
	return nullptr;
}

const char *make_png(const icon_frames &icon, int scale, picture_bytes &out)
{
	memcpy(png, signature, sizeof signature);
	png_length = sizeof signature;
	put_header(icon_side * scale);
	put_palette(icon);
	put_transparency(icon);
	const char *why = put_image_data(icon, scale);
	if (why != nullptr)
		return why;
	end_chunk("IEND", 0);
	out = {png, png_length};
	return nullptr;
}

bool png_built()
{
	return true;
}

#else

const char *make_png(const icon_frames &, int, picture_bytes &)
{
	return "this build makes no PNG";
}

bool png_built()
{
	return false;
}

#endif

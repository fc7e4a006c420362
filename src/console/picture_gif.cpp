// The icon as a GIF through giflib: one image a frame at the console's
// pace, looped for ever, the palette's transparent colour as its one
// transparent index. giflib writes through our own function into a fixed
// buffer; what it allocates for itself it frees when the file is closed.
#include "console/picture.h"

#ifdef SORVIK_GIFLIB

#include <gif_lib.h>
#include <string.h>

// The console changes a 2-frame icon every 16 of its 50 frames a second,
// a 3-frame one every 11: in hundredths of a second.
constexpr int two_frame_delay = 32;
constexpr int three_frame_delay = 22;
constexpr int colour_resolution = 8; // bits a channel
constexpr int colour_bits = 4;       // 16 palette entries
constexpr int gce_length = 4;
constexpr int loop_block_length = 3;
// giflib writes the global colour table after "GIF89a" and the screen
// descriptor.
constexpr size_t colour_table_at = 6 + 7;

// Each pixel's LZW code is at most 12 bits; the rest is the frames'
// headers and the palette, well inside the spare room.
constexpr size_t gif_room = size_t{most_icon_frames} * most_picture_side * most_picture_side * 3 / 2 + 4096;

static unsigned char gif[gif_room];
static size_t gif_length;
// The key of the picture in gif, if one was made whole.
static picture_key made;

static const char netscape[] = "NETSCAPE2.0";
// Sub-block 1: loop count 0, for ever.
static const GifByteType loop_for_ever[loop_block_length] = {1, 0, 0};

static int put_out(GifFileType *, const GifByteType *bytes, int length)
{
	size_t count = static_cast<size_t>(length);

	if (count > gif_room - gif_length)
		return 0;
	memcpy(gif + gif_length, bytes, count);
	gif_length += count;
	return length;
}

static bool put_palette(GifFileType *file, const icon_frames &icon, int side, int transparent)
{
	GifColorType colours[icon_palette_entries];
	ColorMapObject map = {icon_palette_entries, colour_bits, false, colours};

	for (int i = 0; i < icon_palette_entries; i++) {
		icon_colour c = colour_of_entry(icon.palette[i]);
		colours[i] = {c.red, c.green, c.blue};
	}
	return EGifPutScreenDesc(file, side, side, colour_resolution, transparent < 0 ? 0 : transparent, &map) ==
	       GIF_OK;
}

static bool put_loop(GifFileType *file)
{
	return EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
	       EGifPutExtensionBlock(file, sizeof netscape - 1, netscape) == GIF_OK &&
	       EGifPutExtensionBlock(file, loop_block_length, loop_for_ever) == GIF_OK &&
	       EGifPutExtensionTrailer(file) == GIF_OK;
}

// Each frame is cleared before the next, so that no pixel of one shows
// through a transparent pixel of the next.
static bool put_control(GifFileType *file, const icon_frames &icon, int transparent)
{
	GraphicsControlBlock control = {};
	GifByteType bytes[gce_length];

	control.DisposalMode = DISPOSE_BACKGROUND;
	control.DelayTime = icon.count == 1 ? 0 : icon.count == 2 ? two_frame_delay : three_frame_delay;
	control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
	EGifGCBToExtension(&control, bytes);
	return EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, gce_length, bytes) == GIF_OK;
}

// Each row of the icon is enlarged once and given scale times.
static bool put_frame(GifFileType *file, const icon_frames &icon, int frame, int scale, int transparent)
{
	static GifPixelType line[most_picture_side];
	int side = icon_side * scale;

	if ((icon.count > 1 || transparent >= 0) && !put_control(file, icon, transparent))
		return false;
	if (EGifPutImageDesc(file, 0, 0, side, side, false, nullptr) != GIF_OK)
		return false;
	for (int row = 0; row < icon_side; row++) {
		for (int column = 0; column < icon_side; column++)
			memset(line + column * scale, picture_pixel(icon, frame, row, column, transparent),
			       static_cast<size_t>(scale));
		for (int copy = 0; copy < scale; copy++)
			if (EGifPutLine(file, line, side) != GIF_OK)
				return false;
	}
	return true;
}

static bool put_frames(GifFileType *file, const icon_frames &icon, int scale, int transparent)
{
	if (!put_palette(file, icon, icon_side * scale, transparent))
		return false;
	if (icon.count > 1 && !put_loop(file))
		return false;
	for (int frame = 0; frame < icon.count; frame++)
		if (!put_frame(file, icon, frame, scale, transparent))
			return false;
	return true;
}

// Returns null, or why giflib could not make the picture.
static const char *encode(const icon_frames &icon, int scale)
{
	int error = 0, closing = 0;

	gif_length = 0;
	GifFileType *file = EGifOpen(nullptr, put_out, &error);
	if (file == nullptr)
		return GifErrorString(error);
	EGifSetGifVersion(file, true);
	bool whole = put_frames(file, icon, scale, transparent_index(icon));
	if (!whole)
		error = file->Error;
	// Closing writes the trailer, and frees the file either way.
	if (EGifCloseFile(file, &closing) != GIF_OK && whole) {
		whole = false;
		error = closing;
	}
	return whole ? nullptr : GifErrorString(error);
}

// The LZW data, and all else but the colour table, comes from the key
// alone: a picture of the last one's key is its bytes, recoloured.
const char *make_gif(const icon_frames &icon, int scale, picture_bytes &out)
{
	if (same_but_colours(made, icon, icon.count, scale, transparent_entries(icon))) {
		put_colour_table(icon, gif + colour_table_at);
	} else {
		const char *why = encode(icon, scale);
		if (why != nullptr) {
			made = {};
			return why;
		}
	}
	out = {gif, gif_length};
	return nullptr;
}

bool gif_built()
{
	return true;
}

#else

const char *make_gif(const icon_frames &, int, picture_bytes &)
{
	return "this build makes no GIF";
}

bool gif_built()
{
	return false;
}

#endif

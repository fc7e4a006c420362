// The picture forms, and what their encoders share.
#include <string.h>

#include "console/picture.h"

// Picks the encoder for a picture form and holds the palette and pixel helpers that encoders
// share. The GIF encoder folds transparent pixels onto one index; each encoder passes its own key
// to same_but_colours to learn whether its last compressed pixels can stay.
const char *picture_extension(picture_format format)
{
	return format == picture_format::png ? "png" : "gif";
}

const char *picture_refusal(picture_format format)
{
	if (format == picture_format::gif && !gif_built())
		return "--pictures=gif needs the tool built with giflib (Debian: libgif-dev)";
	if (format == picture_format::png && !png_built())
		return "--pictures=png needs the tool built with zlib (Debian: zlib1g-dev)";
	return nullptr;
}

const char *make_picture(const icon_frames &icon, picture_format format, int scale, picture_bytes &out)
{
	return format == picture_format::png ? make_png(icon, scale, out) : make_gif(icon, scale, out);
}

int transparent_index(const icon_frames &icon)
{
	for (int i = 0; i < icon_palette_entries; i++)
		if (icon.palette[i] == transparent_entry)
			return i;
	return -1;
}

// With palette entries 0 and 5 both transparent, a pixel of index 5 comes back as 0.
int picture_pixel(const icon_frames &icon, int frame, int row, int column, int transparent)
{
	int index = icon_pixel(icon.pixels + icon_frame_bytes * frame, row, column);

	return icon.palette[index] == transparent_entry ? transparent : index;
}

void put_colour_table(const icon_frames &icon, unsigned char *at)
{
	for (int i = 0; i < icon_palette_entries; i++, at += 3) {
		icon_colour c = colour_of_entry(icon.palette[i]);
		at[0] = c.red;
		at[1] = c.green;
		at[2] = c.blue;
	}
}

bool same_but_colours(picture_key &key, const icon_frames &icon, int frames, int scale, uint16_t clear)
{
	size_t length = icon_frame_bytes * static_cast<size_t>(frames);

	if (key.frames == frames && key.scale == scale && key.clear == clear &&
	    memcmp(key.pixels, icon.pixels, length) == 0)
		return true;
	// The key changes before the new picture is encoded, so an encoder that then fails must clear
	// it, or the next call would match bytes never finished.
	key.frames = frames;
	key.scale = scale;
	key.clear = clear;
	memcpy(key.pixels, icon.pixels, length);
	return false;
}

uint16_t transparent_entries(const icon_frames &icon)
{
	uint16_t clear = 0;

	// Bit i stands for entry i: entries 0 and 5 transparent give 0x21.
	for (int i = 0; i < icon_palette_entries; i++)
		if (icon.palette[i] == transparent_entry)
			clear = static_cast<uint16_t>(clear | 1u << i);
	return clear;
}

// A save's icon as a picture file: a GIF of every frame at the console's
// pace, or a PNG of the first, each pixel enlarged to a square of scale
// by scale. The bytes are made in a buffer of the encoder's own.
#ifndef SORVIK_PICTURE_H
#define SORVIK_PICTURE_H

#include <stddef.h>
#include <stdint.h>

#include "console/icon.h"

enum class picture_format { none, gif, png };

constexpr int least_picture_scale = 1;
constexpr int most_picture_scale = 16;
constexpr int default_picture_scale = 4;
constexpr int most_icon_frames = 3;
constexpr int icon_palette_entries = 16;
constexpr size_t icon_frame_bytes = sizeof(icon::pixels);
constexpr int most_picture_side = icon_side * most_picture_scale;

// The icon as the card holds it: its palette, and count frames laid out
// as icon::pixels, one after another.
struct icon_frames {
	uint16_t palette[icon_palette_entries];
	int count; // 1 to most_icon_frames
	const unsigned char *pixels;
};

// A picture's bytes, valid until the next picture is made.
struct picture_bytes {
	const unsigned char *bytes;
	size_t length;
};

// The extension of the form's files, without its dot.
const char *picture_extension(picture_format format);

// Null where this build makes the form, else why it does not, naming the
// Debian package it needs.
const char *picture_refusal(picture_format format);

// Makes the picture; returns null, or why none could be made.
const char *make_picture(const icon_frames &icon, picture_format format, int scale, picture_bytes &out);

// What the encoders share: the first palette index of the transparent
// colour, or -1 for none; and a pixel's index, every transparent one
// given that first index, since a GIF has one transparent index alone.
int transparent_index(const icon_frames &icon);
int picture_pixel(const icon_frames &icon, int frame, int row, int column, int transparent);

// The palette as 16 triples of red, green and blue, as both forms hold it.
constexpr size_t colour_table_length = 3 * icon_palette_entries;
void put_colour_table(const icon_frames &icon, unsigned char *at);

// What a picture's bytes hold beside its colours: the pixels of its
// frames, the scale, and a bit for each palette entry that the form
// treats as transparent. Saves of one game often share their icon's
// pixels, not always its palette: an encoder that meets the key of the
// picture it made last keeps those bytes and writes the new colours
// alone. A key of no frames, as one forgotten, matches none.
struct picture_key {
	int frames;
	int scale;
	uint16_t clear;
	unsigned char pixels[most_icon_frames * icon_frame_bytes];
};

// Whether the picture of the icon's first frames at this scale, these
// entries transparent, is the one of the key but for its colours; the
// key becomes the new picture's either way.
bool same_but_colours(picture_key &key, const icon_frames &icon, int frames, int scale, uint16_t clear);
uint16_t transparent_entries(const icon_frames &icon);

// Each form's own, called only where picture_refusal allows it.
const char *make_gif(const icon_frames &icon, int scale, picture_bytes &out);
const char *make_png(const icon_frames &icon, int scale, picture_bytes &out);
bool gif_built();
bool png_built();

#endif

// Each save's icon as a picture file, through the real tool: every GIF
// read back by giflib and every PNG by libpng, their pixels checked
// against the card's own bytes, and the pictures placed under the folder
// mode's rules.
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "card_test.h"

using card_image::image;

namespace {

namespace fs = std::filesystem;

constexpr size_t palette_at = card_layout::palette_at;
constexpr size_t frame_at = card_layout::icon_frame_at;
constexpr size_t frame_length = 128;
constexpr int side = 16;

// A colour as 0xRRGGBB, or none for a transparent pixel.
using colour = std::optional<uint32_t>;

// 5 bits widened to 8, the top bits repeated below.
uint32_t widened(uint16_t entry)
{
	auto channel = [&](int shift) {
		uint32_t v = entry >> shift & 0x1F;
		return v << 3 | v >> 2;
	};
	return channel(0) << 16 | channel(5) << 8 | channel(10);
}

// What the card says frame f of the icon in block b shows at (x, y) of
// the picture enlarged by scale.
struct card_icon {
	const image &card;
	size_t block;

	uint16_t entry(int index) const
	{
		const unsigned char *at = &card.bytes[card_image::data_at(block) + palette_at + 2 * index];
		return static_cast<uint16_t>(at[0] | at[1] << 8);
	}

	int index(int frame, int x, int y) const
	{
		unsigned char pair = card.bytes[card_image::data_at(block) + frame_at + frame_length * frame + y * 8 + x / 2];
		return x % 2 == 0 ? pair & 0x0F : pair >> 4;
	}

	colour at(int frame, int x, int y, int scale) const
	{
		uint16_t e = entry(index(frame, x / scale, y / scale));
		return e == 0 ? colour{} : colour{widened(e)};
	}
};

// A GIF as giflib reads it: each frame's colours, its delay and its
// transparent index; whether it loops for ever.
struct gif_read {
	int width = 0, height = 0;
	std::vector<std::vector<colour>> frames;
	std::vector<int> delays, transparent;
	bool loops = false;
	bool read = false;
};

bool loops_for_ever(const SavedImage &first)
{
	for (int i = 0; i + 1 < first.ExtensionBlockCount; i++) {
		const ExtensionBlock &e = first.ExtensionBlocks[i], &next = first.ExtensionBlocks[i + 1];
		if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
		    std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0)
			return next.ByteCount == 3 && next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0;
	}
	return false;
}

gif_read read_gif(const std::string &path)
{
	gif_read got;
	int error = 0;
	GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
	if (gif == nullptr)
		return got;
	if (DGifSlurp(gif) == GIF_OK) {
		got.read = true;
		got.width = gif->SWidth;
		got.height = gif->SHeight;
		got.loops = gif->ImageCount > 0 && loops_for_ever(gif->SavedImages[0]);
		for (int f = 0; f < gif->ImageCount; f++) {
			const SavedImage &frame = gif->SavedImages[f];
			GraphicsControlBlock control = {0, false, 0, NO_TRANSPARENT_COLOR};
			DGifSavedExtensionToGCB(gif, f, &control);
			const ColorMapObject *map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
			std::vector<colour> pixels;
			for (int i = 0; i < frame.ImageDesc.Width * frame.ImageDesc.Height; i++) {
				int index = frame.RasterBits[i];
				const GifColorType &c = map->Colors[index];
				pixels.push_back(index == control.TransparentColor
							 ? colour{}
							 : colour{uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue});
			}
			got.frames.push_back(pixels);
			got.delays.push_back(control.DelayTime);
			got.transparent.push_back(control.TransparentColor);
		}
	}
	DGifCloseFile(gif, &error);
	return got;
}

// A PNG as libpng reads it, untransformed: its header, palette, tRNS
// alphas and each pixel's palette index.
struct png_read {
	png_uint_32 width = 0, height = 0;
	int bit_depth = 0, colour_type = 0;
	std::vector<uint32_t> palette;
	std::vector<int> alpha;
	std::vector<int> indices;
	bool read = false;
};

png_read read_png(const std::string &path)
{
	png_read got;
	FILE *file = std::fopen(path.c_str(), "rb");
	if (file == nullptr)
		return got;
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	if (setjmp(png_jmpbuf(png)) == 0) {
		png_init_io(png, file);
		png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
		got.width = png_get_image_width(png, info);
		got.height = png_get_image_height(png, info);
		got.bit_depth = png_get_bit_depth(png, info);
		got.colour_type = png_get_color_type(png, info);
		png_colorp entries = nullptr;
		int count = 0;
		if (png_get_PLTE(png, info, &entries, &count) != 0)
			for (int i = 0; i < count; i++)
				got.palette.push_back(uint32_t(entries[i].red) << 16 | uint32_t(entries[i].green) << 8 |
						      entries[i].blue);
		png_bytep alphas = nullptr;
		int alpha_count = 0;
		if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) != 0)
			got.alpha.assign(alphas, alphas + alpha_count);
		png_bytepp rows = png_get_rows(png, info);
		for (png_uint_32 y = 0; y < got.height; y++)
			got.indices.insert(got.indices.end(), rows[y], rows[y] + got.width);
		got.read = true;
	}
	png_destroy_read_struct(&png, &info, nullptr);
	std::fclose(file);
	return got;
}

// A palette of a few colours, with two transparent entries (0 and 9), so
// that a GIF's one transparent index must stand for both.
const uint16_t test_palette[16] = {0x0000, 0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x4210, 0x0001, 0x5555,
				   0x2AAA, 0x0000, 0x1234, 0x4321, 0x7000, 0x000E, 0x01C0, 0x3C0F};

// Every index in turn, so each palette entry shows.
const unsigned char (&test_pixels())[128]
{
	static unsigned char pixels[128];
	for (int i = 0; i < 128; i++)
		pixels[i] = static_cast<unsigned char>((i * 7 + i / 8) & 0xFF);
	return pixels;
}

// One save at block 1 named ICON, its icon of this flag; later frames
// are the block's own varied bytes.
image icon_card(unsigned char flag, bool marked = true)
{
	image card;
	card.states("Q").name(1, "ICON").icon(1, flag, test_palette, test_pixels());
	if (!marked)
		std::memcpy(&card.bytes[card_image::data_at(1)], "XC", 2);
	return card;
}

// Every frame of the GIF is the card's, pixel for pixel, at this scale.
void expect_gif_is_icon(const gif_read &gif, const card_icon &icon, int frames, int scale)
{
	ASSERT_TRUE(gif.read);
	EXPECT_EQ(gif.width, side * scale);
	EXPECT_EQ(gif.height, side * scale);
	ASSERT_EQ(static_cast<int>(gif.frames.size()), frames);
	for (int f = 0; f < frames; f++) {
		int wrong = 0;
		for (int y = 0; y < side * scale; y++)
			for (int x = 0; x < side * scale; x++)
				wrong += gif.frames[f][y * side * scale + x] != icon.at(f, x, y, scale);
		EXPECT_EQ(wrong, 0) << "frame " << f + 1 << ": pixels that are not the card's";
	}
}

// The PNG is the card's first frame at this scale, with the card's
// palette and the transparent entries' alphas, as said below.
void expect_png_is_icon(const png_read &png, const card_icon &icon, int scale)
{
	ASSERT_TRUE(png.read);
	const png_uint_32 wide = static_cast<png_uint_32>(side * scale);
	EXPECT_EQ(png.width, wide);
	EXPECT_EQ(png.height, wide);
	EXPECT_EQ(png.bit_depth, 8);
	EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
	std::vector<uint32_t> palette;
	std::vector<int> alpha;
	size_t alphas = 0;
	for (int i = 0; i < 16; i++) {
		palette.push_back(widened(icon.entry(i)));
		alpha.push_back(icon.entry(i) == 0 ? 0 : 255);
		if (icon.entry(i) == 0)
			alphas = static_cast<size_t>(i) + 1;
	}
	alpha.resize(alphas);
	EXPECT_EQ(png.palette, palette);
	EXPECT_EQ(png.alpha, alpha);
	ASSERT_EQ(png.indices.size(), size_t{wide} * wide);
	int wrong = 0;
	for (png_uint_32 y = 0; y < wide; y++)
		for (png_uint_32 x = 0; x < wide; x++)
			wrong += png.indices[y * wide + x] != icon.index(0, static_cast<int>(x) / scale, static_cast<int>(y) / scale);
	EXPECT_EQ(wrong, 0) << "pixels that are not the first frame's";
}

class pictures : public card_test {
protected:
	std::string out(const std::string &name) const { return path("out/" + name); }
};

} // namespace

// Flags 0x11 to 0x13 are icons of 1 to 3 frames, changing every 32 or 22
// hundredths of a second and looping for ever; a still one does not
// loop. Any other flag, or a block without its "SC" mark, is no icon,
// and gets no picture.
TEST_F(pictures, the_icon_flag_decides_the_frames)
{
	const struct {
		unsigned char flag;
		bool marked;
		int frames; // 0: no icon
		int delay;
	} rows[] = {
	    {0x11, true, 1, 0}, {0x12, true, 2, 32}, {0x13, true, 3, 22},
	    {0x00, true, 0, 0}, {0x14, true, 0, 0},  {0x11, false, 0, 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE("flag " + std::to_string(row.flag) + (row.marked ? "" : ", no mark"));
		fs::remove_all(path("out"));
		const image card = icon_card(row.flag, row.marked);
		std::string name = put(card);
		outcome o = run(folder_run({"-d", "out", "--pictures", name}));
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 0);
		if (row.frames == 0) {
			EXPECT_EQ(o.out, name + ": save 1, 1 blocks: out/ICON.psx, no icon\n");
			EXPECT_FALSE(file_exists(out("ICON.gif")));
			continue;
		}
		EXPECT_EQ(o.out, name + ": save 1, 1 blocks: out/ICON.psx, out/ICON.gif\n");
		gif_read gif = read_gif(out("ICON.gif"));
		expect_gif_is_icon(gif, {card, 1}, row.frames, 4);
		EXPECT_EQ(gif.loops, row.frames > 1);
		for (int f = 0; f < row.frames; f++) {
			EXPECT_EQ(gif.delays[f], row.delay) << "frame " << f + 1;
			EXPECT_EQ(gif.transparent[f], 0) << "the first transparent entry";
		}
	}
}

// An icon with no transparent entry has no transparent index; the scale
// enlarges each pixel to a square.
TEST_F(pictures, opaque_icon_at_each_scale)
{
	uint16_t opaque[16];
	for (int i = 0; i < 16; i++)
		opaque[i] = static_cast<uint16_t>(0x0421 * (i + 1));
	image card;
	card.states("Q").name(1, "OPAQUE").icon(1, 0x12, opaque, test_pixels());
	std::string name = put(card);
	for (int scale : {1, 3, 16}) {
		SCOPED_TRACE("scale " + std::to_string(scale));
		fs::remove_all(path("out"));
		outcome o = run(folder_run({"-d", "out", "--pictures=gif", "--picture-scale=" + std::to_string(scale), name}));
		EXPECT_EQ(o.status, 0) << o.err;
		gif_read gif = read_gif(out("OPAQUE.gif"));
		expect_gif_is_icon(gif, {card, 1}, 2, scale);
		for (int t : gif.transparent)
			EXPECT_EQ(t, NO_TRANSPARENT_COLOR);
	}
}

// The PNG is the first frame, 8 bits a pixel into the palette, each
// transparent entry's alpha 0 in tRNS, which ends at the last of them;
// none where no entry is transparent.
TEST_F(pictures, png_holds_the_first_frame_and_its_palette)
{
	uint16_t opaque[16];
	for (int i = 0; i < 16; i++)
		opaque[i] = static_cast<uint16_t>(0x7FFF - i);
	image card;
	card.states("QQ").name(1, "CLEAR").icon(1, 0x13, test_palette, test_pixels());
	card.name(2, "OPAQUE").icon(2, 0x11, opaque, test_pixels());
	std::string name = put(card);
	outcome o = run(folder_run({"-d", "out", "--pictures=PNG", "--picture-scale=3", name}));
	EXPECT_EQ(o.out, name + ": save 1, 1 blocks: out/CLEAR.psx, out/CLEAR.png\n" + name +
			     ": save 2, 1 blocks: out/OPAQUE.psx, out/OPAQUE.png\n");
	EXPECT_EQ(o.status, 0) << o.err;
	for (size_t block : {1u, 2u}) {
		SCOPED_TRACE("save " + std::to_string(block));
		png_read png = read_png(out(block == 1 ? "CLEAR.png" : "OPAQUE.png"));
		expect_png_is_icon(png, {card, block}, 3);
		EXPECT_EQ(png.alpha.size(), block == 1 ? 10u : 0u);
	}
}

// Saves of one game often share their icon's pixels and not its palette.
// Each picture holds its own colours and transparency, byte for byte the
// picture its save gets alone, whatever the save before it had: the same
// transparent entries, others, another count of frames, or none.
TEST_F(pictures, saves_sharing_pixels_keep_their_own_colours)
{
	uint16_t recoloured[16], moved[16], still[16], moving[16], opaque[16];
	for (int i = 0; i < 16; i++) {
		recoloured[i] = test_palette[i] == 0 ? 0 : static_cast<uint16_t>(test_palette[i] ^ 0x1CE7);
		moved[i] = i == 4 ? 0 : static_cast<uint16_t>(0x0421 * (i + 1));
		still[i] = i == 4 ? 0 : static_cast<uint16_t>(moved[i] ^ 0x2000);
		moving[i] = i == 4 ? 0 : static_cast<uint16_t>(moved[i] ^ 0x0010);
		opaque[i] = static_cast<uint16_t>(0x7FFF - i);
	}
	const struct {
		const char *name;
		unsigned char flag;
		int frames;
		const uint16_t (&palette)[16];
	} saves[] = {
	    {"FIRST", 0x13, 3, test_palette}, {"RECOLOURED", 0x13, 3, recoloured}, {"MOVED", 0x13, 3, moved},
	    {"STILL", 0x11, 1, still},        {"MOVING", 0x13, 3, moving},         {"OPAQUE", 0x11, 1, opaque},
	};
	const size_t count = std::size(saves);
	// The later frames alike in every save too, the block's own bytes
	// being another's in each block.
	auto later_frames = [](image &card, size_t block) {
		for (size_t i = 0; i < 2 * frame_length; i++)
			card.bytes[card_image::data_at(block) + frame_at + frame_length + i] = test_pixels()[(i * 5) % frame_length];
	};
	image card;
	card.states(std::string(count, 'Q'));
	for (size_t i = 0; i < count; i++) {
		card.name(i + 1, saves[i].name).icon(i + 1, saves[i].flag, saves[i].palette, test_pixels());
		later_frames(card, i + 1);
	}
	std::string together = put(card);
	for (std::string format : {"gif", "png"}) {
		SCOPED_TRACE(format);
		fs::remove_all(path("out"));
		outcome o = run(folder_run({"-d", "out", "--pictures=" + format, together}));
		ASSERT_EQ(o.status, 0) << o.err;
		for (size_t i = 0; i < count; i++) {
			SCOPED_TRACE(saves[i].name);
			const std::string picture = std::string(saves[i].name) + "." + format;
			card_icon icon = {card, i + 1};
			if (format == "gif")
				expect_gif_is_icon(read_gif(out(picture)), icon, saves[i].frames, 4);
			else
				expect_png_is_icon(read_png(out(picture)), icon, 4);
			image single;
			single.states("Q").name(1, saves[i].name).icon(1, saves[i].flag, saves[i].palette, test_pixels());
			later_frames(single, 1);
			std::string alone = put(single, card_image::full_size, "alone.gme");
			fs::remove_all(path("alone"));
			ASSERT_EQ(run(folder_run({"-d", "alone", "--pictures=" + format, alone})).status, 0);
			EXPECT_TRUE(read_file(out(picture)) == read_file(path("alone/" + picture)))
			    << "not the picture the save gets alone";
		}
	}
}

// The picture takes its save's name, the form's extension replaced (a
// raw save's name has none, and keeps its own); made under the folder's
// rules: found unchanged again, never replacing another file, whose
// save's line says so and fails the run, and not made at all in a dry
// run.
TEST_F(pictures, named_and_placed_as_the_saves_are)
{
	const image card = icon_card(0x11);
	std::string name = put(card);
	const std::string line = name + ": save 1, 1 blocks: ";
	const std::string gif_bytes = [&] {
		run(folder_run({"-d", "first", "--pictures", name}));
		return read_file(path("first/ICON.gif"));
	}();
	ASSERT_FALSE(gif_bytes.empty());

	EXPECT_EQ(run(folder_run({"-d", "out", "-f", "raw", "--pictures", name})).out,
		  line + "out/ICON, out/ICON.gif\n");
	EXPECT_EQ(run(folder_run({"-d", "out", "-f", "mcs", "--pictures", name})).out,
		  line + "out/ICON.mcs, unchanged out/ICON.gif\n");
	EXPECT_EQ(read_file(out("ICON.gif")), gif_bytes);

	// A save of the same name with other bytes goes in as ICON-2.psx, its
	// picture beside it as ICON-2.gif.
	card_image::write_file(out("ICON.psx"), "another save");
	EXPECT_EQ(run(folder_run({"-d", "out", "--pictures", name})).out, line + "out/ICON-2.psx, out/ICON-2.gif\n");

	card_image::write_file(out("ICON.gif"), "another picture");
	fs::remove(out("ICON-2.gif"));
	outcome n = run(folder_run({"-n", "-d", "out", "--pictures", name}));
	EXPECT_EQ(n.out, line + "unchanged out/ICON-2.psx, out/ICON-2.gif\n");
	EXPECT_FALSE(file_exists(out("ICON-2.gif"))) << "a dry run makes nothing";

	card_image::write_file(out("ICON-2.gif"), "another picture");
	outcome o = run(folder_run({"-d", "out", "--pictures", "-f", "raw", name}));
	EXPECT_EQ(o.out, line + "unchanged out/ICON, no picture: out/ICON.gif is another file\n");
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(read_file(out("ICON.gif")), "another picture");
	std::set<std::string> left;
	for (const auto &e : fs::directory_iterator(path("out")))
		left.insert(e.path().filename().string());
	EXPECT_EQ(left, (std::set<std::string>{"ICON", "ICON.mcs", "ICON.psx", "ICON-2.psx", "ICON.gif", "ICON-2.gif"}));
}

// A card that ends inside a save's blocks: that save gets neither its
// file nor its picture, whether the end cuts its icon or a later block;
// the saves before it get both.
TEST_F(pictures, a_cut_save_gets_no_picture)
{
	image card;
	card.states("QQRS").name(1, "WHOLE").icon(1, 0x13, test_palette, test_pixels());
	card.name(2, "CUT").icon(2, 0x13, test_palette, test_pixels());
	const struct {
		const char *label;
		size_t size;
	} cuts[] = {
	    {"inside the icon's second frame", card_image::data_at(2) + frame_at + frame_length + 5},
	    {"inside its last block", card_image::data_at(4) + 100},
	};
	for (const auto &cut : cuts) {
		SCOPED_TRACE(cut.label);
		fs::remove_all(path("out"));
		std::string name = put(card, cut.size);
		outcome o = run(folder_run({"-d", "out", "--pictures", name}));
		EXPECT_EQ(o.out, name + ": save 1, 1 blocks: out/WHOLE.psx, out/WHOLE.gif\n");
		EXPECT_EQ(o.err, "sorvik: " + name + ": " + cut_in_save(2));
		EXPECT_EQ(o.status, 1);
		EXPECT_FALSE(file_exists(out("CUT.psx")));
		EXPECT_FALSE(file_exists(out("CUT.gif")));
		expect_gif_is_icon(read_gif(out("WHOLE.gif")), {card, 1}, 3, 4);
	}
}

// The scale is a plain number from 1 to 16, and the pictures go with -d
// alone; the refusal says why, as a usage error.
TEST_F(pictures, the_options_are_checked)
{
	std::string name = put(icon_card(0x11));
	const struct {
		std::vector<std::string> args;
		std::string reason;
	} rows[] = {
	    {{"--picture-scale=0"}, "--picture-scale takes 1 to 16, not '0'"},
	    {{"--picture-scale=17"}, "--picture-scale takes 1 to 16, not '17'"},
	    {{"--picture-scale=-1"}, "--picture-scale takes 1 to 16, not '-1'"},
	    {{"--picture-scale=+4"}, "--picture-scale takes 1 to 16, not '+4'"},
	    {{"--picture-scale=4x"}, "--picture-scale takes 1 to 16, not '4x'"},
	    {{"--picture-scale="}, "--picture-scale takes 1 to 16, not ''"},
	    {{"--picture-scale=99999999999999999999"}, "--picture-scale takes 1 to 16, not '99999999999999999999'"},
	    {{"--pictures=jpeg"}, "unknown picture format 'jpeg' (gif, png)"},
	    {{"--pictures=png", "--pictures=gif"}, "--pictures given twice with another format"},
	};
	for (const auto &row : rows) {
		std::vector<std::string> args = {"-d", "out", "--pictures"};
		if (row.args[0].starts_with("--pictures"))
			args.pop_back();
		args.insert(args.end(), row.args.begin(), row.args.end());
		args.push_back(name);
		SCOPED_TRACE(row.args[0]);
		outcome o = run(folder_run(args));
		EXPECT_EQ(o.err, "sorvik: " + row.reason + "\n" + try_help);
		EXPECT_EQ(o.out, "");
		EXPECT_EQ(o.status, 1);
	}
	const struct {
		std::vector<std::string> args;
		std::string reason;
	} modes[] = {
	    {{"-l", "--pictures", name}, "--pictures goes only with -d"},
	    {{"-c", "new.mcr", "--pictures=png", name}, "--pictures goes only with -d"},
	    {{"-d", "out", "--picture-scale=2", name}, "--picture-scale goes only with --pictures"},
	    {{"-d", "out", "--pictures", name, "--picture-scale"}, "--picture-scale needs a scale"},
	};
	for (const auto &row : modes) {
		outcome o = run(folder_run(row.args));
		EXPECT_EQ(o.err, "sorvik: " + row.reason + "\n" + try_help) << row.args[0];
		EXPECT_EQ(o.status, 1);
	}
	EXPECT_FALSE(file_exists(path("out")));
	EXPECT_FALSE(file_exists(path("new.mcr")));

	// The bounds themselves are taken.
	for (const char *scale : {"1", "16"}) {
		fs::remove_all(path("out"));
		outcome o = run(folder_run({"-d", "out", "--pictures", std::string("--picture-scale=") + scale, name}));
		EXPECT_EQ(o.status, 0) << scale << ": " << o.err;
		EXPECT_EQ(read_gif(out("ICON.gif")).width, 16 * std::stoi(scale));
	}
}

// Writes the benchmark's cards, as the card reader's images: one of 15
// one-block saves, one holding a single 15-block save, and one of 15
// one-block saves whose titles need CP932 (kana, kanji and a circled
// digit of the NEC rows) beyond the full-width letters. Each save's first
// block begins as a real save's does, with its title in full-width
// Shift-JIS letters. Same bytes on every run.
//
//   make_cards <card of 15 saves> <card of one 15-block save> <card of CP932 titles>
#include <cstdio>
#include <string>
#include <string_view>

#include "card_image.h"

namespace {

using card_layout::save_mark;
using card_layout::one_icon_frame;
using card_layout::icon_flag_at;
using card_layout::block_count_at;
using card_layout::title_at;
using card_layout::title_length;

// Shift-JIS full-width forms of the characters the titles use: the
// letters and digits run in the order of their ASCII counterparts.
constexpr unsigned char full_width_lead = 0x82;
constexpr unsigned char full_width_zero = 0x4F;
constexpr unsigned char full_width_upper_a = 0x60;
constexpr unsigned char full_width_lower_a = 0x81;
constexpr unsigned char ideographic_space[] = {0x81, 0x40};

std::string full_width(std::string_view ascii)
{
	std::string out;
	for (char c : ascii) {
		if (c == ' ') {
			out.append(reinterpret_cast<const char *>(ideographic_space), 2);
			continue;
		}
		unsigned char trail = c >= '0' && c <= '9'   ? full_width_zero + (c - '0')
		                      : c >= 'A' && c <= 'Z' ? full_width_upper_a + (c - 'A')
		                                             : full_width_lower_a + (c - 'a');
		out.push_back(static_cast<char>(full_width_lead));
		out.push_back(static_cast<char>(trail));
	}
	return out;
}

// The head of the save's first block; the title, in Shift-JIS, is cut to
// its field and zero-padded.
void title_bytes(card_image::image &card, size_t first, size_t blocks, std::string_view shift_jis)
{
	unsigned char *head = &card.bytes[card_image::data_at(first)];
	std::string text(shift_jis.substr(0, title_length));
	std::memcpy(head, save_mark, 2);
	head[icon_flag_at] = one_icon_frame;
	head[block_count_at] = static_cast<unsigned char>(blocks);
	std::memset(head + title_at, 0, title_length);
	std::memcpy(head + title_at, text.data(), text.size());
}

void title(card_image::image &card, size_t first, size_t blocks, std::string_view ascii)
{
	title_bytes(card, first, blocks, full_width(ascii));
}

std::string two_digits(size_t n)
{
	char buf[3];
	std::snprintf(buf, sizeof buf, "%02zu", n);
	return buf;
}

card_image::image fifteen_saves()
{
	card_image::image card;
	for (size_t b = 1; b <= card_image::blocks; b++) {
		std::string n = two_digits(b);
		card.chain({b});
		card.description(b, "MERIDIAN TRAILS  Stage " + n + "  Lives 3")
		    .name(b, "BXBENCH-001" + n + "MERIDIAN");
		title(card, b, 1, "MERIDIAN TRAILS " + n);
	}
	return card;
}

// "冒険の記録" (a record of the adventure), the save's number in
// full-width digits, then "①".
constexpr char adventure_record[] = "\x96\x60\x8C\xAF\x82\xCC\x8B\x4C\x98\x5E\x81\x40";
constexpr char circled_one[] = "\x87\x40";

card_image::image cp932_titles()
{
	card_image::image card;
	for (size_t b = 1; b <= card_image::blocks; b++) {
		std::string n = two_digits(b);
		card.chain({b});
		card.description(b, "BOUKEN NO KIROKU  Chapter " + n).name(b, "BIBENCH-003" + n + "BOUKEN");
		title_bytes(card, b, 1, adventure_record + full_width(n) + circled_one);
	}
	return card;
}

card_image::image one_long_save()
{
	card_image::image card;
	std::vector<size_t> blocks;
	for (size_t b = 1; b <= card_image::blocks; b++)
		blocks.push_back(b);
	card.chain(blocks);
	card.description(1, "HARBOUR ATLAS  Full map  Day 210")
	    .name(1, "BXBENCH-00200HARBOUR");
	title(card, 1, card_image::blocks, "HARBOUR ATLAS World 15");
	return card;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: make_cards <card of 15 saves> <card of one 15-block save> "
				     "<card of CP932 titles>\n");
		return 1;
	}
	try {
		fifteen_saves().write(argv[1]);
		one_long_save().write(argv[2]);
		cp932_titles().write(argv[3]);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_cards: %s\n", e.what());
		return 1;
	}
	return 0;
}

// Writes the benchmark's collection: 300 cards of the card reader's kind,
// holding 1 to 15 saves each, 20 cards of each count in a shuffled order
// (8 saves a card on average, 2,400 in all). Each save has a name field as
// the console writes it (region, product code, the game's own part), a
// description, and a title and an icon in its first block; most take one
// block and some more. Games name their saves in one of three ways: always
// the same name, a numbered slot, or a serial of their own. So a few names
// clash, within a card or across cards, and most do not. Every save's bytes
// differ from every other's. Same bytes on every run, from every compiler.
//
//   make_collection [-n CARDS] [-r] DIR
//   make_collection -c COPIES DIR
//
// Writes DIR/card-001.gme to DIR/card-300.gme (or CARDS cards, a multiple
// of 15, the same share of each count), and prints on standard output
// "saves S blocks B clashes C": the saves, the blocks they hold, and the
// saves whose name an earlier save (in the order of the cards) has. With
// -r, names recur as in a collection of one player's cards: one game's
// save, always of the same name, on a tenth of the cards, and on every
// card one save named as one of a few dozen that every card shares.
// With -c, 800 cards of 10 one-block saves, 8,000 in all, of which COPIES
// (a divisor of 8,000), spread evenly, share one name and each other has
// a name of its own: collections that differ only in how often one name
// recurs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "card_image.h"

namespace {

constexpr size_t default_cards = 300;
constexpr size_t most_saves = card_image::blocks;
// With -r: the one game's share of the cards, and the names every card shares.
constexpr size_t recurring_game_one_in = 10;
constexpr unsigned shared_names = 36;
const char shared_stem[] = "BASLUS-00000SHARED";
// With -c: the cards, their saves, and the names.
constexpr size_t copies_cards = 800;
constexpr size_t copies_saves_each = 10;
constexpr size_t copies_saves = copies_cards * copies_saves_each;
const char copied_name[] = "BASLUS-00000COPIED";
const char own_name_stem[] = "BASLUS-10000U";
constexpr size_t game_count = 600;
constexpr uint64_t seed = 0x5EED2400;

// Out of 100 games: names always the same, numbered slots, the rest serials.
constexpr unsigned same_name_share = 6;
constexpr unsigned slot_share = 30;
constexpr unsigned slot_count = 20;
// One save in this many takes more than one block, up to extra_blocks more.
constexpr unsigned longer_one_in = 4;
constexpr unsigned extra_blocks = 3;

// Where a save's own bytes begin in its first block, behind the header and
// the one icon frame; a serial there keeps each save apart from the others.
constexpr size_t icon_frame_length = 128;
constexpr size_t save_data_at = card_layout::icon_frame_at + icon_frame_length;

// A small generator with a fixed seed: the same sequence from every
// compiler and library, which the standard's distributions do not promise.
struct sequence {
	uint64_t state = seed;

	uint64_t next()
	{
		uint64_t z = (state += 0x9E3779B97F4A7C15);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
		return z ^ (z >> 31);
	}

	unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

enum class naming { same_name, slot, serial };

struct game {
	std::string product; // region and product code, as in "BASLUS-01384"
	std::string word;    // the game's own part of its names, up to 8 letters
	std::string title;
	naming style;
	uint16_t colour; // of its icon, 15-bit
};

const char *const words[] = {
	"MERIDIAN", "HARBOUR", "ORCHARD", "TIDEWATR", "LANTERN", "STRGLASS", "CINDERS", "FJORDRUN",
	"GALEWIND", "IRONVALE", "KESTREL", "MOSSGATE", "NIGHTOWL", "PALISADE", "QUARRY", "RIVERSKY",
	"SALTMARS", "THORNFLD", "UMBRA", "VELVETRD", "WILDHUNT", "YARROW", "ZEPHYR", "ASHGROVE",
	"BRAMBLE", "COPPERHL", "DUSKFALL", "EMBERLIT", "FROSTPIN", "GRANITE", "HOLLOWAY", "INKWELL",
	"JUNIPER", "KILNWORK", "LARKSPUR", "MARBLE", "NETTLE", "OBSIDIAN", "PEWTER", "QUILLON",
};
const char *const title_tails[] = {"", " II", " 3", " DX", " TURBO", " GOLD", " RACING", " TACTICS"};
const char *const regions[][2] = {
	{"BA", "SLUS"}, {"BA", "SCUS"}, {"BE", "SLES"}, {"BE", "SCES"}, {"BI", "SLPS"}, {"BI", "SLPM"},
};

template <typename T, size_t n>
const T &pick(sequence &r, const T (&from)[n])
{
	return from[r.below(n)];
}

std::string digits(unsigned value, int width)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "%0*u", width, value);
	return buf;
}

std::vector<game> catalogue(sequence &r)
{
	std::vector<game> games;
	for (size_t i = 0; i < game_count; i++) {
		const auto &region = pick(r, regions);
		std::string word = pick(r, words);
		unsigned share = r.below(100);
		naming style = share < same_name_share                ? naming::same_name
			       : share < same_name_share + slot_share ? naming::slot
								      : naming::serial;
		std::string product = std::string(region[0]) + region[1] + "-" + digits(r.below(100000), 5);
		std::string title = word + pick(r, title_tails);
		uint16_t colour = static_cast<uint16_t>(r.below(0x8000));
		games.push_back({product, word, title, style, colour});
	}
	return games;
}

// The name field as the game writes it; the console keeps 20 characters.
std::string save_name(sequence &r, const game &g)
{
	switch (g.style) {
	case naming::same_name: return g.product + g.word;
	case naming::slot: return g.product + g.word.substr(0, 6) + digits(r.below(slot_count), 2);
	case naming::serial: break;
	}
	std::string number = digits(r.below(100000), 5);
	char letter = static_cast<char>('A' + r.below(26));
	return g.product + "V" + number + "@" + letter;
}

// A plain icon: a disc in the game's colour on a transparent ground.
void put_icon(card_image::image &card, size_t block, uint16_t colour)
{
	uint16_t palette[16] = {0, colour};
	unsigned char pixels[128] = {};
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++) {
			int dx = 2 * x - 15, dy = 2 * y - 15;
			if (dx * dx + dy * dy < 200)
				pixels[y * 8 + x / 2] |= static_cast<unsigned char>(1 << (x % 2 * 4));
		}
	card.icon(block, card_layout::one_icon_frame, palette, pixels);
}

struct totals {
	size_t saves = 0;
	size_t blocks = 0;
	size_t clashes = 0;
	std::set<std::string> names;
};

void put_named(card_image::image &card, size_t first, size_t length, sequence &r, const game &g,
	       const std::string &name, totals &t);

// Which name a save takes: its game's, or, with -r, the recurring game's
// or one of the shared ones.
enum class named_as { its_game, recurring_game, shared };

// One save over `length` blocks from `first`, of a game picked at random.
void put_save(card_image::image &card, size_t first, size_t length, sequence &r,
	      const std::vector<game> &games, totals &t, named_as as = named_as::its_game)
{
	const game &g = as == named_as::recurring_game ? games[0] : games[r.below(game_count)];
	std::string name = as == named_as::recurring_game ? g.product + g.word
			 : as == named_as::shared	   ? shared_stem + digits(r.below(shared_names), 2)
						       : save_name(r, g);
	put_named(card, first, length, r, g, name, t);
}

// One save of the game under this name.
void put_named(card_image::image &card, size_t first, size_t length, sequence &r, const game &g,
	       const std::string &name, totals &t)
{
	std::vector<size_t> blocks;
	for (size_t b = first; b < first + length; b++)
		blocks.push_back(b);
	card.chain(blocks);
	// One draw a statement: the operands of + may be taken in any order,
	// and the cards must not depend on the compiler.
	std::string stage = digits(1 + r.below(40), 2);
	std::string hours = digits(r.below(100), 2);
	std::string minutes = digits(r.below(60), 2);
	card.name(first, name).description(first, g.title + "  Stage " + stage + "  Time " + hours + ":" + minutes);
	put_icon(card, first, g.colour);
	card.bytes[card_image::data_at(first) + card_layout::block_count_at] = static_cast<unsigned char>(length);
	card.title(first, card_image::full_width(g.title + " " + digits(1 + r.below(99), 2)));
	std::string serial = "save " + digits(static_cast<unsigned>(t.saves), 5);
	std::memcpy(&card.bytes[card_image::data_at(first) + save_data_at], serial.data(), serial.size());

	t.saves++;
	t.blocks += length;
	// The tool keeps the first 20 bytes of the name field.
	if (!t.names.insert(name.substr(0, 20)).second)
		t.clashes++;
}

// Each save takes one block, and some take more while the card has room
// for one block for each save still to come.
// With -r, the card's first save takes a shared name, and on every tenth
// card its last the recurring game's.
card_image::image make_card(size_t saves, bool recurring, bool with_game, sequence &r,
			    const std::vector<game> &games, totals &t)
{
	card_image::image card;
	size_t next = 1;
	for (size_t i = 0; i < saves; i++) {
		named_as as = !recurring			  ? named_as::its_game
			      : i == 0				  ? named_as::shared
			      : with_game && i == saves - 1 ? named_as::recurring_game
							  : named_as::its_game;
		size_t room = card_image::blocks - (next - 1) - (saves - i);
		size_t length = 1;
		if (r.below(longer_one_in) == 0)
			length += std::min<size_t>(room, 1 + r.below(extra_blocks));
		put_save(card, next, length, r, games, t, as);
		next += length;
	}
	return card;
}

// With -c: save number `at` of the collection takes the shared name when
// it falls on the spread, else a name of its own.
card_image::image copies_card(size_t card_number, size_t copies, sequence &r, const std::vector<game> &games,
			      totals &t)
{
	card_image::image card;
	for (size_t i = 0; i < copies_saves_each; i++) {
		size_t at = card_number * copies_saves_each + i;
		std::string name = at % (copies_saves / copies) == 0
					   ? copied_name
					   : own_name_stem + digits(static_cast<unsigned>(at), 5);
		put_named(card, i + 1, 1, r, games[r.below(game_count)], name, t);
	}
	return card;
}

std::string card_path(const char *folder, size_t i, size_t cards)
{
	return std::string(folder) + "/card-" + digits(static_cast<unsigned>(i + 1), cards >= 1000 ? 4 : 3) + ".gme";
}

// The same share of cards of each count of saves, in an order shuffled
// once.
std::vector<size_t> save_counts(size_t cards, sequence &r)
{
	std::vector<size_t> counts;
	for (size_t n = 1; n <= most_saves; n++)
		counts.insert(counts.end(), cards / most_saves, n);
	for (size_t i = counts.size() - 1; i > 0; i--)
		std::swap(counts[i], counts[r.below(static_cast<unsigned>(i + 1))]);
	return counts;
}

} // namespace

int main(int argc, char **argv)
{
	size_t cards = default_cards, copies = 0;
	bool recurring = false;
	int at = 1;
	for (; at < argc - 1; at++) {
		if (std::strcmp(argv[at], "-r") == 0)
			recurring = true;
		else if (std::strcmp(argv[at], "-n") == 0 && at + 1 < argc - 1)
			cards = std::strtoul(argv[++at], nullptr, 10);
		else if (std::strcmp(argv[at], "-c") == 0 && at + 1 < argc - 1)
			copies = std::strtoul(argv[++at], nullptr, 10);
		else
			break;
	}
	bool copies_fit = copies == 0 || (!recurring && copies <= copies_saves && copies_saves % copies == 0);
	if (at != argc - 1 || cards == 0 || cards % most_saves != 0 || !copies_fit) {
		std::fprintf(stderr,
			     "usage: make_collection [-n CARDS] [-r] DIR (CARDS a multiple of %zu)\n"
			     "       make_collection -c COPIES DIR (COPIES a divisor of %zu)\n",
			     most_saves, copies_saves);
		return 1;
	}
	try {
		sequence r;
		std::vector<game> games = catalogue(r);
		totals t;
		if (copies != 0) {
			for (size_t i = 0; i < copies_cards; i++)
				copies_card(i, copies, r, games, t).write(card_path(argv[at], i, copies_cards));
		} else {
			std::vector<size_t> counts = save_counts(cards, r);
			for (size_t i = 0; i < counts.size(); i++)
				make_card(counts[i], recurring, i % recurring_game_one_in == 0, r, games, t)
				    .write(card_path(argv[at], i, cards));
		}
		std::printf("saves %zu blocks %zu clashes %zu\n", t.saves, t.blocks, t.clashes);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "make_collection: %s\n", e.what());
		return 1;
	}
	return 0;
}

// The PS3's .psv written: one save of the demo card byte for byte against
// a file worked out by hand, its signature from Nettle called here; the
// names a PS3 imports, and the line that tells of any other; the same
// bytes from the dialogue.
#include "card_test.h"
#include "psv_signature.h"

using card_image::image;

namespace {

std::string from_hex(std::string hex)
{
	std::string bytes;
	hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return bytes;
}

std::string blocks_of(const std::string &card, const std::vector<size_t> &blocks)
{
	std::string bytes;
	for (size_t b : blocks)
		bytes += card.substr(card_image::data_at(b), card_layout::block_size);
	return bytes;
}

class psv_files : public card_test {};

} // namespace

// The demo's third save, over blocks 5 and 7: "BXDEMO-00404STRGLASS".
TEST_F(psv_files, a_save_of_the_demo_card_is_written_as_worked_out_by_hand)
{
	const std::string header = from_hex(
		"00 56 53 50 00 00 00 00  00 01 02 03 04 05 06 07" // magic, the seed
		"08 09 0a 0b 0c 0d 0e 0f  10 11 12 13 00 00 00 00" // the signature from 0x1C
		"00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
		"00 00 00 00 00 00 00 00  14 00 00 00 01 00 00 00" // a PS1 save
		"00 40 00 00 84 00 00 00  00 02 00 00 00 00 00 00" // 2 blocks, from 0x84
		"00 00 00 00 00 00 00 00  00 00 00 00 00 20 00 00"
		"03 90 00 00 42 58 44 45  4d 4f 2d 30 30 34 30 34" // "BXDEMO-00404
		"53 54 52 47 4c 41 53 53  00 00 00 00 00 00 00 00" // STRGLASS"
		"00 00 00 00");
	ASSERT_EQ(header.size(), psv::header_length);
	const std::string expected = psv::signed_file(header + blocks_of(read_file(DEMO_CARD), {5, 7}));

	outcome o = run(folder_run({"-f", "psv", "-s", "strglass", "-d", "ps3", DEMO_CARD}));
	std::string name = "BXDEMO-00404535452474C415353.PSV";
	EXPECT_EQ(o.out, std::string(DEMO_CARD) + ": save 3, 2 blocks: ps3/" + name + "\n");
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(folder_files(path("ps3")), (std::map<std::string, std::string>{{name, expected}}));

	// The dialogue writes the same bytes under the name typed.
	outcome asked = run({"-f", "psv", "-s", "strglass", DEMO_CARD}, {"mine.psv\n"});
	EXPECT_EQ(asked.status, 0);
	EXPECT_EQ(read_file(path("mine.psv")), expected);
}

// The product code as it is (its unsafe bytes as -d makes them safe),
// then each further byte of the name's first 20 in hex; a file that -d
// must name otherwise (a clash, an unsafe byte, a deleted save) says
// which name the PS3 takes.
TEST_F(psv_files, each_file_takes_the_name_a_ps3_imports_or_says_which_it_is)
{
	image card;
	card.states("QQQQQDF")
	    .name(1, "BASLUS-00491ArmyMen")
	    .name(2, "BASLUS-00491ArmyMen")
	    .name(3, "BX/DEMO")
	    .name(4, "")
	    .name(5, "BXDEMO-00101ORCHARD-AND-MORE")
	    .name(6, "BASLUS-00491ArmyMen")
	    .save_size(6, card_layout::block_size);
	std::string image_name = put(card);
	std::string code = "BASLUS-00491", army = code + "41726D794D656E";
	outcome o = run(folder_run({"--deleted", "-f", "psv", "-d", "ps3", image_name}));
	EXPECT_EQ(o.out, image_name + ": save 1, 1 blocks: ps3/" + army + ".PSV\n" +
				 image_name + ": save 2, 1 blocks: ps3/" + army + "-2.PSV\n" +
				 image_name + ": save 3, 1 blocks: ps3/BX_DEMO.PSV\n" +
				 image_name + ": save 4, 1 blocks: ps3/save.PSV\n" +
				 image_name + ": save 5, 1 blocks: ps3/BXDEMO-001014F5243484152442D.PSV\n" +
				 image_name + ": save 6, 1 blocks: ps3/" + army + "-deleted.PSV\n");
	EXPECT_EQ(o.err, "sorvik: ps3/" + army + "-2.PSV: the PS3 imports it only as " + army + ".PSV\n" +
				 "sorvik: ps3/BX_DEMO.PSV: the PS3 imports it only as BX/DEMO.PSV\n" +
				 "sorvik: ps3/save.PSV: the PS3 imports it only as .PSV\n" +
				 "sorvik: ps3/" + army + "-deleted.PSV: the PS3 imports it only as " + army + ".PSV\n");
	EXPECT_EQ(o.status, 0);
	std::map<std::string, std::string> files = folder_files(path("ps3"));
	EXPECT_EQ(files.size(), 6u);
	for (const auto &[name, bytes] : files)
		EXPECT_EQ(bytes.substr(psv::signature_at, psv::signature_length), psv::signature_of(bytes)) << name;
}

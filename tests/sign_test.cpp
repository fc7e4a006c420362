// The tool's own cryptographic routines against the published vectors:
// FIPS-197's AES-128 example (appendix C.1) both ways, and RFC 2202's
// HMAC-SHA1 test cases 1, 2, 3 and 5.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "forms/sign.h"

namespace {

std::string from_hex(const std::string &hex)
{
	std::string bytes;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return bytes;
}

const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

} // namespace

TEST(sign, aes128_gives_the_fips_197_example_both_ways)
{
	const std::string key = from_hex("000102030405060708090a0b0c0d0e0f");
	const std::string plain = from_hex("00112233445566778899aabbccddeeff");
	const std::string cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
	unsigned char k[aes_key_length], out[aes_block_length];
	std::memcpy(k, key.data(), sizeof k);

	aes128_encrypt_block(k, bytes_of(plain), out);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), cipher);
	aes128_decrypt_block(k, bytes_of(cipher), out);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), plain);
}

// Each message given in two parts, as the tool signs a file's head and
// its blocks; case 5's digest is published cut to its first 96 bits.
TEST(sign, hmac_sha1_gives_the_rfc_2202_digests)
{
	struct vector {
		int number;
		std::string key, data, digest;
	};
	const vector vectors[] = {
		{1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
		{2, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
		{3, std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
		{5, std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1"},
	};
	for (const vector &v : vectors) {
		size_t half = v.data.size() / 2;
		signed_part parts[] = {{bytes_of(v.data), half}, {bytes_of(v.data) + half, v.data.size() - half}};
		unsigned char digest[sha1_length];
		hmac_sha1_of(bytes_of(v.key), v.key.size(), parts, 2, digest);
		std::string expected = from_hex(v.digest);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), expected.size()), expected) << "case " << v.number;
	}
}

TEST(sign, the_tool_is_built_to_sign)
{
	EXPECT_TRUE(signing_available());
}

// The statistics payload cipher: the standard's vectors, the golden
// payloads, OpenSSL as the oracle over many lengths and chunkings in every
// mode, and the mode layer's error codes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "online/AesCipher.h"
#include "online/UserActionAnalysis.h"
#include "platform/foundation/Digest.h"

namespace {

// Reads two hex digits at a time. A trailing odd digit is ignored, and std::stoi throws on a
// non-hex pair.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) { return zk::HexLower(std::string_view(reinterpret_cast<const char*>(p), n)); }

// Picks the OpenSSL cipher by key length, treating any length other than 16 or 24 bytes as 32.
// Every mode not listed, CFB among them, maps to 128-bit CFB.
const EVP_CIPHER* OracleCipher(int mode, size_t keyLength) {
  switch (mode) {
    case kAesModeECB: return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case kAesModeCBC: return keyLength == 16 ? EVP_aes_128_cbc() : keyLength == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case kAesModeOFB: return keyLength == 16 ? EVP_aes_128_ofb() : keyLength == 24 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    default: return keyLength == 16 ? EVP_aes_128_cfb128() : keyLength == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
  }
}

std::vector<uint8_t> Oracle(int mode, const std::vector<uint8_t>& key, const uint8_t* iv, const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, OracleCipher(mode, key.size()), nullptr, key.data(), iv);
  // Padding is used only for the block modes. OFB and CFB are stream modes, so their output is as
  // long as their input.
  EVP_CIPHER_CTX_set_padding(ctx, mode == kAesModeECB || mode == kAesModeCBC ? 1 : 0);
  // The 32 spare bytes cover the padding block that EncryptFinal may add; the vector is then cut
  // to the bytes actually written.
  std::vector<uint8_t> out(in.size() + 32);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Encrypts through the mode layer, fed in pieces of the given sizes (cycled).
std::vector<uint8_t> Ours(int mode, const std::vector<uint8_t>& key, const uint8_t* iv, const std::vector<uint8_t>& in,
                          const std::vector<size_t>& pieces) {
  AesModeContext ctx;
  // The mode layer is asked for PKCS7 in every mode, yet must match OpenSSL's unpadded OFB and CFB
  // output, so padding may apply only to ECB and CBC. Init, set key, then reset come before any
  // update.
  aesModeInit(mode, kAesPaddingPKCS7, iv, &ctx);
  EXPECT_EQ(aesSetKey(key.data(), key.size(), &ctx), 0);
  aesModeReset(&ctx);
  std::vector<uint8_t> out(in.size() + 32);
  size_t written = 0, at = 0, k = 0;
  while (at < in.size()) {
    // Piece sizes repeat in turn and the last piece is cut to what is left, so 33 bytes with {3,
    // 29, 1, 16, 64} are fed as 3, 29 and 1.
    size_t n = std::min(pieces[k++ % pieces.size()], in.size() - at);
    size_t got = 0;
    EXPECT_EQ(aesModeUpdate(&ctx, in.data() + at, n, out.data() + written, &got), 0);
    written += got;
    at += n;
  }
  size_t got = 0;
  EXPECT_EQ(aesModeFinish(&ctx, out.data() + written, &got), 0);
  out.resize(written + got);
  return out;
}

}  // namespace

TEST(Cipher, MatchesTheStandardsExampleVectors) {
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    AesKeySchedule ks;
    auto key = Hex(c.key);
    ASSERT_EQ(aesExpandKey(key.data(), key.size(), &ks), 0);
    auto block = Hex("00112233445566778899aabbccddeeff");
    aesEncryptBlock(&ks, block.data());
    EXPECT_EQ(ToHex(block.data(), 16), c.expected) << c.key;
  }
  // The key expansion of the standard's appendix A.1: the last round key.
  AesKeySchedule ks;
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  aesExpandKey(key.data(), 16, &ks);
  // AES-128 expands to 44 words, four for each of 11 round keys, so word 43 is the last one.
  EXPECT_EQ(ks.words[43], 0xa60c63b6u);  // b6630ca6 in the standard's byte order
}

TEST(Cipher, StatisticsPayloadsEncodeToTheKnownTexts) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", "hgxIKh25MC2WMg6egn+urA=="},
      {"0123456789abcdef", "N86fwI1wSJ+HQLtjO+IpQYYMSCoduTAtljIOnoJ/rqw="},
  };
  for (const auto& c : cases) EXPECT_EQ(UserActionAnalysis::EncryEncode(c.text), c.encoded) << c.text;

  // Lengths: one pad byte for 15, a whole pad block for 16; equal aligned
  // stretches give equal blocks.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
    uint8_t* out = nullptr;
    size_t outLength = 0;
    std::string text(length, 'q');
    ASSERT_EQ(aesEncryptPayload(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, &outLength, kStatisticsKey), 0);
    // The formula gives the next multiple of 16 above the length; for example, 1000 becomes 1008.
    EXPECT_EQ(outLength, 16 * (length / 16 + 1)) << length;
    if (length >= 32) {
      EXPECT_EQ(ToHex(out, 16), ToHex(out + 16, 16));
    }
    // The payload buffer belongs to the caller and is freed with delete[].
    delete[] out;
  }
  // 32 encrypted bytes give 44 base64 characters, and 16 give 24.
  EXPECT_EQ(UserActionAnalysis::EncryEncode(std::string(16, 'x')).size(), 44u);
  EXPECT_EQ(UserActionAnalysis::EncryEncode("").size(), 24u);
}

TEST(Cipher, AgreesWithOpenSSLInEveryModeKeySizeLengthAndChunking) {
  // A fixed seed keeps the keys, IV and inputs the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(2024);
  const std::vector<std::vector<size_t>> chunkings = {{1}, {7}, {16}, {17}, {3, 29, 1, 16, 64}, {1000000}};
  uint8_t iv[16];
  for (auto& b : iv) b = static_cast<uint8_t>(rng());
  for (int mode : {kAesModeECB, kAesModeCBC, kAesModeOFB, kAesModeCFB}) {
    for (size_t keyLength : {16u, 24u, 32u}) {
      std::vector<uint8_t> key(keyLength);
      for (auto& b : key) b = static_cast<uint8_t>(rng());
      // Lengths sit on both sides of one and two 16-byte blocks, with larger odd ones added.
      for (size_t length : {0u, 1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 255u, 256u, 4099u}) {
        std::vector<uint8_t> in(length);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        auto expected = Oracle(mode, key, iv, in);
        // Each input is fed in every chunking: {1} feeds one byte at a time, and {1000000} feeds
        // it all in one call.
        for (const auto& pieces : chunkings) {
          ASSERT_EQ(Ours(mode, key, iv, in, pieces), expected)
              << "mode " << mode << " key " << keyLength << " length " << length << " pieces " << pieces[0];
        }
      }
    }
  }
}

TEST(Cipher, Base64MatchesOpenSSL) {
  std::string bytes;
  // Lengths 0 to 69 cover each remainder modulo 3, so every base64 padding case is met. Each added
  // byte is i * 37 + 200, taken modulo 256 in the char conversion.
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), zk::Base64Encode(bytes)) << i;
    bytes += static_cast<char>(i * 37 + 200);
  }
}

TEST(Cipher, ModeLayerRefusesWhatItCannotDo) {
  uint8_t key[32] = {};
  AesModeContext ctx;
  aesModeInit(kAesModeECB, kAesPaddingPKCS7, nullptr, &ctx);
  EXPECT_EQ(aesSetKey(key, 20, &ctx), kAesErrorKeyLength);
  ASSERT_EQ(aesSetKey(key, 16, &ctx), 0);
  aesModeReset(&ctx);

  uint8_t buffer[64] = {};
  size_t n = 99;
  EXPECT_EQ(aesModeUpdate(&ctx, buffer, 10, buffer, &n), 0);  // under a block: held, same buffer allowed
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(aesModeUpdate(&ctx, buffer, 10, buffer, &n), kAesErrorMode);  // a block is due

  // The layer does not know mode 7, so both update and finish refuse it.
  aesModeInit(7, kAesPaddingPKCS7, nullptr, &ctx);
  EXPECT_EQ(aesModeUpdate(&ctx, buffer, 1, buffer + 32, &n), kAesErrorMode);
  EXPECT_EQ(aesModeFinish(&ctx, buffer, &n), kAesErrorMode);

  aesModeInit(kAesModeECB, kAesPaddingNone, nullptr, &ctx);
  aesModeReset(&ctx);
  EXPECT_EQ(aesModeUpdate(&ctx, buffer, 5, buffer + 32, &n), 0);
  // Without padding, five pending bytes cannot make a block, so finishing fails. After a reset
  // nothing is pending, and finishing succeeds with no output.
  EXPECT_EQ(aesModeFinish(&ctx, buffer + 32, &n), kAesErrorPartial);
  aesModeReset(&ctx);
  n = 99;
  EXPECT_EQ(aesModeFinish(&ctx, buffer + 32, &n), 0);
  EXPECT_EQ(n, 0u);

  uint8_t block[16] = {};
  // With nothing in the block, PKCS7 fills all 16 bytes with the value 16. Padding kind 9 is
  // unknown.
  EXPECT_EQ(aesPadBlock(block, 0, kAesPaddingPKCS7), 16);
  EXPECT_EQ(block[15], 16);
  EXPECT_EQ(aesPadBlock(block, 3, 9), kAesErrorMode);
}

TEST(Cipher, PayloadsTooLongForTheirBufferAreRefused) {
  // outLength is still 7 after the three failures, which shows that none of them stored a length.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  size_t outLength = 7;
  uint8_t byte = 0;
  // Only the size is looked at: a length whose buffer size overflows fails
  // before anything is read or allocated.
  EXPECT_EQ(aesEncryptPayload(&byte, std::numeric_limits<size_t>::max() / 2, &out, &outLength, kStatisticsKey), -1);
  // A null key or a five-character key is refused with -1 as well.
  EXPECT_EQ(aesEncryptPayload(&byte, 1, &out, &outLength, nullptr), -1);
  EXPECT_EQ(aesEncryptPayload(&byte, 1, &out, &outLength, "short"), -1);
  EXPECT_EQ(outLength, 7u);
}

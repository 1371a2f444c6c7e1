/*
 * Computes MD5 and SHA-1 digests through OpenSSL's EVP interface, and turns byte buffers into
 * lower-case hex and into and out of standard Base64. The encoder maps each 3-byte group to 4
 * characters and pads a 1- or 2-byte tail with "=". The decoder gathers 6-bit values, emits 3
 * bytes for every 4 characters and stops at the first "=". Every function is stateless and works
 * on whole buffers.
 */
#include "httpserver/ZKData.h"

#include <openssl/evp.h>

namespace {

// The output is sized to the digest length before hashing. If any step fails, including a null
// context, the result is an empty vector. On success the vector is trimmed to the length the final
// step reports. The context is freed on both paths, and EVP_MD_CTX_free accepts null.
ZKBytes Digest(const EVP_MD* md, const ZKBytes& data) {
  ZKBytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  out.resize(len);
  return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one Base64 character to its value, 0 to 63. The -1 marks any byte outside the alphabet,
// such as a line break or a space, and the decoder skips those bytes.
int Sextet(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

ZKBytes ZKData::md5Digest(const ZKBytes& data) { return Digest(EVP_md5(), data); }

ZKBytes ZKData::sha1Digest(const ZKBytes& data) { return Digest(EVP_sha1(), data); }

// High nibble first, for example {0x0A, 0xFF} gives "0aff".
std::string ZKData::hexStringValue(const ZKBytes& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Worked tail example: "Ma" leaves rest 2, so v is 0x4D6100, whose sextets 19, 22 and 4 give "TWE"
// plus one "=".
std::string ZKData::base64Encoded(const ZKBytes& data) {
  std::string out;
  // One 4-character group per started 3-byte group, so 5 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// group collects sextets and pending counts them, from 0 to 3, between full groups.
ZKBytes ZKData::base64Decoded(std::string_view text) {
  ZKBytes out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int pending = 0;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == '=') {
      // Padding ends the data; whatever is pending gives its whole bytes.
      if (pending == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
      } else if (pending == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
      } else if (pending == 1) {
        // Malformed: only six bits are known; the low two bits are zero.
        out.push_back(static_cast<uint8_t>(group << 2));
      }
      return out;
    }
    int s = Sextet(c);
    if (s < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(s);
    if (++pending == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      pending = 0;
    }
  }
  return out;  // an incomplete group without padding is dropped
}

// Views the same bytes as characters without copying them, then decodes them as text.
ZKBytes ZKData::base64Decoded(const ZKBytes& data) {
  return base64Decoded(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest and prints the result as lower-case hex. It also
 * converts Base64 with EVP_EncodeBlock and EVP_DecodeBlock, adding the buffer sizing, whitespace
 * removal and padding handling that those block functions leave to the caller.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>

#include <memory>

namespace zk {
namespace {

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string rather than an error.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return std::string();
  return HexLower(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace

std::string HexLower(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble is written first, then the low one, so byte 0xA7 gives "a7".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Md5Hex(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha1Hex(std::string_view bytes) { return Digest(EVP_sha1(), bytes); }

std::string Base64Encode(std::string_view bytes) {
  // Four characters are needed per started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For example, 4 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  }
  // Spaces, tabs and line breaks are dropped first, so wrapped Base64 is accepted. Text whose
  // remaining length is not a multiple of four, such as unpadded Base64, is refused.
  if (clean.size() % 4 != 0) return std::nullopt;
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes, so each trailing '=' removes one byte. For
  // example, "QQ==" decodes to 3 bytes, which are trimmed to 1.
  if (clean.back() == '=') --len;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

}  // namespace zk

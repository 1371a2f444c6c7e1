// Digests and encodings of byte buffers used by authentication and the
// WebSocket handshake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ZKBytes = std::vector<uint8_t>;

struct ZKData {
  // 16-byte MD5 and 20-byte SHA-1 digests of the whole buffer, of any length.
  static ZKBytes md5Digest(const ZKBytes& data);
  static ZKBytes sha1Digest(const ZKBytes& data);
  // Two lower-case hexadecimal digits per byte, no separators.
  static std::string hexStringValue(const ZKBytes& data);
  // Standard alphabet, "=" padding, no line breaks.
  static std::string base64Encoded(const ZKBytes& data);
  // Skips every byte outside the alphabet; "=" ends the decoding; an
  // incomplete last group without "=" is dropped.
  static ZKBytes base64Decoded(const ZKBytes& data);
  static ZKBytes base64Decoded(std::string_view text);
};

// Digests and Base64 through OpenSSL's libcrypto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// Lower-case hexadecimal of the bytes ("%02x" each).
std::string HexLower(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// nullopt when the text is not Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zk

// The formats the deep scan recognises: a signature test on the first bytes
// of a block and a length rule that walks the file's own structure to its
// exact end. A length rule that cannot find a consistent end refuses the hit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanservice/carver/CarveSource.h"

namespace zk::carve {

// Bytes a signature test may look at.
inline constexpr std::size_t kHeadBytes = 64;

struct Carved {
  uint64_t length = 0;
  std::string ext;
};

struct CarveFormat {
  const char* ext;     // extension reported when the rule does not refine it
  const char* family;  // the service family ("FILE_TYPE_JPG") that enables it
  bool (*match)(const uint8_t* head, std::size_t available);
  // start: first byte; limit: no byte at or beyond it belongs to the file.
  std::optional<Carved> (*measure)(CarveSource& source, uint64_t start, uint64_t limit);
};

const std::vector<CarveFormat>& CarveFormats();

}  // namespace zk::carve

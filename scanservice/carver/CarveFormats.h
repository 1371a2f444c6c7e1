// The formats the deep scan recognises: a signature test on the first bytes
// of a block and a length rule that walks the file's own structure to its
// exact end. A length rule that cannot find a consistent end refuses the hit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanservice/carver/CarveSource.h"

namespace zk::carve {

// Bytes a signature test may count on having (fewer only at the device's end).
inline constexpr std::size_t kHeadBytes = 64;
// Bytes a signature test may look at: an ISO 9660 image is known by its
// primary volume descriptor, 32 KiB after its first byte.
inline constexpr std::size_t kLookaheadBytes = 32768 + 64;

struct Carved {
  uint64_t length = 0;
  std::string ext;
  std::string record = {};  // the hit's record text, where the run builds one (Carver::Options::describe)
};

struct CarveFormat {
  const char* ext;     // extension reported when the rule does not refine it
  const char* family;  // the service family ("FILE_TYPE_JPG") that enables it
  bool (*match)(const uint8_t* head, std::size_t available);
  // start: first byte; limit: no byte at or beyond it belongs to the file.
  std::optional<Carved> (*measure)(CarveSource& source, uint64_t start, uint64_t limit);
  // The longest file the rule measures: its walk never reads beyond
  // start + maxLength, so one hit cannot hold the sweep up for longer.
  uint64_t maxLength = uint64_t(1) << 32;
  // A second family that also enables the format (nullptr: none).
  const char* family2 = nullptr;
  // The rule cannot tell its file's end from the start of the next file
  // (text): its hit ends at the first scan-block boundary inside it where
  // another enabled format finds a file.
  bool yields = false;
  // The bytes a file of the format can begin with (empty: any), so the sweep
  // tries at each block only the formats its first byte allows.
  std::string_view leads = {};
};

// The rules of the families beyond the original image, document and media
// formats, one file per kind (CarveArchives.cpp, CarveDocuments.cpp,
// CarveBinaries.cpp); CarveFormats() lists them in the order they are tried.
const std::vector<CarveFormat>& ArchiveFormats();
const std::vector<CarveFormat>& DocumentFormats();
const std::vector<CarveFormat>& BinaryFormats();
// Printable UTF-8 or UTF-16 text: tried after every other format.
const CarveFormat& TextFormat();

const std::vector<CarveFormat>& CarveFormats();

}  // namespace zk::carve

/*
 * Stores an image's code type, range and name, and when UUID bytes are given turns each byte into
 * two lower-case hex digits, high nibble first, so bytes 0x0a 0xff become "0aff".
 */
#include "crashreporter/report/ZKCrashReportModel.h"

ZKCrashReportBinaryImageInfo::ZKCrashReportBinaryImageInfo(
    ZKCrashReportProcessorInfoRef codeType, uint64_t baseAddress, uint64_t size, std::string name,
    const std::optional<std::vector<uint8_t>>& uuid)
    : processorInfo_(std::move(codeType)),
      baseAddress_(baseAddress),
      imageSize_(size),
      imageName_(std::move(name)) {
  if (!uuid) return;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(uuid->size() * 2);
  for (uint8_t byte : *uuid) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  hasImageUUID_ = true;
  imageUUID_ = std::move(text);
}

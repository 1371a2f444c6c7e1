// What the service hands out about a found file: its data (read through the
// recoverer of its file system, or as the byte range of a deep-scan hit),
// and previews and thumbnails made from that data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::scanservice {

using Bytes = std::vector<uint8_t>;

// Largest data reply (whole files above it get nil).
inline constexpr uint64_t kMaxDataReply = 768ull << 20;
// Most bytes read for a preview or thumbnail.
inline constexpr uint64_t kMaxPreviewRead = 256ull << 20;
// Most text returned for a text or archive preview.
inline constexpr std::size_t kMaxPreviewText = 64 * 1024;

struct DiskTexts {
  std::string bsdName, rootDir, kind, volumeType;
};

// Records from their text forms; nullptr when the text is not a JSON object.
std::shared_ptr<NSDeletedFileModel> DeletedRecordFromText(const std::optional<std::string>& text);
std::shared_ptr<NSDeepScanFileModel> DeepRecordFromText(const std::optional<std::string>& text);

// The first min(size, limit) bytes of a deleted-file or formatted-scan hit
// (limit 0: all); nullopt when the volume kind is unknown or the read fails.
std::optional<Bytes> DeletedFileData(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t scanMode,
                                     uint64_t limit);
// The same for a deep-scan hit (its byte range on VolumeName).
std::optional<Bytes> DeepFileData(const NSDeepScanFileModel& record, uint64_t limit);

struct Preview {
  std::optional<Bytes> image;
  std::optional<std::string> text;
};
// Image extensions give the image (when the bytes are one); text extensions
// give the text; archive extensions give the list of member names; anything
// else gives neither.
Preview MakePreview(const std::string& extension, const std::optional<Bytes>& data);

// Text from the medium as valid UTF-8: well-formed characters kept, every
// byte of an ill-formed sequence (overlong forms, surrogates, code points
// past U+10FFFF, stray continuation bytes) replaced by U+FFFD, NULs dropped,
// a character cut by the end left out.
std::string CleanText(const uint8_t* p, std::size_t n);

// The lower-cased extension of a file name, without the dot ("" when none).
std::string ExtensionOf(const std::string& fileName);
// A name from the medium as one safe path component: the part after the last
// slash or backslash, control characters dropped; "unnamed" for nothing, "."
// or ".."; at most 255 bytes, cut at a character boundary, extension kept.
std::string SafeComponent(const std::string& name);

// Whether a record text carries a size: a "FileSize" of decimal digits that
// fits 64 bits. Without one a record names no data ("{}" is no file).
bool HasNumericFileSize(const std::optional<std::string>& text);

}  // namespace zk::scanservice

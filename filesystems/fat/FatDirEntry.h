// Decoding of FAT directory entries shared by the FAT16 and FAT32 readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filesystems/ByteReader.h"

namespace zk::fat {

// The long name of the short entry at index (entries of 32 bytes each in
// dir): the long-name entries just before it, nearest first, cut at the first
// 0 or 0xFFFF; UTF-16 surrogate pairs are combined. Empty when there is none.
std::wstring LongNameBefore(zk::fs::Bytes dir, std::size_t index);

// The 8.3 name as the file system shows it: name cut at the first blank,
// then "." and the extension cut at the first blank for entries without the
// directory bit when the extension is not blank; each part in lower case when
// its flag of byte 12 says so ("msg_000.eml"); a first byte 0xE5 becomes
// "_". withDirExtension: directories of attribute exactly 0x10 keep a
// non-blank extension ("DCIM.001").
std::string ShortName(zk::fs::Bytes entry, bool withDirExtension);

// "%d-%.2d-%.2d %.2d:%.2d:%.2d" of a FAT date and time word; seconds are 0.
std::string FormatFatDateTime(uint16_t date, uint16_t time);

}  // namespace zk::fat

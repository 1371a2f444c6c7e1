// On-disk layout of exFAT boot sectors and directory entry sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::exfat {

inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kFsName = 3;             // "EXFAT   "
inline constexpr std::size_t kFatOffset = 80;         // 4, sectors
inline constexpr std::size_t kFatLength = 84;         // 4, sectors
inline constexpr std::size_t kHeapOffset = 88;        // 4, sectors
inline constexpr std::size_t kClusterCount = 92;      // 4
inline constexpr std::size_t kRootCluster = 96;       // 4
inline constexpr std::size_t kSectorShift = 108;      // 1
inline constexpr std::size_t kClusterShift = 109;     // 1
inline constexpr std::size_t kNumberOfFats = 110;     // 1
inline constexpr std::size_t kVolumeFlags = 106;      // 2, left out of the checksum
inline constexpr std::size_t kPercentInUse = 112;     // 1, left out of the checksum
inline constexpr std::size_t kSignature = 510;        // 0xAA55
inline constexpr uint16_t kSignatureValue = 0xAA55;

// Accepted shifts: 512-byte to 4 KiB sectors, clusters up to 32 MiB.
inline constexpr uint8_t kMinSectorShift = 9;
inline constexpr uint8_t kMaxSectorShift = 12;
inline constexpr uint8_t kMaxClusterBytesShift = 25;

// Backup boot region: sectors 12-23, its checksum sector last; sectors 0-10
// of a region are summed, sector 11 holds the sum over and over.
inline constexpr uint32_t kBackupRegionSector = 12;
inline constexpr uint32_t kRegionSummedSectors = 11;

// Allocation bitmap entry in the root directory.
inline constexpr uint8_t kBitmapEntryType = 0x81;
inline constexpr std::size_t kBitmapFirstCluster = 20;  // 4
inline constexpr std::size_t kBitmapLength = 24;        // 8

// Entry set: a file entry followed by its secondary entries.
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kSetSecondaryCount = 1;
inline constexpr std::size_t kSetAttributes = 4;      // 2
inline constexpr std::size_t kSetCreatedTime = 8;
inline constexpr std::size_t kSetCreatedDate = 10;
inline constexpr std::size_t kSetModifiedTime = 12;
inline constexpr std::size_t kSetModifiedDate = 14;
inline constexpr std::size_t kSetAccessedTime = 16;
inline constexpr std::size_t kSetAccessedDate = 18;
inline constexpr std::size_t kSetCreated10ms = 20;   // 0..199 hundredths added to the time
inline constexpr std::size_t kSetModified10ms = 21;
inline constexpr std::size_t kSetCreatedUtc = 22;    // bit 7: valid; low 7 bits: signed quarters of an hour
inline constexpr std::size_t kSetModifiedUtc = 23;
inline constexpr std::size_t kSetStreamType = 32;
inline constexpr std::size_t kSetChecksum = 2;         // 2, over the set without these bytes
inline constexpr std::size_t kSetStreamFlags = 33;
inline constexpr std::size_t kSetNameLength = 35;       // 1, in UTF-16 characters
inline constexpr std::size_t kSetValidDataLength = 40;  // 8
inline constexpr std::size_t kSetFirstCluster = 52;     // 4
inline constexpr std::size_t kNameCharsOffset = 2;      // in each file-name entry
inline constexpr int kNameCharsPerEntry = 15;

inline constexpr uint8_t kStreamDeleted = 0x40;
inline constexpr uint8_t kStreamInUse = 0xC0;
inline constexpr uint8_t kInUseBit = 0x80;
inline constexpr uint8_t kFileInUse = 0x85;
inline constexpr uint8_t kFileDeleted = 0x05;
// A set is a file entry, its stream and 1..17 name entries (255 characters).
inline constexpr uint8_t kMinSecondaryCount = 2;
inline constexpr uint8_t kMaxSecondaryCount = 18;
inline constexpr uint8_t kFileNameType = 0xC1;
inline constexpr uint16_t kAttrDirectory = 0x10;

}  // namespace zk::exfat

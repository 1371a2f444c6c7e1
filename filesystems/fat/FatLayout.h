// On-disk layout of FAT12/16/32 boot sectors and directory entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::fat {

// Boot sector (all FAT kinds).
inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kBytesPerSector = 11;     // 2
inline constexpr std::size_t kSectorsPerCluster = 13;  // 1
inline constexpr std::size_t kReservedSectors = 14;    // 2
inline constexpr std::size_t kNumberOfFats = 16;       // 1
inline constexpr std::size_t kRootEntries = 17;        // 2 (FAT12/16)
inline constexpr std::size_t kTotalSectors16 = 19;     // 2
inline constexpr std::size_t kSectorsPerFat16 = 22;    // 2
inline constexpr std::size_t kTotalSectors32 = 32;     // 4
inline constexpr std::size_t kSectorsPerFat32 = 36;    // 4 (FAT32)
inline constexpr std::size_t kRootCluster32 = 44;      // 4 (FAT32)
inline constexpr std::size_t kFsType16 = 54;           // "FAT16"
inline constexpr std::size_t kBackupBootField = 50;   // 2 (FAT32): sector of the backup
inline constexpr std::size_t kFsType32 = 82;           // "FAT32"
inline constexpr std::size_t kSignature = 510;         // 0xAA55
inline constexpr uint16_t kSignatureValue = 0xAA55;

// FAT32 backup boot sector and the FSInfo copy that follows it.
inline constexpr uint16_t kBackupBootSector = 6;
inline constexpr std::size_t kFsInfoLeadOffset = 0;
inline constexpr uint32_t kFsInfoLead = 0x41615252;    // "RRaA"
inline constexpr std::size_t kFsInfoStructOffset = 484;
inline constexpr uint32_t kFsInfoStruct = 0x61417272;  // "rrAa"

// Directory entry.
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kName = 0;       // 8
inline constexpr std::size_t kExtension = 8;  // 3
inline constexpr std::size_t kAttributes = 11;
inline constexpr std::size_t kCaseFlags = 12;  // 0x08 base, 0x10 extension in lower case
inline constexpr std::size_t kClusterHigh = 20;  // 2 (FAT32)
inline constexpr std::size_t kTime = 22;
inline constexpr std::size_t kDate = 24;
inline constexpr std::size_t kClusterLow = 26;
inline constexpr std::size_t kFileSize = 28;

inline constexpr uint8_t kDeletedMark = 0xE5;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kLowerCaseBase = 0x08;
inline constexpr uint8_t kLowerCaseExtension = 0x10;

// Long-name entry: UTF-16 characters at these offsets.
inline constexpr std::size_t kLongNamePart1 = 1;   // 5 characters
inline constexpr std::size_t kLongNamePart2 = 14;  // 6
inline constexpr std::size_t kLongNamePart3 = 28;  // 2
inline constexpr std::size_t kLongNameEntriesMax = 20;  // 255 characters

// Sizes the readers accept; larger clusters are not made by any formatter.
inline constexpr uint32_t kMaxClusterSize = 32u * 1024 * 1024;

}  // namespace zk::fat

/*
 * Applies the rebase opcodes of an image's LC_DYLD_INFO or LC_DYLD_INFO_ONLY command to a copy
 * already placed in memory. A first pass over the load commands collects segment addresses in
 * command order and finds the opcodes. A byte-code interpreter then keeps a current address and
 * pointer type, and each rebase adds the slide to the 8-byte value at that address. Missing info,
 * empty opcodes or a zero slide leave the mapping untouched.
 */
#include "platform/mach/zk_dyld_rebase.h"

#include "platform/mach/zk_macho.h"

#include <cstring>

namespace {

constexpr uint32_t kLcDyldInfo = 0x22;
constexpr uint32_t kLcDyldInfoOnly = 0x80000022;

constexpr uint8_t kOpcodeMask = 0xf0;
constexpr uint8_t kImmediateMask = 0x0f;
constexpr uint8_t kDone = 0x00;
constexpr uint8_t kSetTypeImm = 0x10;
constexpr uint8_t kSetSegmentAndOffsetUleb = 0x20;
constexpr uint8_t kAddAddrUleb = 0x30;
constexpr uint8_t kAddAddrImmScaled = 0x40;
constexpr uint8_t kDoRebaseImmTimes = 0x50;
constexpr uint8_t kDoRebaseUlebTimes = 0x60;
constexpr uint8_t kDoRebaseAddAddrUleb = 0x70;
constexpr uint8_t kDoRebaseUlebTimesSkippingUleb = 0x80;
constexpr uint8_t kTypePointer = 1;

struct DyldInfo {
  uint32_t cmd, cmdsize;
  uint32_t rebase_off, rebase_size;
  uint32_t bind_off, bind_size;
  uint32_t weak_bind_off, weak_bind_size;
  uint32_t lazy_bind_off, lazy_bind_size;
  uint32_t export_off, export_size;
};
static_assert(sizeof(DyldInfo) == 48);

}  // namespace

bool zk_dyld_apply_rebases(const std::vector<uint8_t>& file, uint8_t* mapped, uint64_t low, uint64_t span,
                           int64_t slide, std::string* error) {
  mach_header_64 header;
  if (file.size() < sizeof(header)) return true;
  std::memcpy(&header, file.data(), sizeof(header));
  // Every LC_SEGMENT_64 is kept, even empty ones, because opcodes name a segment by its index
  // among all segment commands.
  std::vector<uint64_t> segments;  // vmaddr of every segment, in command order
  DyldInfo info{};
  bool have_info = false;
  uint64_t at = sizeof(header), end = sizeof(header) + uint64_t(header.sizeofcmds);
  // In zk_dyld_load_image the commands have already passed parse_segments, so this pass just stops
  // at the first command that looks wrong instead of failing.
  for (uint32_t i = 0; i < header.ncmds && at + sizeof(load_command) <= end && end <= file.size(); ++i) {
    load_command lc;
    std::memcpy(&lc, file.data() + at, sizeof(lc));
    if (lc.cmdsize < sizeof(lc) || at + lc.cmdsize > end) break;
    if (lc.cmd == LC_SEGMENT_64 && lc.cmdsize >= sizeof(segment_command_64)) {
      segment_command_64 seg;
      std::memcpy(&seg, file.data() + at, sizeof(seg));
      segments.push_back(seg.vmaddr);
    } else if ((lc.cmd == kLcDyldInfo || lc.cmd == kLcDyldInfoOnly) && lc.cmdsize >= sizeof(DyldInfo)) {
      std::memcpy(&info, file.data() + at, sizeof(info));
      have_info = true;
    }
    at += lc.cmdsize;
  }
  // With no opcodes or no slide there is nothing to add, and success is returned.
  if (!have_info || info.rebase_size == 0 || slide == 0) return true;
  if (uint64_t(info.rebase_off) + info.rebase_size > file.size()) {
    *error = "rebase opcodes lie outside the file";
    return false;
  }
  const uint8_t* p = file.data() + info.rebase_off;
  const uint8_t* stop = p + info.rebase_size;
  bool bad = false;
  // Decodes one ULEB128 number, seven bits per byte with low groups first and the high bit set on
  // all but the last. Example: bytes E5 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 624485.
  // Bits past 64 are dropped; running out of bytes sets bad and yields 0.
  auto uleb = [&]() -> uint64_t {
    uint64_t value = 0;
    unsigned shift = 0;
    while (p < stop) {
      uint8_t byte = *p++;
      if (shift < 64) value |= uint64_t(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) return value;
    }
    bad = true;
    return 0;
  };
  uint64_t address = 0;
  uint8_t type = kTypePointer;
  auto rebase = [&]() -> bool {
    if (type != kTypePointer) {
      *error = "unsupported rebase type";
      return false;
    }
    // Accepts the address only if all 8 bytes lie inside [low, low + span); the subtractions keep
    // the test from overflowing.
    if (address < low || address - low > span || span - (address - low) < 8) {
      *error = "rebase outside the image";
      return false;
    }
    uint64_t value;
    std::memcpy(&value, mapped + (address - low), 8);
    value += static_cast<uint64_t>(slide);
    std::memcpy(mapped + (address - low), &value, 8);
    // After a rebase the address moves to the next pointer, which the repeating opcodes rely on.
    address += 8;
    return true;
  };
  while (p < stop && !bad) {
    uint8_t byte = *p++;
    // The high nibble picks the opcode and the low nibble is its immediate, so 0x53 rebases three
    // consecutive pointers.
    uint8_t imm = byte & kImmediateMask;
    switch (byte & kOpcodeMask) {
      case kDone:
        return true;
      case kSetTypeImm:
        type = imm;
        break;
      case kSetSegmentAndOffsetUleb:
        if (imm >= segments.size()) {
          *error = "rebase names a missing segment";
          return false;
        }
        // Addresses stay unslid (segment vmaddr plus offset) and become mapping offsets only by
        // subtracting low in rebase.
        address = segments[imm] + uleb();
        break;
      case kAddAddrUleb:
        address += uleb();
        break;
      case kAddAddrImmScaled:
        // The immediate counts pointers of 8 bytes each.
        address += uint64_t(imm) * 8;
        break;
      case kDoRebaseImmTimes:
        for (unsigned n = 0; n < imm; ++n)
          if (!rebase()) return false;
        break;
      case kDoRebaseUlebTimes: {
        uint64_t count = uleb();
        for (uint64_t n = 0; n < count && !bad; ++n)
          if (!rebase()) return false;
        break;
      }
      case kDoRebaseAddAddrUleb:
        if (!rebase()) return false;
        address += uleb();
        break;
      // count pointers, each followed by skip extra bytes beyond the 8 that rebase already
      // advanced.
      case kDoRebaseUlebTimesSkippingUleb: {
        uint64_t count = uleb(), skip = uleb();
        for (uint64_t n = 0; n < count && !bad; ++n) {
          if (!rebase()) return false;
          address += skip;
        }
        break;
      }
      default:
        *error = "unknown rebase opcode";
        return false;
    }
  }
  // Reached when the bytes end without kDone, which counts as success unless a number was cut off.
  if (bad) {
    *error = "truncated rebase opcodes";
    return false;
  }
  return true;
}

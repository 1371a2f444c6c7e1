// Walks a deflate stream (raw, zlib or gzip framing) on the device to its end
// with zlib, throwing the output away: how many input bytes the stream takes,
// and the CRC-32 and size of what it inflates to, for the checks of the
// formats that carry them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scanservice/carver/CarveSource.h"

namespace zk::carve {

struct Inflated {
  uint64_t consumed = 0;  // input bytes up to the end of the stream
  uint64_t produced = 0;  // bytes the stream inflates to
  uint32_t crc = 0;       // CRC-32 of those bytes
  // The first bytes it inflates to (all of them when fewer), for a look at
  // what the stream holds without inflating it again.
  static constexpr std::size_t kHead = 512;
  std::array<uint8_t, kHead> head{};
  std::size_t headLength = 0;
};

// windowBits as zlib's inflateInit2: -15 raw deflate, 15 zlib. Reads no byte
// at or beyond limit and stops (nullopt) after maxOutput inflated bytes; nullopt
// also when the stream is damaged or runs into the limit.
std::optional<Inflated> InflateStream(CarveSource& source, uint64_t pos, uint64_t limit, int windowBits,
                                      uint64_t maxOutput);

}  // namespace zk::carve

// Programs and players' formats: Windows executables, Flash movies, AMR
// speech, and the extra known formats (ELF programs, MIDI songs).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "scanservice/carver/CarveFormats.h"
#include "scanservice/carver/CarveInflate.h"

namespace zk::carve {

namespace {

bool Starts(const uint8_t* p, std::size_t n, std::string_view sig, std::size_t at = 0) {
  return n >= at + sig.size() && std::memcmp(p + at, sig.data(), sig.size()) == 0;
}

// ---- PE (EXE, DLL, SYS): the furthest of the headers, every section's raw
// data, the COFF symbol and string tables, and the certificate table (whose
// directory entry holds a file offset, not an address).
bool MatchPe(const uint8_t* p, std::size_t n) {
  if (!Starts(p, n, "MZ") || n < 0x40) return false;
  const uint32_t lfanew = p[0x3C] | (p[0x3D] << 8) | (p[0x3E] << 16) | (uint32_t(p[0x3F]) << 24);
  return lfanew >= 0x40 && lfanew <= 0x10000 && (lfanew & 3) == 0;
}
std::optional<Carved> MeasurePe(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t lfanew, sig, sections, optSize, characteristics, magic, headers, symbols, symbolCount;
  if (!s.LE32(start + 0x3C, lfanew) || !s.LE32(start + lfanew, sig) || sig != 0x00004550) return std::nullopt;
  const uint64_t coff = start + lfanew + 4, opt = coff + 20;
  if (!s.LE16(coff + 2, sections) || !s.LE32(coff + 8, symbols) || !s.LE32(coff + 12, symbolCount) ||
      !s.LE16(coff + 16, optSize) || !s.LE16(coff + 18, characteristics) || !s.LE16(opt, magic))
    return std::nullopt;
  if (sections == 0 || sections > 96 || (magic != 0x10B && magic != 0x20B)) return std::nullopt;
  const bool plus = magic == 0x20B;
  if (optSize < (plus ? 112u : 96u) || !s.LE32(opt + 60, headers)) return std::nullopt;
  uint64_t end = headers;
  const uint64_t table = opt + optSize;
  if (table + 40ull * sections - start > end) end = table + 40ull * sections - start;
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t rawSize, rawAt;
    if (!s.LE32(table + 40ull * i + 16, rawSize) || !s.LE32(table + 40ull * i + 20, rawAt)) return std::nullopt;
    if (rawSize != 0) end = std::max<uint64_t>(end, uint64_t(rawAt) + rawSize);
  }
  if (symbols != 0) {  // COFF symbols, then the string table with its own length
    const uint64_t strings = uint64_t(symbols) + 18ull * symbolCount;
    uint32_t length;
    if (strings + 4 <= limit - start && s.LE32(start + strings, length) && length >= 4)
      end = std::max<uint64_t>(end, strings + length);
    else
      end = std::max<uint64_t>(end, strings);
  }
  uint32_t directories;
  if (!s.LE32(opt + (plus ? 108 : 92), directories)) return std::nullopt;
  if (directories > 4 && optSize >= (plus ? 112u : 96u) + 5 * 8) {
    uint32_t certAt, certSize;
    const uint64_t entry = opt + (plus ? 112 : 96) + 4 * 8;
    if (!s.LE32(entry, certAt) || !s.LE32(entry + 4, certSize)) return std::nullopt;
    if (certAt != 0 && certSize != 0) end = std::max<uint64_t>(end, uint64_t(certAt) + certSize);
  }
  if (end > limit - start) return std::nullopt;
  return Carved{end, (characteristics & 0x2000) ? "dll" : "exe"};
}

// ---- SWF: the length in the header is the whole file's when stored; for a
// zlib-compressed movie it is the inflated length, so the stream is walked to
// its end; an LZMA-compressed movie gives its compressed length.
bool MatchSwf(const uint8_t* p, std::size_t n) {
  return (Starts(p, n, "FWS") || Starts(p, n, "CWS") || Starts(p, n, "ZWS")) && n > 8 && p[3] >= 1 && p[3] <= 50;
}
std::optional<Carved> MeasureSwf(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t c;
  uint32_t len;
  if (!s.U8(start, c) || !s.LE32(start + 4, len) || len < 21) return std::nullopt;
  uint64_t size = len;
  if (c == 'C') {
    const auto z = InflateStream(s, start + 8, limit, 15, len);
    if (!z || z->produced + 8 != len) return std::nullopt;
    size = 8 + z->consumed;
  } else if (c == 'Z') {
    uint32_t packed;
    if (!s.LE32(start + 8, packed)) return std::nullopt;
    size = 17ull + packed;
  }
  if (size > limit - start) return std::nullopt;
  return Carved{size, "swf"};
}

// ---- AMR (narrow- and wide-band speech): frames after the magic line,
// each as long as its frame type says, up to the first byte that is not a
// frame header or a frame of nothing but zeros (free space after the file).
const int kAmrNb[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
const int kAmrWb[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};
bool MatchAmr(const uint8_t* p, std::size_t n) { return Starts(p, n, "#!AMR\n") || Starts(p, n, "#!AMR-WB\n"); }
std::optional<Carved> MeasureAmr(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t m[9];
  if (!s.Get(start, m, 9)) return std::nullopt;
  const bool wide = std::memcmp(m, "#!AMR-WB\n", 9) == 0;
  const int* sizes = wide ? kAmrWb : kAmrNb;
  uint64_t pos = start + (wide ? 9 : 6);
  uint64_t frames = 0;
  uint8_t frame[64];
  for (;;) {
    uint8_t h;
    if (pos >= limit || !s.U8(pos, h) || (h & 0x83) != 0) break;
    const int size = sizes[(h >> 3) & 0x0F];
    if (size == 0 || pos + size > limit || !s.Get(pos, frame, size)) break;
    if (std::all_of(frame, frame + size, [](uint8_t b) { return b == 0; })) break;
    pos += size;
    ++frames;
  }
  if (frames == 0) return std::nullopt;
  return Carved{pos - start, "amr"};
}

// ---- ELF programs and libraries: the furthest of the program headers'
// file images, the sections' contents and the section header table.
bool MatchElf(const uint8_t* p, std::size_t n) {
  return Starts(p, n, "\x7F" "ELF") && n >= 52 && (p[4] == 1 || p[4] == 2) && (p[5] == 1 || p[5] == 2) && p[6] == 1;
}
std::optional<Carved> MeasureElf(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t id[6];
  if (!s.Get(start, id, 6)) return std::nullopt;
  const bool wide = id[4] == 2, le = id[5] == 1;
  auto u16 = [&](uint64_t off, uint64_t& v) {
    uint32_t x;
    if (!(le ? s.LE16(start + off, x) : s.BE16(start + off, x))) return false;
    v = x;
    return true;
  };
  auto u32 = [&](uint64_t off, uint64_t& v) {
    uint32_t x;
    if (!(le ? s.LE32(start + off, x) : s.BE32(start + off, x))) return false;
    v = x;
    return true;
  };
  auto word = [&](uint64_t off, uint64_t& v) { return wide ? (le ? s.LE64(start + off, v) : s.BE64(start + off, v)) : u32(off, v); };
  uint64_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum;
  if (!word(wide ? 32 : 28, phoff) || !word(wide ? 40 : 32, shoff) || !u16(wide ? 52 : 40, ehsize) ||
      !u16(wide ? 54 : 42, phentsize) || !u16(wide ? 56 : 44, phnum) || !u16(wide ? 58 : 46, shentsize) ||
      !u16(wide ? 60 : 48, shnum))
    return std::nullopt;
  if (phoff > limit - start || shoff > limit - start) return std::nullopt;
  if (ehsize != (wide ? 64u : 52u) || (phnum && phentsize < (wide ? 56u : 32u)) ||
      (shnum && shentsize < (wide ? 64u : 40u)))
    return std::nullopt;
  uint64_t end = ehsize;
  if (phnum) end = std::max(end, phoff + phnum * phentsize);
  for (uint64_t i = 0; i < phnum; ++i) {
    uint64_t off, size;
    const uint64_t e = phoff + i * phentsize;
    if (!word(e + (wide ? 8 : 4), off) || !word(e + (wide ? 32 : 16), size)) return std::nullopt;
    if (off > limit || size > limit) return std::nullopt;
    end = std::max(end, off + size);
  }
  if (shnum) end = std::max(end, shoff + shnum * shentsize);
  for (uint64_t i = 0; i < shnum; ++i) {
    uint64_t type, off, size;
    const uint64_t e = shoff + i * shentsize;
    if (!u32(e + 4, type) || !word(e + (wide ? 24 : 16), off) || !word(e + (wide ? 32 : 20), size)) return std::nullopt;
    if (type == 8 || type == 0) continue;  // no bytes in the file
    if (off > limit || size > limit) return std::nullopt;
    end = std::max(end, off + size);
  }
  if (end > limit - start) return std::nullopt;
  return Carved{end, "elf"};
}

// ---- MIDI: the header chunk and the track chunks it counts.
bool MatchMidi(const uint8_t* p, std::size_t n) {
  return Starts(p, n, std::string_view("MThd\0\0\0\x06", 8)) && n >= 14 && p[8] == 0 && p[9] <= 2;
}
std::optional<Carved> MeasureMidi(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t tracks;
  if (!s.BE16(start + 10, tracks) || tracks == 0) return std::nullopt;
  uint64_t pos = start + 14;
  for (uint32_t i = 0; i < tracks; ++i) {
    char type[4];
    uint32_t len;
    if (pos + 8 > limit || !s.Get(pos, type, 4) || !s.BE32(pos + 4, len)) return std::nullopt;
    if (std::memcmp(type, "MTrk", 4) != 0 && i == 0) return std::nullopt;
    pos += 8ull + len;
    if (pos > limit) return std::nullopt;
  }
  return Carved{pos - start, "mid"};
}

}  // namespace

const std::vector<CarveFormat>& BinaryFormats() {
  static const std::vector<CarveFormat> kFormats = {
      {"exe", "FILE_TYPE_PE", MatchPe, MeasurePe, uint64_t(4) << 30},
      {"swf", "FILE_TYPE_SWF6", MatchSwf, MeasureSwf, uint64_t(1) << 32},
      {"amr", "FILE_TYPE_AMR", MatchAmr, MeasureAmr, uint64_t(256) << 20},
      {"elf", "FILE_TYPE_COMMON", MatchElf, MeasureElf, uint64_t(4) << 30},
      {"mid", "FILE_TYPE_COMMON", MatchMidi, MeasureMidi, uint64_t(64) << 20},
  };
  return kFormats;
}

}  // namespace zk::carve

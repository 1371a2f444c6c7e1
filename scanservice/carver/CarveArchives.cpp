// Archives and compressed streams: GZIP, RAR, CAB, XZ, BZIP2 and ISO 9660
// images. Each ends where its own structure says.
#include <bzlib.h>
#include <zlib.h>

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

uint32_t Crc32Of(CarveSource& s, uint64_t pos, std::size_t count, bool* ok) {
  std::vector<uint8_t> b(count);
  *ok = s.Get(pos, b.data(), count);
  return *ok ? static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(count))) : 0;
}

// Most bytes a stream is inflated to while looking for its end.
constexpr uint64_t kMaxInflated = uint64_t(16) << 30;

// ---- GZIP: header fields, the deflate stream to its end, the trailer whose
// CRC-32 and size must match what the stream inflated to. Members written one
// after the other (as parallel compressors do) make one file.
bool MatchGzip(const uint8_t* p, std::size_t n) {
  return n >= 10 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && (p[3] & 0xE0) == 0 &&
         (p[9] <= 13 || p[9] == 255);
}
// The end of one member starting at pos, or 0.
uint64_t GzipMember(CarveSource& s, uint64_t pos, uint64_t limit, bool* tar) {
  uint8_t h[10];
  if (pos + 18 > limit || !s.Get(pos, h, 10) || !MatchGzip(h, 10)) return 0;
  uint64_t at = pos + 10;
  if (h[3] & 4) {  // extra field
    uint32_t xlen;
    if (!s.LE16(at, xlen)) return 0;
    at += 2 + xlen;
  }
  for (int bit : {8, 16}) {  // file name, comment: zero-terminated
    if (!(h[3] & bit)) continue;
    const int64_t zero = s.FindByte(at, std::min(limit, at + 65536), 0);
    if (zero < 0) return 0;
    at = static_cast<uint64_t>(zero) + 1;
  }
  if (h[3] & 2) at += 2;  // header CRC
  if (at >= limit) return 0;
  const auto z = InflateStream(s, at, limit, -15, kMaxInflated);
  if (!z) return 0;
  const uint64_t trailer = at + z->consumed;
  uint32_t crc, size;
  if (trailer + 8 > limit || !s.LE32(trailer, crc) || !s.LE32(trailer + 4, size)) return 0;
  if (crc != z->crc || size != static_cast<uint32_t>(z->produced)) return 0;
  // A tar archive inside: "ustar" at 257 of the inflated bytes.
  if (tar) *tar = z->headLength >= 262 && std::memcmp(z->head.data() + 257, "ustar", 5) == 0;
  return trailer + 8;
}
std::optional<Carved> MeasureGzip(CarveSource& s, uint64_t start, uint64_t limit) {
  bool tar = false;
  uint64_t end = GzipMember(s, start, limit, &tar);
  if (end == 0) return std::nullopt;
  // A member that starts on a sector boundary is taken for a file of its own
  // (files are stored sector by sector); one right after the trailer is ours.
  for (int members = 1; members < 1 << 16 && (end - start) % 512 != 0; ++members) {
    if (s.Cancelled()) return std::nullopt;
    const uint64_t next = GzipMember(s, end, limit, nullptr);
    if (next == 0) break;
    end = next;
  }
  return Carved{end - start, tar ? "tgz" : "gz"};
}

// ---- RAR 1.5 to 4.x: blocks from the marker to the end-of-archive block,
// each header checked by its CRC. An archive written without the end block
// ends after its last valid block.
bool MatchRar(const uint8_t* p, std::size_t n) {
  return Starts(p, n, std::string_view("Rar!\x1A\x07\x00", 7)) || Starts(p, n, std::string_view("Rar!\x1A\x07\x01\x00", 8));
}
std::optional<Carved> MeasureRar4(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 7;
  bool sawMain = false;
  int files = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    uint8_t h[7];
    if (pos + 7 > limit || !s.Get(pos, h, 7)) break;
    const uint32_t crc = h[0] | (h[1] << 8), type = h[2], flags = h[3] | (h[4] << 8), size = h[5] | (h[6] << 8);
    if (type < 0x73 || type > 0x7B || size < 7 || pos + size > limit) break;
    bool ok;
    const uint32_t calc = Crc32Of(s, pos + 2, size - 2, &ok);
    if (!ok || (calc & 0xFFFF) != crc) break;
    uint64_t add = 0;
    if (flags & 0x8000 || type == 0x74 || type == 0x7A) {
      uint32_t lo;
      if (size < 11 || !s.LE32(pos + 7, lo)) break;
      add = lo;
      if ((type == 0x74 || type == 0x7A) && (flags & 0x100)) {
        uint32_t hi;
        if (size < 36 || !s.LE32(pos + 32, hi)) break;
        add |= uint64_t(hi) << 32;
      }
    }
    if (type == 0x73) sawMain = true;
    if (type == 0x74) ++files;
    if (add > limit - pos - size) break;
    pos += size + add;
    if (type == 0x7B) return sawMain ? std::optional<Carved>(Carved{pos - start, "rar"}) : std::nullopt;
  }
  if (!sawMain || files == 0) return std::nullopt;
  return Carved{pos - start, "rar"};
}
// RAR 5: variable-length integers, headers checked by their CRC-32.
bool Vint(CarveSource& s, uint64_t& pos, uint64_t limit, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b;
    if (pos >= limit || !s.U8(pos, b)) return false;
    ++pos;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}
std::optional<Carved> MeasureRar5(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 8;
  bool sawMain = false;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    uint32_t crc;
    if (!s.LE32(pos, crc)) return std::nullopt;
    uint64_t at = pos + 4, headerSize, type, flags, extra = 0, data = 0;
    if (!Vint(s, at, limit, headerSize) || headerSize == 0 || headerSize > (2u << 20)) return std::nullopt;
    const uint64_t sizeField = pos + 4;
    const uint64_t headerEnd = at + headerSize;
    if (headerEnd > limit) return std::nullopt;
    bool ok;
    if (Crc32Of(s, sizeField, static_cast<std::size_t>(headerEnd - sizeField), &ok) != crc || !ok) return std::nullopt;
    if (!Vint(s, at, headerEnd, type) || !Vint(s, at, headerEnd, flags)) return std::nullopt;
    if ((flags & 1) && !Vint(s, at, headerEnd, extra)) return std::nullopt;
    if ((flags & 2) && !Vint(s, at, headerEnd, data)) return std::nullopt;
    if (type == 0 || type > 5) return std::nullopt;
    // Encrypted headers follow an encryption header: their sizes are hidden.
    if (type == 4) return std::nullopt;
    if (type == 1) sawMain = true;
    if (data > limit - headerEnd) return std::nullopt;
    pos = headerEnd + data;
    if (type == 5) return sawMain ? std::optional<Carved>(Carved{pos - start, "rar"}) : std::nullopt;
  }
  return std::nullopt;
}
std::optional<Carved> MeasureRar(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t v;
  if (!s.U8(start + 6, v)) return std::nullopt;
  return v == 0 ? MeasureRar4(s, start, limit) : MeasureRar5(s, start, limit);
}

// ---- CAB: the cabinet's size is in its header.
bool MatchCab(const uint8_t* p, std::size_t n) {
  if (!Starts(p, n, std::string_view("MSCF\0\0\0\0", 8)) || n < 36) return false;
  const bool reservedZero = std::memcmp(p + 12, "\0\0\0\0", 4) == 0 && std::memcmp(p + 20, "\0\0\0\0", 4) == 0;
  return reservedZero && p[24] == 3 && p[25] == 1;
}
std::optional<Carved> MeasureCab(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t size, filesAt, folders, files;
  if (!s.LE32(start + 8, size) || !s.LE32(start + 16, filesAt) || !s.LE16(start + 26, folders) ||
      !s.LE16(start + 28, files))
    return std::nullopt;
  if (size < 36 || filesAt < 36 || filesAt >= size || folders == 0 || files == 0) return std::nullopt;
  if (size > limit - start) return std::nullopt;
  return Carved{size, "cab"};
}

// ---- XZ: the stream footer, found by its magic on a 4-byte boundary and
// checked by its CRC, its flags (equal to the header's) and the index it
// points back to.
bool MatchXz(const uint8_t* p, std::size_t n) {
  return Starts(p, n, std::string_view("\xFD" "7zXZ\0", 6)) && n >= 12 && p[6] == 0 && p[7] <= 0x0F;
}
std::optional<Carved> MeasureXz(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t header[12];
  bool ok;
  if (!s.Get(start, header, 12)) return std::nullopt;
  uint32_t headerCrc = header[8] | (header[9] << 8) | (header[10] << 16) | (uint32_t(header[11]) << 24);
  if (Crc32Of(s, start + 6, 2, &ok) != headerCrc || !ok) return std::nullopt;
  uint64_t from = start + 12;
  for (;;) {
    const int64_t at = s.Find(from, limit, "YZ");
    if (at < 0) return std::nullopt;
    const uint64_t end = static_cast<uint64_t>(at) + 2;
    from = static_cast<uint64_t>(at) + 1;
    if ((end - start) % 4 != 0 || end - start < 32) continue;
    const uint64_t footer = end - 12;
    uint8_t f[12];
    if (!s.Get(footer, f, 12) || f[8] != header[6] || f[9] != header[7]) continue;
    const uint32_t crc = f[0] | (f[1] << 8) | (f[2] << 16) | (uint32_t(f[3]) << 24);
    if (Crc32Of(s, footer + 4, 6, &ok) != crc || !ok) continue;
    const uint64_t backward = (uint64_t(f[4] | (f[5] << 8) | (f[6] << 16) | (uint32_t(f[7]) << 24)) + 1) * 4;
    if (backward > footer - start - 12) continue;
    uint8_t indicator;
    if (!s.U8(footer - backward, indicator) || indicator != 0) continue;
    return Carved{end - start, "xz"};
  }
}

// ---- BZIP2: the stream decompressed to its end-of-stream mark (the only way
// to find it: blocks are bit-aligned); streams written one after the other
// make one file.
bool MatchBzip2(const uint8_t* p, std::size_t n) {
  return Starts(p, n, "BZh") && n >= 10 && p[3] >= '1' && p[3] <= '9' &&
         Starts(p, n, std::string_view("\x31\x41\x59\x26\x53\x59", 6), 4);
}
// What the scan's work budget weighs a byte bzip2 makes at (it costs many
// times a byte inflated), and the block it sorts back before making its
// first byte: the block size its header gives.
constexpr uint64_t kBzip2Weight = 4;
uint64_t Bzip2Stream(CarveSource& s, uint64_t pos, uint64_t limit) {
  if (s.OverBudget()) return 0;
  uint8_t level = 0;
  if (!s.U8(pos + 3, level) || level < '1' || level > '9') return 0;
  s.SpendScanOnly(uint64_t(level - '0') * 100000 * kBzip2Weight);
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return 0;
  constexpr std::size_t kOut = 256 * 1024;
  std::vector<char> out(kOut);
  uint64_t at = pos, end = 0, produced = 0;
  for (;;) {
    // A block inflates to many times its size: asked between pieces whether
    // the walk is still wanted.
    if (s.Cancelled()) break;
    if (z.avail_in == 0) {
      std::size_t avail = 0;
      const uint8_t* p = at < limit ? s.Window(at, &avail) : nullptr;
      if (!p) break;
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>({avail, limit - at, 1u << 20}));
      z.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
      z.avail_in = static_cast<unsigned>(take);
      at += take;
    }
    // Output up to the next multiple of kOut, where the work done is
    // weighed against the bytes taken so far.
    const std::size_t room = kOut - static_cast<std::size_t>(produced % kOut);
    z.next_out = out.data();
    z.avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzDecompress(&z);
    const std::size_t made = room - z.avail_out;
    produced += made;
    s.Reached(at - z.avail_in);
    s.Spend(made, kBzip2Weight);
    if ((rc == BZ_STREAM_END || (made > 0 && produced % kOut == 0)) && s.OverBudget()) break;
    if (rc == BZ_STREAM_END) {
      end = at - z.avail_in;
      break;
    }
    if (rc != BZ_OK) break;
  }
  BZ2_bzDecompressEnd(&z);
  return end;
}
std::optional<Carved> MeasureBzip2(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t end = Bzip2Stream(s, start, limit);
  if (end == 0) return std::nullopt;
  for (int streams = 1; streams < 1 << 16 && (end - start) % 512 != 0; ++streams) {
    if (s.Cancelled()) return std::nullopt;
    uint8_t h[10];
    if (end + 10 > limit || !s.Get(end, h, 10) || !MatchBzip2(h, 10)) break;
    const uint64_t next = Bzip2Stream(s, end, limit);
    if (next == 0) break;
    end = next;
  }
  return Carved{end - start, "bz2"};
}

// ---- ISO 9660: the primary volume descriptor 32 KiB in gives the volume's
// size in logical blocks.
constexpr std::size_t kPvd = 32768;
bool MatchIso(const uint8_t* p, std::size_t n) {
  return Starts(p, n, std::string_view("\x01" "CD001\x01", 7), kPvd);
}
std::optional<Carved> MeasureIso(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t blocksLe, blocksBe, blockLe, blockBe;
  if (!s.LE32(start + kPvd + 80, blocksLe) || !s.BE32(start + kPvd + 84, blocksBe) ||
      !s.LE16(start + kPvd + 128, blockLe) || !s.BE16(start + kPvd + 130, blockBe))
    return std::nullopt;
  if (blocksLe != blocksBe || blockLe != blockBe) return std::nullopt;
  if (blockLe != 512 && blockLe != 1024 && blockLe != 2048) return std::nullopt;
  const uint64_t size = uint64_t(blocksLe) * blockLe;
  if (size < kPvd + 2048 || size > limit - start) return std::nullopt;
  return Carved{size, "iso"};
}

}  // namespace

const std::vector<CarveFormat>& ArchiveFormats() {
  static const std::vector<CarveFormat> kFormats = {
      {"gz", "FILE_TYPE_GZIP", MatchGzip, MeasureGzip, uint64_t(4) << 30},
      {"rar", "FILE_TYPE_RAR", MatchRar, MeasureRar, uint64_t(64) << 30},
      {"cab", "FILE_TYPE_CAB", MatchCab, MeasureCab, uint64_t(1) << 32},
      {"xz", "FILE_TYPE_7Z", MatchXz, MeasureXz, uint64_t(1) << 30},
      {"bz2", "FILE_TYPE_7Z", MatchBzip2, MeasureBzip2, uint64_t(1) << 30},
      {"iso", "FILE_TYPE_ISO", MatchIso, MeasureIso, uint64_t(1) << 43},
  };
  return kFormats;
}

}  // namespace zk::carve

// Documents: legacy Office and other OLE2 compound files, Photoshop images,
// Outlook data files, AutoCAD drawings, and plain text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "scanservice/carver/CarveFormats.h"
#include "scanservice/carver/CarveInflate.h"

namespace zk::carve {

namespace {

bool Starts(const uint8_t* p, std::size_t n, std::string_view sig, std::size_t at = 0) {
  return n >= at + sig.size() && std::memcmp(p + at, sig.data(), sig.size()) == 0;
}
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// ---- OLE2 compound files: the file ends with the last sector its
// allocation table uses (the table's own sectors and those of the table of
// tables are marked in it too). The directory names the application.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
bool MatchOle(const uint8_t* p, std::size_t n) {
  if (!Starts(p, n, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) || n < 0x4C) return false;
  const uint32_t major = Le16(p + 0x1A), shift = Le16(p + 0x1E), miniShift = Le16(p + 0x20);
  return p[0x1C] == 0xFE && p[0x1D] == 0xFF && ((major == 3 && shift == 9) || (major == 4 && shift == 12)) &&
         miniShift == 6;
}
std::string OleKind(CarveSource& s, uint64_t start, uint32_t sectorSize, uint32_t dirStart,
                    const std::vector<uint32_t>& fat) {
  static const uint8_t kMsi[16] = {0x84, 0x10, 0x0C, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::string kind = "ole";
  uint32_t sector = dirStart;
  for (int n = 0; n < 32 && sector < kMaxRegSect; ++n) {
    std::vector<uint8_t> d(sectorSize);
    if (!s.Get(start + (uint64_t(sector) + 1) * sectorSize, d.data(), d.size())) break;
    for (uint32_t e = 0; e + 128 <= sectorSize; e += 128) {
      const uint8_t* entry = d.data() + e;
      if (n == 0 && e == 0 && std::memcmp(entry + 80, kMsi, 16) == 0) return "msi";
      const uint32_t len = std::min<uint32_t>(Le16(entry + 64), 64);
      std::string name;
      for (uint32_t i = 0; i + 1 < len; i += 2)
        name.push_back(entry[i + 1] == 0 && entry[i] < 0x80 ? static_cast<char>(entry[i]) : '?');
      if (name == "WordDocument") return "doc";
      if (name == "Workbook" || name == "Book") return "xls";
      if (name == "PowerPoint Document") return "ppt";
      if (name == "VisioDocument") return "vsd";
      if (name.rfind("__substg1.0_", 0) == 0 || name == "__properties_version1.0") kind = "msg";
    }
    sector = sector < fat.size() ? fat[sector] : kFreeSect;
  }
  return kind;
}
std::optional<Carved> MeasureOle(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t h[512];
  if (!s.Get(start, h, sizeof h)) return std::nullopt;
  const uint32_t sectorSize = 1u << Le16(h + 0x1E);
  const uint64_t maxSectors = (limit - start) / sectorSize;
  const uint32_t fatSectors = Le32(h + 0x2C), dirStart = Le32(h + 0x30), difatStart = Le32(h + 0x44),
                 difatSectors = Le32(h + 0x48);
  const uint32_t perSector = sectorSize / 4;
  if (fatSectors == 0 || fatSectors > maxSectors / perSector + 1 || difatSectors > maxSectors) return std::nullopt;
  uint64_t highest = 0;  // highest sector in use
  auto use = [&](uint32_t id) {
    if (id < kMaxRegSect) highest = std::max<uint64_t>(highest, id);
  };
  // Where the allocation table lies: 109 places in the header, the rest in
  // the chain of table-of-tables sectors.
  std::vector<uint32_t> fatIds;
  for (uint32_t i = 0; i < 109 && fatIds.size() < fatSectors; ++i) fatIds.push_back(Le32(h + 0x4C + 4 * i));
  uint32_t difat = difatStart;
  for (uint32_t n = 0; n < difatSectors && fatIds.size() < fatSectors; ++n) {
    if (difat >= kMaxRegSect || difat >= maxSectors) return std::nullopt;
    use(difat);
    std::vector<uint8_t> d(sectorSize);
    if (!s.Get(start + (uint64_t(difat) + 1) * sectorSize, d.data(), d.size())) return std::nullopt;
    for (uint32_t i = 0; i + 1 < perSector && fatIds.size() < fatSectors; ++i) fatIds.push_back(Le32(d.data() + 4 * i));
    difat = Le32(d.data() + sectorSize - 4);
  }
  if (fatIds.size() != fatSectors) return std::nullopt;
  std::vector<uint32_t> fat;
  fat.reserve(std::min<uint64_t>(uint64_t(fatSectors) * perSector, 1u << 24));
  std::vector<uint8_t> d(sectorSize);
  for (uint32_t id : fatIds) {
    if (id >= maxSectors) return std::nullopt;
    use(id);
    if (!s.Get(start + (uint64_t(id) + 1) * sectorSize, d.data(), d.size())) return std::nullopt;
    for (uint32_t i = 0; i < perSector; ++i) {
      const uint32_t next = Le32(d.data() + 4 * i);
      if (next != kFreeSect) {
        if (next < kMaxRegSect && next >= maxSectors) return std::nullopt;  // a chain off the end
        use(static_cast<uint32_t>(fat.size()));
      }
      if (fat.size() < (1u << 24)) fat.push_back(next);
    }
  }
  if (dirStart >= maxSectors || dirStart >= fat.size() || fat[dirStart] == kFreeSect) return std::nullopt;
  const uint64_t size = (highest + 2) * sectorSize;
  if (size > limit - start) return std::nullopt;
  return Carved{size, OleKind(s, start, sectorSize, dirStart, fat)};
}

// ---- Photoshop (PSD, and PSB for large documents): the header, three
// sections with their lengths, then the merged image whose length follows
// from its compression: raw rows, run-length rows listed in a table of byte
// counts, or a deflate stream.
bool MatchPsd(const uint8_t* p, std::size_t n) {
  if (!Starts(p, n, "8BPS") || n < 26 || p[4] != 0 || (p[5] != 1 && p[5] != 2)) return false;
  if (std::memcmp(p + 6, "\0\0\0\0\0\0", 6) != 0) return false;
  const uint32_t channels = (p[12] << 8) | p[13], depth = (p[22] << 8) | p[23], mode = (p[24] << 8) | p[25];
  return channels >= 1 && channels <= 56 && (depth == 1 || depth == 8 || depth == 16 || depth == 32) &&
         (mode <= 4 || (mode >= 7 && mode <= 9));
}
std::optional<Carved> MeasurePsd(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t h[26];
  if (!s.Get(start, h, sizeof h)) return std::nullopt;
  const bool big = h[5] == 2;
  const uint64_t channels = (h[12] << 8) | h[13];
  const uint64_t height = (uint64_t(h[14]) << 24) | (h[15] << 16) | (h[16] << 8) | h[17];
  const uint64_t width = (uint64_t(h[18]) << 24) | (h[19] << 16) | (h[20] << 8) | h[21];
  const uint64_t depth = (h[22] << 8) | h[23];
  const uint64_t maxSide = big ? 300000 : 30000;
  if (height == 0 || width == 0 || height > maxSide || width > maxSide) return std::nullopt;
  uint64_t pos = start + 26;
  for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
    uint64_t len;
    if (section == 2 && big) {
      if (!s.BE64(pos, len)) return std::nullopt;
      pos += 8;
    } else {
      uint32_t l32;
      if (!s.BE32(pos, l32)) return std::nullopt;
      len = l32;
      pos += 4;
    }
    if (len > limit - pos) return std::nullopt;
    pos += len;
  }
  uint32_t compression;
  if (!s.BE16(pos, compression)) return std::nullopt;
  pos += 2;
  const uint64_t rows = channels * height, rowBytes = (width * depth + 7) / 8;
  if (compression == 0) {
    pos += rows * rowBytes;
  } else if (compression == 1) {
    const uint64_t entry = big ? 4 : 2;
    uint64_t total = 0;
    std::vector<uint8_t> chunk(64 * 1024);
    for (uint64_t done = 0; done < rows;) {
      const uint64_t n = std::min<uint64_t>(rows - done, chunk.size() / entry);
      if (!s.Get(pos + done * entry, chunk.data(), n * entry)) return std::nullopt;
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = chunk.data() + i * entry;
        const uint64_t count = big ? (uint64_t(e[0]) << 24) | (e[1] << 16) | (e[2] << 8) | e[3] : (e[0] << 8) | e[1];
        // A packed row is hardly longer than its raw bytes (one header byte
        // per run; writers pack 16-bit rows byte by byte): twice is the bound.
        if (count > 2 * rowBytes + 16) return std::nullopt;
        total += count;
      }
      done += n;
    }
    pos += rows * entry + total;
  } else if (compression == 2 || compression == 3) {
    const auto z = InflateStream(s, pos, limit, 15, rows * rowBytes + 1);
    if (!z || z->produced != rows * rowBytes) return std::nullopt;
    pos += z->consumed;
  } else {
    return std::nullopt;
  }
  if (pos > limit) return std::nullopt;
  return Carved{pos - start, big ? "psb" : "psd"};
}

// ---- Outlook data files (PST, OST): the header's end-of-file field, in the
// ANSI or the Unicode layout, checked by the header's sentinel byte.
bool MatchPst(const uint8_t* p, std::size_t n) {
  if (!Starts(p, n, "!BDN") || !Starts(p, n, "SM", 8) || n < 12) return false;
  const uint32_t version = Le16(p + 10);
  return version == 14 || version == 15 || version >= 23;
}
std::optional<Carved> MeasurePst(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t version;
  uint8_t sentinel, crypt;
  if (!s.LE16(start + 10, version)) return std::nullopt;
  const bool unicode = version >= 23;
  uint64_t eof;
  if (unicode) {
    if (!s.LE64(start + 184, eof) || !s.U8(start + 512, sentinel) || !s.U8(start + 513, crypt)) return std::nullopt;
  } else {
    uint32_t e32;
    if (!s.LE32(start + 168, e32) || !s.U8(start + 460, sentinel) || !s.U8(start + 461, crypt)) return std::nullopt;
    eof = e32;
  }
  if (sentinel != 0x80 || (crypt != 0 && crypt != 1 && crypt != 0x10)) return std::nullopt;
  // The first allocation map page lies at 0x4400.
  if (eof < 0x4400 + 512 || eof > limit - start) return std::nullopt;
  return Carved{eof, "pst"};
}

// ---- AutoCAD drawings of releases 13 to 2000: the furthest section the
// locator table of the file header names, and the preview image.
const uint8_t kDwgHeaderEnd[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                   0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
const uint8_t kDwgImageStart[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                    0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
bool MatchDwg(const uint8_t* p, std::size_t n) {
  return Starts(p, n, "AC101") && n >= 0x19 && (p[5] == '2' || p[5] == '4' || p[5] == '5') && p[0x0C] == 1;
}
std::optional<Carved> MeasureDwg(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t records, image;
  if (!s.LE32(start + 0x15, records) || !s.LE32(start + 0x0D, image)) return std::nullopt;
  if (records < 3 || records > 16) return std::nullopt;
  uint8_t sentinel[16];
  uint64_t end = 0x19 + 9ull * records + 2;
  if (!s.Get(start + end, sentinel, 16) || std::memcmp(sentinel, kDwgHeaderEnd, 16) != 0) return std::nullopt;
  end += 16;
  for (uint32_t i = 0; i < records; ++i) {
    uint32_t seeker, size;
    if (!s.LE32(start + 0x19 + 9ull * i + 1, seeker) || !s.LE32(start + 0x19 + 9ull * i + 5, size)) return std::nullopt;
    end = std::max<uint64_t>(end, uint64_t(seeker) + size);
  }
  if (image != 0) {
    uint32_t overall;
    if (!s.Get(start + image, sentinel, 16) || std::memcmp(sentinel, kDwgImageStart, 16) != 0 ||
        !s.LE32(start + image + 16, overall))
      return std::nullopt;
    end = std::max<uint64_t>(end, uint64_t(image) + 20 + overall + 16);
  }
  if (end > limit - start) return std::nullopt;
  return Carved{end, "dwg"};
}

// ---- Text: a run of printable UTF-8, or of UTF-16 with a byte-order mark
// (or plain ASCII in UTF-16), up to the first byte that is not text.
constexpr std::size_t kMinText = 32;
// Bytes the text rule looks at to tell text from padding.
constexpr std::size_t kTextHead = 512;
// Bytes after the last line break taken for what follows a text file, after
// UTF-8 text and after text in an 8-bit code page.
constexpr std::size_t kUtf8Tail = 8;
constexpr std::size_t kTextTail = 64;
// Bytes of the UTF-8 text character at p (0: not text, -1: cut by the end).
int Utf8Char(const uint8_t* p, std::size_t n) {
  const uint8_t b = p[0];
  if (b < 0x80) return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || b == '\f' ? 1 : 0;
  int len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<std::size_t>(i) >= n) return -1;
    if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}
// A byte of text in UTF-8 or in an 8-bit code page: no control character.
bool EightBitText(uint8_t b) {
  return b >= 0x80 || (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || b == '\f';
}
// Text code unit of UTF-16 (surrogates are checked by the caller).
bool Utf16Unit(uint32_t u) {
  if (u < 0x80) return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r' || u == '\f';
  return u >= 0xA0 && u != 0xFFFE && u != 0xFFFF;
}
enum class TextKind { None, Utf8, Utf16Le, Utf16Be };
TextKind KindOf(const uint8_t* p, std::size_t n) {
  if (n < kMinText) return TextKind::None;
  if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) {
    const bool le = p[0] == 0xFF;
    for (std::size_t i = 2; i + 1 < kMinText; i += 2)
      if (!Utf16Unit(le ? Le16(p + i) : (p[i] << 8) | p[i + 1])) return TextKind::None;
    return le ? TextKind::Utf16Le : TextKind::Utf16Be;
  }
  // ASCII in UTF-16 without a mark: every other byte zero.
  if (p[1] == 0 && p[0] != 0) {
    for (std::size_t i = 0; i + 1 < kMinText; i += 2)
      if (p[i + 1] != 0 || !Utf16Unit(p[i])) return TextKind::None;
    return TextKind::Utf16Le;
  }
  if (p[0] == 0 && p[1] != 0) {
    for (std::size_t i = 0; i + 1 < kMinText; i += 2)
      if (p[i] != 0 || !Utf16Unit(p[i + 1])) return TextKind::None;
    return TextKind::Utf16Be;
  }
  // UTF-8 or an 8-bit code page: the head holds no control character, is
  // mostly ASCII, and is not one byte repeated (padding).
  // (A rule of one character, a line of "=", is text: the first sector of
  // it tells.)
  bool varied = false;
  std::size_t ascii = 0;
  const std::size_t m = std::min<std::size_t>(n, kHeadBytes);
  for (std::size_t i = 0; i < m; ++i) {
    if (!EightBitText(p[i])) return TextKind::None;
    ascii += p[i] < 0x80;
    varied = varied || p[i] != p[0];
  }
  for (std::size_t i = m; !varied && i < std::min<std::size_t>(n, kTextHead) && EightBitText(p[i]); ++i)
    varied = p[i] != p[0];
  return varied && ascii * 4 >= m * 3 ? TextKind::Utf8 : TextKind::None;
}
bool MatchText(const uint8_t* p, std::size_t n) { return KindOf(p, n) != TextKind::None; }
std::string TextExtension(CarveSource& s, uint64_t start, uint64_t length) {
  char head[64] = {0};
  if (!s.Get(start, head, static_cast<std::size_t>(std::min<uint64_t>(length, sizeof head - 1)))) return "txt";
  std::string h(head);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t first = h.find_first_not_of(" \t\r\n");
  const std::string t = first == std::string::npos ? "" : h.substr(first);
  if (t.rfind("<?xml", 0) == 0) return "xml";
  if (t.rfind("<!doctype html", 0) == 0 || t.rfind("<html", 0) == 0) return "html";
  if (t.rfind("0\nsection", 0) == 0 || t.rfind("0\r\nsection", 0) == 0) return "dxf";
  if (t.rfind("#!", 0) == 0) return "sh";
  if (t.rfind("{\\rtf", 0) == 0) return "rtf";
  return "txt";
}
// End of the run of UTF-8 text from pos (at most limit).
// How many of the first n bytes at p are printable ASCII (0x20 to 0x7E),
// the bulk of most text: 32 bytes at a time where the processor can.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t PrintableAvx2(const uint8_t* p, std::size_t n) {
  const __m256i below = _mm256_set1_epi8(0x1F), above = _mm256_set1_epi8(0x7F);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Signed compares: bytes from 0x80 on are negative, so not above 0x1F.
    const auto ok = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi8(b, below), _mm256_cmpgt_epi8(above, b))));
    if (ok != 0xFFFFFFFFu) return i + static_cast<std::size_t>(__builtin_ctz(~ok));
  }
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F) ++i;
  return i;
}
#endif
std::size_t Printable(const uint8_t* p, std::size_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return PrintableAvx2(p, n);
#endif
  std::size_t i = 0;
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F) ++i;
  return i;
}

uint64_t Utf8Run(CarveSource& s, uint64_t pos, uint64_t limit) {
  for (;;) {
    std::size_t avail = 0;
    const uint8_t* p = pos < limit ? s.Window(pos, &avail) : nullptr;
    if (!p) break;
    avail = static_cast<std::size_t>(std::min<uint64_t>(avail, limit - pos));
    std::size_t i = 0;
    int len = 1;
    while (i < avail) {
      i += Printable(p + i, avail - i);  // the common case first
      if (i == avail) break;
      len = Utf8Char(p + i, avail - i);
      if (len <= 0) break;
      i += static_cast<std::size_t>(len);
    }
    pos += i;
    if (i < avail) {
      // A character cut by the window: look again from it.
      if (len < 0 && pos + 4 < limit) {
        uint8_t c[4];
        if (s.Get(pos, c, 4) && Utf8Char(c, 4) > 0) {
          pos += static_cast<uint64_t>(Utf8Char(c, 4));
          continue;
        }
      }
      break;
    }
  }
  return pos;
}
std::optional<Carved> MeasureText(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t head[kTextHead];
  const std::size_t headBytes = static_cast<std::size_t>(std::min<uint64_t>(sizeof head, limit - start));
  if (!s.Get(start, head, headBytes)) return std::nullopt;
  const TextKind kind = KindOf(head, headBytes);
  if (kind == TextKind::None) return std::nullopt;
  uint64_t pos = start;
  if (kind == TextKind::Utf8) {
    const uint64_t utf8End = Utf8Run(s, start, limit);
    // Past the UTF-8 run, text in an 8-bit code page goes on to the first
    // control character. A short tail there is what follows a UTF-8 file
    // (noise, another file's bytes), not a code page.
    uint64_t end8 = utf8End;
    for (;;) {
      std::size_t avail = 0;
      const uint8_t* p = end8 < limit ? s.Window(end8, &avail) : nullptr;
      if (!p) break;
      avail = static_cast<std::size_t>(std::min<uint64_t>(avail, limit - end8));
      std::size_t i = 0;
      while (i < avail && EightBitText(p[i])) ++i;
      end8 += i;
      if (i < avail) break;
    }
    const bool eightBit = end8 - utf8End >= kHeadBytes;
    pos = eightBit ? end8 : utf8End;
    // Text that stops at a byte other than zero (free space) ran into
    // whatever follows the file, whose first few bytes may pass for text:
    // a text file ends with its last line (markup with its last tag), so a
    // short tail after the last line break (or '>') is dropped. A longer
    // one is taken for a last line without a line break.
    uint8_t stopper;
    if (pos < limit && s.U8(pos, stopper) && stopper != 0) {
      const std::string_view h(reinterpret_cast<const char*>(head), headBytes);
      const std::size_t first = h.find_first_not_of(" \t\r\n");
      const bool markup = first != std::string_view::npos && h[first] == '<';
      // Noise passes for UTF-8 text for a byte or two; for 8-bit text (any
      // byte from 0x80 on) for longer.
      char tail[kTextTail];
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kTextTail, pos - start));
      const std::size_t reach = eightBit ? n : std::min(n, kUtf8Tail + 1);
      if (s.Get(pos - n, tail, n)) {
        // A '>' counts when it closes a tag: back to its '<' nothing but
        // printable ASCII, no other '>' and no line break.
        auto closesTag = [&](std::size_t at) {
          for (std::size_t j = at; j > 0; --j) {
            const char c = tail[j - 1];
            if (c == '<') return true;
            if (c == '>' || c < 0x20 || c > 0x7E) return false;
          }
          return false;
        };
        // Markup that already ends with '>' is taken as it is.
        for (std::size_t i = n; i > n - reach && !(markup && tail[n - 1] == '>'); --i)
          if (tail[i - 1] == '\n' || (markup && tail[i - 1] == '>' && closesTag(i - 1))) {
            pos = pos - n + i;
            break;
          }
      }
    }
  } else {
    const bool le = kind == TextKind::Utf16Le;
    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)) pos += 2;
    for (;;) {
      uint8_t u[4];
      if (pos + 2 > limit || !s.Get(pos, u, 2)) break;
      const uint32_t unit = le ? Le16(u) : (u[0] << 8) | u[1];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pos + 4 > limit || !s.Get(pos + 2, u + 2, 2)) break;
        const uint32_t low = le ? Le16(u + 2) : (u[2] << 8) | u[3];
        if (low < 0xDC00 || low > 0xDFFF) break;
        pos += 4;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) break;
      if (!Utf16Unit(unit)) break;
      pos += 2;
    }
  }
  const uint64_t length = pos - start;
  if (length < kMinText) return std::nullopt;
  return Carved{length, kind == TextKind::Utf8 ? TextExtension(s, start, length) : "txt"};
}

}  // namespace

const std::vector<CarveFormat>& DocumentFormats() {
  static const std::vector<CarveFormat> kFormats = {
      {"doc", "FILE_TYPE_OFFICE", MatchOle, MeasureOle, uint64_t(4) << 30, "FILE_TYPE_OUTLOOK"},
      {"psd", "FILE_TYPE_PSD", MatchPsd, MeasurePsd, uint64_t(16) << 30},
      {"pst", "FILE_TYPE_OUTLOOK", MatchPst, MeasurePst, uint64_t(64) << 30},
      {"dwg", "FILE_TYPE_CAD", MatchDwg, MeasureDwg, uint64_t(1) << 32},
  };
  return kFormats;
}

const CarveFormat& TextFormat() {
  static const CarveFormat kText = {"txt", "FILE_TYPE_TEXT", MatchText, MeasureText, uint64_t(64) << 20, nullptr,
                                    true};
  return kText;
}

}  // namespace zk::carve

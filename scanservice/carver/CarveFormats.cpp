/*
 * Defines the built-in carving rules. Each format pairs a cheap Match test on the bytes at a
 * candidate offset with a Measure function. Measure reads through a CarveSource, never past limit,
 * and returns the carved length and an extension, or nothing when the structure does not hold
 * together. All lengths are relative to start, and walks stop at limit, on any failed read, or at
 * a loop guard or budget. CarveFormats builds the table once, appends the archive, document,
 * binary and text rules, and gives each entry the first bytes it may begin with, keyed by its
 * default extension.
 */
#include "scanservice/carver/CarveFormats.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zk::carve {

namespace {

// The length test comes first, so memcmp never reads beyond the n bytes available.
bool Starts(const uint8_t* p, std::size_t n, std::string_view sig, std::size_t at = 0) {
  return n >= at + sig.size() && std::memcmp(p + at, sig.data(), sig.size()) == 0;
}

// ---- JPEG: segments from SOI to EOI; entropy-coded data after each SOS.
bool MatchJpeg(const uint8_t* p, std::size_t n) {
  // Requires SOI followed by another marker byte, so a lone 0xFF fill byte after SOI does not
  // match.
  return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] >= 0xC0 && p[3] != 0xFF;
}
// Starts just past SOI, and each pass expects 0xFF, skips fill bytes and handles one marker.
// Success needs EOI after both a frame header and a scan, so a bare SOI followed by EOI is
// rejected.
std::optional<Carved> MeasureJpeg(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 2;
  bool sawFrame = false, sawScan = false;
  // Caps the walk at 1<<20 markers; reaching the cap returns nothing.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    uint8_t b;
    if (pos >= limit || !s.U8(pos, b) || b != 0xFF) return std::nullopt;
    uint8_t m;
    do {  // fill bytes
      ++pos;
      if (pos >= limit || !s.U8(pos, m)) return std::nullopt;
    } while (m == 0xFF);
    // Here pos points at the two-byte length field, or just past a marker that has none.
    ++pos;
    if (m == 0xD9) {
      if (!sawFrame || !sawScan) return std::nullopt;
      return Carved{pos - start, "jpg"};
    }
    // 0x00 is only a stuffed byte inside scan data, and 0xD8 would be a second SOI.
    if (m == 0x00 || m == 0xD8) return std::nullopt;
    // TEM and the restart markers stand alone, with no length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    uint32_t len;
    // The length counts its own two bytes, so for example len 16 moves pos 16 bytes, onto the next
    // marker.
    if (!s.BE16(pos, len) || len < 2) return std::nullopt;
    // These ranges are the SOF markers; they leave out 0xC4, 0xC8 and 0xCC.
    if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
        (m >= 0xCD && m <= 0xCF))
      sawFrame = true;
    pos += len;
    // Only SOS is followed by entropy-coded data; other segments go straight to the next marker.
    if (m != 0xDA) continue;
    sawScan = true;
    // Entropy-coded data: runs to the next marker that is neither a stuffed
    // zero nor a restart marker.
    for (;;) {
      const int64_t ff = s.FindByte(pos, limit, 0xFF);
      if (ff < 0) return std::nullopt;
      uint64_t q = static_cast<uint64_t>(ff) + 1;
      uint8_t next;
      while (q < limit && s.U8(q, next) && next == 0xFF) ++q;
      if (q >= limit || !s.U8(q, next)) return std::nullopt;
      // A stuffed zero or a restart marker keeps the scan going, and the search resumes after it.
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos = q + 1;
        continue;
      }
      // Leaving pos on an 0xFF lets the outer loop read the marker normally. For FF FF D9, q lands
      // on D9 and pos on the second FF.
      pos = q - 1;  // the last 0xFF before the marker
      break;
    }
  }
  return std::nullopt;
}

// ---- PNG: chunks from IHDR to IEND.
bool MatchPng(const uint8_t* p, std::size_t n) {
  // The first chunk's type sits at offset 12, after the 8-byte signature and the 4-byte length.
  return Starts(p, n, std::string_view("\x89PNG\r\n\x1a\n", 8)) && Starts(p, n, "IHDR", 12);
}
// Each chunk takes 12+len bytes (length, type, data, CRC), so pos grows by at least 12 per pass.
// The CRC is not checked, only that the type is four letters.
std::optional<Carved> MeasurePng(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 8;
  for (;;) {
    uint32_t len;
    char type[4];
    if (pos + 12 > limit || !s.BE32(pos, len) || !s.Get(pos + 4, type, 4)) return std::nullopt;
    // Lengths above 2^31-1 are rejected outright.
    if (len > 0x7FFFFFFFu) return std::nullopt;
    for (char c : type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    // For example, IEND (len 0) at P ends the carve at P+12.
    pos += 12ull + len;
    if (pos > limit) return std::nullopt;
    if (std::memcmp(type, "IEND", 4) == 0) return Carved{pos - start, "png"};
  }
}

// ---- GIF: header, screen descriptor and colour table, blocks to the trailer.
bool MatchGif(const uint8_t* p, std::size_t n) { return Starts(p, n, "GIF87a") || Starts(p, n, "GIF89a"); }
// Data sub-blocks are a length byte followed by that many bytes, and a zero length ends the chain.
// On success pos is just past the terminator; it fails when a length byte lies at or past limit.
bool SkipSubBlocks(CarveSource& s, uint64_t& pos, uint64_t limit) {
  for (;;) {
    uint8_t len;
    if (pos >= limit || !s.U8(pos, len)) return false;
    ++pos;
    if (len == 0) return true;
    pos += len;
  }
}
// Byte 10 is the packed field of the screen descriptor, and 13 is the 6-byte header plus the
// 7-byte descriptor.
std::optional<Carved> MeasureGif(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t flags;
  if (!s.U8(start + 10, flags)) return std::nullopt;
  uint64_t pos = start + 13;
  // A colour table holds 3·2^(N+1) bytes; for example, low bits 7 give 3<<8 = 768.
  if (flags & 0x80) pos += 3ull << ((flags & 7) + 1);
  bool sawImage = false;
  for (;;) {
    uint8_t b;
    if (pos >= limit || !s.U8(pos, b)) return std::nullopt;
    ++pos;
    // The trailer 0x3B is accepted only after at least one image.
    if (b == 0x3B) {
      if (!sawImage) return std::nullopt;
      return Carved{pos - start, "gif"};
    }
    // Extension: introducer, label byte, then sub-blocks.
    if (b == 0x21) {
      ++pos;  // label
      if (!SkipSubBlocks(s, pos, limit)) return std::nullopt;
    } else if (b == 0x2C) {
      uint8_t f;
      if (!s.U8(pos + 8, f)) return std::nullopt;
      pos += 9;
      if (f & 0x80) pos += 3ull << ((f & 7) + 1);
      ++pos;  // LZW minimum code size
      if (!SkipSubBlocks(s, pos, limit)) return std::nullopt;
      sawImage = true;
    } else {
      return std::nullopt;
    }
  }
}

// ---- BMP: the file size of the header, checked against the DIB header.
bool MatchBmp(const uint8_t* p, std::size_t n) {
  // The DIB header size at 14 picks the layout: the 12-byte core header keeps planes and bit depth
  // at 22/24, the others at 26/28. Bytes 6–9 must be zero.
  if (!Starts(p, n, "BM") || n < 30) return false;
  const uint32_t dib = p[14] | (p[15] << 8) | (p[16] << 16) | (uint32_t(p[17]) << 24);
  const uint32_t planes = dib == 12 ? (p[22] | (p[23] << 8)) : (p[26] | (p[27] << 8));
  const uint32_t bpp = dib == 12 ? (p[24] | (p[25] << 8)) : (p[28] | (p[29] << 8));
  const bool dibOk = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
  return dibOk && planes == 1 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
         p[6] == 0 && p[7] == 0 && p[8] == 0 && p[9] == 0;
}
// The length is the header's own file-size field. The only check is that the pixel data offset
// falls inside it and that it ends before limit.
std::optional<Carved> MeasureBmp(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t size, dataOffset;
  if (!s.LE32(start + 2, size) || !s.LE32(start + 10, dataOffset)) return std::nullopt;
  if (size < 30 || dataOffset < 26 || dataOffset >= size || start + size > limit) return std::nullopt;
  return Carved{size, "bmp"};
}

// ---- TIFF and the camera formats built on it: the furthest byte any IFD,
// value, strip, tile or embedded preview reaches.
bool MatchTiff(const uint8_t* p, std::size_t n) {
  // The byte-order mark followed by 42 in that same order.
  return Starts(p, n, std::string_view("II*\0", 4)) || Starts(p, n, std::string_view("MM\0*", 4));
}
// Holds one walk: the source, the base offset, the limit, the byte order, and the furthest offset
// relative to start that any structure reaches so far.
struct TiffWalk {
  CarveSource& s;
  uint64_t start, limit;
  bool le;
  uint64_t end = 0;
  // Counts directories visited; Ifd stops at 256.
  int ifds = 0;
  // Directories already walked: a chain or a sub-directory that points back
  // (at itself, say) is not walked again.
  std::vector<uint32_t> seen = {};
  // Values read over the whole walk: a directory may list a million strip
  // offsets, but not every one of 256 directories.
  uint64_t valuesLeft = uint64_t(1) << 22;
  // Offsets passed here are relative to the TIFF header, as stored in the file.
  bool R16(uint64_t off, uint32_t& v) { return le ? s.LE16(start + off, v) : s.BE16(start + off, v); }
  bool R32(uint64_t off, uint32_t& v) { return le ? s.LE32(start + off, v) : s.BE32(start + off, v); }
  void Reach(uint64_t e) { end = std::max(end, e); }
  // kSize gives the bytes per unit for types 1..13, and an unknown type returns false so the
  // caller skips the entry. Up to 4 bytes sit inside the entry at entryOff+8; larger values lie at
  // valueField, and their end is reached. Only types 3, 4 and 13 are read into out; the others
  // return true with out empty.
  bool Values(uint32_t type, uint32_t count, uint32_t valueField, uint64_t entryOff, std::vector<uint32_t>& out) {
    static const uint32_t kSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    const uint32_t unit = type < 14 ? kSize[type] : 0;
    if (unit == 0) return false;
    // For example, type 3 with count 3 is 6 bytes, so the value is read at valueField and
    // Reach(valueField+6) is recorded.
    const uint64_t bytes = uint64_t(unit) * count;
    const uint64_t at = bytes <= 4 ? entryOff + 8 : valueField;
    if (bytes > 4) Reach(at + bytes);
    if (type != 3 && type != 4 && type != 13) return true;
    // Limits each entry to 1<<20 values and draws from the shared budget; going over returns
    // false, which skips the entry.
    if (count > 1u << 20 || count > valuesLeft) return false;
    valuesLeft -= count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v;
      if (type == 3 ? !R16(at + 2ull * i, v) : !R32(at + 4ull * i, v)) return false;
      out.push_back(v);
    }
    return true;
  }
  // Rejects depth over 8, more than 256 directories, offsets inside the 8-byte header or at or
  // past limit, repeats, and cancelled walks. For example, count 10 at offset 8 reaches 8+2+120+4
  // = 134.
  bool Ifd(uint32_t off, int depth) {
    if (depth > 8 || ++ifds > 256 || off < 8 || start + off >= limit) return false;
    if (std::find(seen.begin(), seen.end(), off) != seen.end() || s.Cancelled()) return false;
    seen.push_back(off);
    uint32_t count;
    if (!R16(off, count) || count == 0 || count > 4096) return false;
    // A directory is a 2-byte count, 12-byte entries and a 4-byte next pointer.
    Reach(off + 2ull + 12ull * count + 4);
    std::vector<uint32_t> offsets, counts, subIfds;
    uint32_t jpegOff = 0, jpegLen = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = off + 2ull + 12ull * i;
      uint32_t tag, type, n, value;
      if (!R16(e, tag) || !R16(e + 2, type) || !R32(e + 4, n) || !R32(e + 8, value)) return false;
      std::vector<uint32_t> vals;
      // An entry with an unknown type or values that cannot be read is skipped; it does not fail
      // the directory.
      if (!Values(type, n, value, e, vals)) continue;
      switch (tag) {
        // A later duplicate tag replaces the earlier values.
        case 273: case 324: offsets = vals; break;             // strip / tile offsets
        case 279: case 325: counts = vals; break;              // strip / tile byte counts
        case 330: case 34665: case 34853: subIfds.insert(subIfds.end(), vals.begin(), vals.end()); break;
        case 513: jpegOff = vals.empty() ? 0 : vals[0]; break;
        case 514: jpegLen = vals.empty() ? 0 : vals[0]; break;
        default: break;
      }
    }
    // Pairs offsets with byte counts by index; any extra on the longer list is ignored.
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i) Reach(uint64_t(offsets[i]) + counts[i]);
    // Tags 513/514 give the offset and length of an embedded JPEG preview, which is reached only
    // when both are nonzero.
    if (jpegOff && jpegLen) Reach(uint64_t(jpegOff) + jpegLen);
    // The results are ignored: a bad sub-directory only ends its own branch, and end keeps
    // whatever it reached.
    for (uint32_t sub : subIfds) Ifd(sub, depth + 1);
    uint32_t next;
    // A next pointer of 0 ends the chain.
    if (R32(off + 2ull + 12ull * count, next) && next != 0) Ifd(next, depth + 1);
    return true;
  }
};
// The first byte picks the byte order, and the first IFD offset sits at 4. The walk must accept
// that first directory and reach something before limit.
std::optional<Carved> MeasureTiff(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t head[16];
  if (!s.Get(start, head, sizeof head)) return std::nullopt;
  // The remaining members keep their default values.
  TiffWalk w{s, start, limit, head[0] == 'I'};
  uint32_t first;
  if (!w.R32(4, first) || !w.Ifd(first, 0)) return std::nullopt;
  // end is relative to start, hence the addition.
  if (w.end == 0 || start + w.end > limit) return std::nullopt;
  // Bytes 8–9 equal to "CR" mark the result as cr2; otherwise it is tif.
  const bool cr2 = head[8] == 'C' && head[9] == 'R';
  return Carved{w.end, cr2 ? "cr2" : "tif"};
}

// ---- PDF: to the last %%EOF that is not followed by an incremental update.
bool MatchPdf(const uint8_t* p, std::size_t n) { return Starts(p, n, "%PDF-1.") || Starts(p, n, "%PDF-2."); }
// Searches past the 8-byte header for each %%EOF, keeping an optional CR and LF. If the text after
// whitespace starts with an object number (1–9) or "xref", an update follows and the search
// continues from there.
std::optional<Carved> MeasurePdf(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 8;
  for (;;) {
    const int64_t at = s.Find(pos, limit, "%%EOF");
    if (at < 0) return std::nullopt;
    uint64_t end = static_cast<uint64_t>(at) + 5;
    uint8_t c;
    if (end < limit && s.U8(end, c) && c == '\r') ++end;
    if (end < limit && s.U8(end, c) && c == '\n') ++end;
    // An update continues with objects or a cross-reference section.
    uint64_t q = end;
    while (q < limit && s.U8(q, c) && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) ++q;
    char next[4] = {0, 0, 0, 0};
    const bool have = q + 4 <= limit && s.Get(q, next, 4);
    // For example, "%%EOF\n2 0 obj" counts as an update, while "%%EOF\n" followed by zeros ends
    // the file.
    const bool update = have && ((next[0] >= '1' && next[0] <= '9') || std::memcmp(next, "xref", 4) == 0);
    // With fewer than 4 bytes left before limit, have is false and this %%EOF ends the carve.
    if (!update) return Carved{end - start, "pdf"};
    pos = q;
  }
}

// ---- ZIP and the formats built on it: the end-of-central-directory record
// whose directory ends right before it.
bool MatchZip(const uint8_t* p, std::size_t n) {
  // Requires the local header signature, version needed below 100 and a name length of 1..1023.
  if (!Starts(p, n, std::string_view("PK\x03\x04", 4)) || n < 30) return false;
  const uint32_t version = p[4] | (p[5] << 8);
  const uint32_t nameLen = p[26] | (p[27] << 8);
  return version < 100 && nameLen > 0 && nameLen < 1024;
}
// Searches the raw directory bytes for name fragments, and the first test that hits wins, so a
// directory holding both "word/" and "xl/" reports docx. A directory over 64 MiB, or one that
// cannot be read, stays zip.
std::string ZipKind(CarveSource& s, uint64_t cdStart, uint64_t cdSize) {
  if (cdSize > (64u << 20)) return "zip";
  std::vector<char> cd(cdSize);
  if (!s.Get(cdStart, cd.data(), cd.size())) return "zip";
  const std::string_view v(cd.data(), cd.size());
  if (v.find("word/") != v.npos) return "docx";
  if (v.find("xl/") != v.npos) return "xlsx";
  if (v.find("ppt/") != v.npos) return "pptx";
  if (v.find("META-INF/MANIFEST.MF") != v.npos) return "jar";
  if (v.find("AndroidManifest.xml") != v.npos) return "apk";
  return "zip";
}
// Searches for end records after the first local header, reading the directory size at 12, its
// offset at 16 and the comment length at 20. For example, start 1000, cdOffset 500 and cdSize 100
// accept a record at 1600, ending at 1622+commentLen.
std::optional<Carved> MeasureZip(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start + 30;
  for (;;) {
    const int64_t at = s.Find(pos, limit, std::string_view("PK\x05\x06", 4));
    if (at < 0) return std::nullopt;
    const uint64_t eocd = static_cast<uint64_t>(at);
    uint32_t cdSize, cdOffset, commentLen;
    if (!s.LE32(eocd + 12, cdSize) || !s.LE32(eocd + 16, cdOffset) || !s.LE16(eocd + 20, commentLen))
      return std::nullopt;
    if (uint64_t(cdOffset) + cdSize == eocd - start) {
      const uint64_t end = eocd + 22 + commentLen;
      if (end > limit) return std::nullopt;
      return Carved{end - start, ZipKind(s, start + cdOffset, cdSize)};
    }
    // The end record of an archive that began before this header, which is
    // then most likely one of its entries.
    const uint64_t directory = uint64_t(cdOffset) + cdSize;
    // For example, eocd 5000, start 3000 and directory 4500 imply an archive starting at 500. When
    // s.Enclosed accepts that start, this carve is abandoned.
    if (directory > eocd - start && directory <= eocd && s.Enclosed(eocd - directory)) return std::nullopt;
    // Otherwise the search continues past this signature.
    pos = eocd + 4;
  }
}

// ---- RIFF: WAV, AVI, WEBP by the size of the RIFF chunk.
bool MatchRiff(const uint8_t* p, std::size_t n) {
  return Starts(p, n, "RIFF") && (Starts(p, n, "WAVE", 8) || Starts(p, n, "AVI ", 8) || Starts(p, n, "WEBP", 8));
}
// The RIFF size counts from offset 8, so end is start+8+size, and size ≥ 4 covers the form type.
// Match lets only three forms through, so any form other than WAVE or AVI is reported as webp.
std::optional<Carved> MeasureRiff(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t size;
  char form[4];
  if (!s.LE32(start + 4, size) || !s.Get(start + 8, form, 4) || size < 4) return std::nullopt;
  const uint64_t end = start + 8ull + size;
  if (end > limit) return std::nullopt;
  const char* ext = std::memcmp(form, "WAVE", 4) == 0 ? "wav" : std::memcmp(form, "AVI ", 4) == 0 ? "avi" : "webp";
  return Carved{end - start, ext};
}

// ---- ISO base media (MP4, MOV, M4A, 3GP, HEIC): top-level boxes.
bool IsTopBox(const char* t) {
  // The walk ends at the first type missing from this list.
  static const char* kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin",
                                 "moof", "mfra", "sidx", "styp", "udta", "pnot", "prfl", "ssix", "emsg"};
  for (const char* b : kBoxes)
    if (std::memcmp(t, b, 4) == 0) return true;
  return false;
}
bool MatchIsoMedia(const uint8_t* p, std::size_t n) {
  // Needs "ftyp" at offset 4 with a big-endian size of 16..4096 in front of it.
  if (!Starts(p, n, "ftyp", 4) || n < 12) return false;
  const uint32_t size = (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  return size >= 16 && size <= 4096;
}
// Sums the sizes of consecutive known top-level boxes from start. It stops at the first box that
// is unknown, unreadable, smaller than 8 bytes or running past limit. At least one moov or mdat
// must be seen, and the major brand at offset 8 picks the extension.
std::optional<Carved> MeasureIsoMedia(CarveSource& s, uint64_t start, uint64_t limit) {
  char brand[4];
  if (!s.Get(start + 8, brand, 4)) return std::nullopt;
  uint64_t pos = start;
  bool sawMoov = false, sawMdat = false;
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t size32;
    char type[4];
    if (pos + 8 > limit || !s.BE32(pos, size32) || !s.Get(pos + 4, type, 4) || !IsTopBox(type)) break;
    uint64_t size = size32;
    // Size 1 means a 64-bit size follows the type. Size 0 fails the check below.
    if (size32 == 1) {
      if (!s.BE64(pos + 8, size)) break;
    }
    // pos+8 ≤ limit was checked, so limit-pos cannot underflow.
    if (size < 8 || size > limit - pos) break;  // a 64-bit size must not wrap past the limit
    if (std::memcmp(type, "moov", 4) == 0) sawMoov = true;
    if (std::memcmp(type, "mdat", 4) == 0) sawMdat = true;
    pos += size;
  }
  if (!sawMoov && !sawMdat) return std::nullopt;
  std::string ext = "mp4";
  const std::string_view b(brand, 4);
  if (b == "qt  ") ext = "mov";
  else if (b == "M4A " || b == "M4B ") ext = "m4a";
  else if (b.substr(0, 3) == "3gp") ext = "3gp";
  else if (b == "heic" || b == "heix" || b == "mif1") ext = "heic";
  return Carved{pos - start, ext};
}

// ---- MP3 with an ID3v2 tag: the tag, then MPEG audio frames, then an
// optional ID3v1 tag.
uint64_t MpegFrameLength(const uint8_t h[4]);
// With an ID3v2 tag, or right at an MPEG audio frame.
bool MatchMp3(const uint8_t* p, std::size_t n) {
  // Either an 11-bit frame sync with a plausible frame length, or an ID3 tag of major version 2..4
  // whose four size bytes each stay below 0x80.
  if (n >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) return MpegFrameLength(p) >= 24;
  return Starts(p, n, "ID3") && n >= 10 && p[3] >= 2 && p[3] <= 4 && !((p[6] | p[7] | p[8] | p[9]) & 0x80);
}
// Returns 0 for no sync or for reserved version, layer, bitrate or rate values. Rates are halved
// for version 2 and quartered for 2.5. For example, version 1, layer III, 128 kbps at 44100 gives
// 144·128000/44100 = 417 bytes.
uint64_t MpegFrameLength(const uint8_t h[4]) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int kRates[3] = {44100, 48000, 32000};
  int rate = kRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  static const int kV1[3][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // III
                                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // II
                                 {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}}; // I
  // The rows for layers III and II are the same here; the third row is layer I.
  static const int kV2[3][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
  const int li = layer == 1 ? 0 : layer == 2 ? 1 : 2;
  const int kbps = version == 3 ? kV1[li][bitrateIndex] : kV2[li][bitrateIndex];
  if (layer == 3) return uint64_t((12 * kbps * 1000 / rate + padding) * 4);
  // Layer III outside version 1 uses 72 instead of 144.
  const int factor = (layer == 1 && version != 3) ? 72 : 144;
  return uint64_t(factor * kbps * 1000 / rate + padding);
}
// The ID3v2 size is four 7-bit bytes; for example 00 00 02 01 gives 257, so the frames start at
// start+10+257. Flag 0x10 adds a 10-byte footer.
std::optional<Carved> MeasureMp3(CarveSource& s, uint64_t start, uint64_t limit) {
  uint8_t h[10];
  if (!s.Get(start, h, 10)) return std::nullopt;
  const bool tagged = std::memcmp(h, "ID3", 3) == 0;
  uint64_t pos = start;
  if (tagged) {
    pos += 10 + ((uint64_t(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9]);
    if (h[5] & 0x10) pos += 10;  // footer
  }
  // Padding after the tag.
  uint8_t z;
  // Skips at most 1<<20 zero bytes of padding.
  int padding = 0;
  while (pos < limit && s.U8(pos, z) && z == 0 && padding < 1 << 20) ++pos, ++padding;
  // Frames of one stream keep their version, layer and sampling rate.
  int frames = 0;
  uint8_t first[4] = {0, 0, 0, 0};
  for (;;) {
    uint8_t f[4];
    if (pos + 4 > limit || !s.Get(pos, f, 4)) break;
    const uint64_t len = MpegFrameLength(f);
    if (len < 24 || pos + len > limit) break;
    // Masks 0x1E and 0x0C compare the version, layer and sampling-rate bits with the first frame;
    // the walk stops at the first frame that differs.
    if (frames == 0) std::memcpy(first, f, 4);
    else if ((f[1] & 0x1E) != (first[1] & 0x1E) || (f[2] & 0x0C) != (first[2] & 0x0C)) break;
    pos += len;
    ++frames;
  }
  // Without a tag the frames alone tell it is audio: ask for more of them.
  if (frames < (tagged ? 2 : 8)) return std::nullopt;
  char tag[3];
  // A trailing 128-byte ID3v1 tag starting with "TAG" is included only if it fits before limit.
  if (pos + 128 <= limit && s.Get(pos, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) pos += 128;
  return Carved{pos - start, "mp3"};
}

// ---- SQLite: page size times page count.
bool MatchSqlite(const uint8_t* p, std::size_t n) { return Starts(p, n, std::string_view("SQLite format 3\0", 16)); }
// The page size is read at 16, where 1 stands for 65536, and the page count at 28. The change
// counter at 24 must equal the field at 92, or nothing is returned. For example, 4096·10 gives
// 40960 bytes.
std::optional<Carved> MeasureSqlite(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t pageSize, pages, change, validFor;
  if (!s.BE16(start + 16, pageSize) || !s.BE32(start + 28, pages) || !s.BE32(start + 24, change) ||
      !s.BE32(start + 92, validFor))
    return std::nullopt;
  if (pageSize == 1) pageSize = 65536;
  // x&(x-1) is zero only for powers of two.
  if (pageSize < 512 || (pageSize & (pageSize - 1)) || pages == 0 || change != validFor) return std::nullopt;
  const uint64_t size = uint64_t(pageSize) * pages;
  if (start + size > limit) return std::nullopt;
  return Carved{size, "sqlite"};
}

// ---- 7z: the signature header gives where the end header lies.
bool Match7z(const uint8_t* p, std::size_t n) { return Starts(p, n, std::string_view("7z\xBC\xAF\x27\x1C", 6)); }
// The next-header offset and size count from the end of the 32-byte signature header. For example,
// 1000 and 50 give 1082. The checks against limit keep the sum from wrapping.
std::optional<Carved> Measure7z(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t nextOffset, nextSize;
  if (!s.LE64(start + 12, nextOffset) || !s.LE64(start + 20, nextSize)) return std::nullopt;
  if (nextOffset > limit || nextSize > limit || nextSize == 0) return std::nullopt;
  const uint64_t size = 32 + nextOffset + nextSize;
  if (start + size > limit) return std::nullopt;
  return Carved{size, "7z"};
}

// ---- Ogg: pages up to the one that ends the stream.
bool MatchOgg(const uint8_t* p, std::size_t n) { return Starts(p, n, "OggS") && n > 5 && p[4] == 0 && (p[5] & 2); }
// A page is a 27-byte header, h[26] lacing values and a body equal to their sum. The carve ends
// after the page with flag 4.
std::optional<Carved> MeasureOgg(CarveSource& s, uint64_t start, uint64_t limit) {
  uint64_t pos = start;
  for (int guard = 0; guard < 1 << 22; ++guard) {
    uint8_t h[27];
    if (pos + 27 > limit || !s.Get(pos, h, 27) || std::memcmp(h, "OggS", 4) != 0) return std::nullopt;
    const uint8_t segments = h[26];
    uint8_t table[255];
    // segments is at most 255, so the read always fits in table.
    if (!s.Get(pos + 27, table, segments)) return std::nullopt;
    uint64_t body = 0;
    for (int i = 0; i < segments; ++i) body += table[i];
    pos += 27ull + segments + body;
    if (pos > limit) return std::nullopt;
    if (h[5] & 4) return Carved{pos - start, "ogg"};
  }
  return std::nullopt;
}

// ---- ICO: the furthest image of the directory.
bool MatchIco(const uint8_t* p, std::size_t n) {
  // Reserved 0 and type 1, 1..64 images, a zero reserved byte in the first entry, and planes ≤ 1.
  return n >= 22 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0 && (p[4] | (p[5] << 8)) > 0 &&
         (p[4] | (p[5] << 8)) <= 64 && p[9] == 0 && (p[10] | (p[11] << 8)) <= 1;
}
// The directory is 6 bytes plus 16 per entry, each entry holding its size at +8 and offset at +12.
// For example, 2 entries end the directory at 38. Every image must start after the directory, and
// the furthest image end becomes the length, capped at 16 MiB.
std::optional<Carved> MeasureIco(CarveSource& s, uint64_t start, uint64_t limit) {
  uint32_t count;
  if (!s.LE16(start + 4, count)) return std::nullopt;
  uint64_t end = 6 + 16ull * count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size, offset;
    if (!s.LE32(start + 6 + 16ull * i + 8, size) || !s.LE32(start + 6 + 16ull * i + 12, offset)) return std::nullopt;
    if (offset < 6 + 16ull * count || size == 0) return std::nullopt;
    end = std::max(end, uint64_t(offset) + size);
  }
  if (start + end > limit || end > (16u << 20)) return std::nullopt;
  return Carved{end, "ico"};
}

}  // namespace

// The function-local static builds the table once, on first use; later calls return the same
// vector.
const std::vector<CarveFormat>& CarveFormats() {
  static const std::vector<CarveFormat> kFormats = [] {
    std::vector<CarveFormat> all = {
      {"jpg", "FILE_TYPE_JPG", MatchJpeg, MeasureJpeg, uint64_t(512) << 20},
      {"png", "FILE_TYPE_PNG", MatchPng, MeasurePng, uint64_t(1) << 32},
      {"gif", "FILE_TYPE_GIF", MatchGif, MeasureGif, uint64_t(256) << 20},
      {"bmp", "FILE_TYPE_BMP", MatchBmp, MeasureBmp, uint64_t(1) << 32},
      {"tif", "FILE_TYPE_CAMERA", MatchTiff, MeasureTiff, uint64_t(1) << 32},
      {"pdf", "FILE_TYPE_PDF", MatchPdf, MeasurePdf, uint64_t(2) << 30},
      {"zip", "FILE_TYPE_ZIP", MatchZip, MeasureZip, uint64_t(1) << 32},
      {"wav", "FILE_TYPE_RIFF", MatchRiff, MeasureRiff, (uint64_t(1) << 32) + 8},
      {"mp4", "FILE_TYPE_MOV", MatchIsoMedia, MeasureIsoMedia, uint64_t(1) << 42},
      {"mp3", "FILE_TYPE_MP3", MatchMp3, MeasureMp3, uint64_t(1) << 30},
      {"sqlite", "FILE_TYPE_SQLite", MatchSqlite, MeasureSqlite, uint64_t(1) << 47},
      {"7z", "FILE_TYPE_7Z", Match7z, Measure7z, uint64_t(1) << 42},
      {"ogg", "FILE_TYPE_OGG", MatchOgg, MeasureOgg, uint64_t(1) << 32},
      {"ico", "FILE_TYPE_ICON", MatchIco, MeasureIco, uint64_t(16) << 20},
    };
    // Other rule sets follow in this order, and the text rule comes last.
    for (const auto* more : {&ArchiveFormats(), &DocumentFormats(), &BinaryFormats()})
      all.insert(all.end(), more->begin(), more->end());
    all.push_back(TextFormat());
    // First bytes, by the extension each rule reports by default.
    static const std::pair<const char*, std::string_view> kLeads[] = {
        {"jpg", "\xFF"},      {"png", "\x89"},  {"gif", "G"},     {"bmp", "B"},    {"tif", "IM"},
        {"pdf", "%"},         {"zip", "P"},     {"wav", "R"},     {"mp4", {"\0", 1}}, {"mp3", "I\xFF"},
        {"sqlite", "S"},      {"7z", "7"},      {"ogg", "O"},     {"ico", {"\0", 1}}, {"gz", "\x1F"},
        {"rar", "R"},         {"cab", "M"},     {"xz", "\xFD"},   {"bz2", "B"},    {"doc", "\xD0"},
        {"psd", "8"},         {"pst", "!"},     {"dwg", "A"},     {"exe", "M"},    {"swf", "FCZ"},
        {"amr", "#"},         {"elf", "\x7F"},  {"mid", "M"},
    };
    // Entries whose ext is not in kLeads keep their default leads. Leads may overlap, as "R" does
    // for wav and rar.
    for (CarveFormat& f : all)
      for (const auto& [ext, leads] : kLeads)
        if (std::string_view(f.ext) == ext) f.leads = leads;
    return all;
  }();
  return kFormats;
}

}  // namespace zk::carve

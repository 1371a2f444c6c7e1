// Files of the formats the deep scan recognises, built byte by byte with
// their real structure (and the traps a carver must step over: an embedded
// thumbnail with its own end marker, stuffed and restart markers, an
// incremental PDF update, a ZIP member holding a false end record), and a
// raw image with such files planted at known offsets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zk::test {

using Bytes = std::vector<uint8_t>;

class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint8_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return static_cast<uint8_t>(s_);
  }

 private:
  uint32_t s_;
};

inline void Put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
inline void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void BE16(Bytes& b, uint32_t v) { Put(b, {int(v >> 8) & 255, int(v) & 255}); }
inline void BE32(Bytes& b, uint32_t v) { Put(b, {int(v >> 24) & 255, int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255}); }
inline void LE16(Bytes& b, uint32_t v) { Put(b, {int(v) & 255, int(v >> 8) & 255}); }
inline void LE32(Bytes& b, uint32_t v) { Put(b, {int(v) & 255, int(v >> 8) & 255, int(v >> 16) & 255, int(v >> 24) & 255}); }

inline uint32_t Crc32(const uint8_t* p, std::size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Baseline JPEG structure: SOI, APP0, an APP1 holding a whole small JPEG
// (its own SOI..EOI), DQT, SOF0, DHT, SOS, entropy-coded data with stuffed
// 0xFF bytes and restart markers, EOI.
inline Bytes MakeJpeg(uint32_t seed, std::size_t entropyBytes) {
  Rng r(seed);
  Bytes b;
  Put(b, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
  Put(b, std::string("JFIF\0", 5));
  Put(b, {1, 1, 0, 0, 1, 0, 1, 0, 0});
  Bytes thumb = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xD9};
  Put(b, {0xFF, 0xE1});
  BE16(b, static_cast<uint32_t>(2 + 6 + thumb.size()));
  Put(b, std::string("Exif\0\0", 6));
  b.insert(b.end(), thumb.begin(), thumb.end());
  Put(b, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  for (int i = 0; i < 64; ++i) b.push_back(static_cast<uint8_t>(1 + i));
  Put(b, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x40, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  Put(b, {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  Put(b, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  int restart = 0;
  for (std::size_t i = 0; i < entropyBytes; ++i) {
    const uint8_t v = r.Next();
    b.push_back(v);
    if (v == 0xFF) b.push_back(0x00);
    if (i % 4096 == 4095) Put(b, {0xFF, 0xD0 + (restart++ & 7)});
  }
  Put(b, {0xFF, 0xD9});
  return b;
}

// The 54-byte header of a 4x4, 24-bit BMP that says it is `fileSize` long.
inline Bytes MakeBmpHeader(uint32_t fileSize) {
  Bytes b;
  Put(b, "BM");
  LE32(b, fileSize);
  LE32(b, 0);
  LE32(b, 54);
  LE32(b, 40);
  LE32(b, 4);
  LE32(b, 4);
  LE16(b, 1);
  LE16(b, 24);
  for (int i = 0; i < 6; ++i) LE32(b, 0);
  return b;
}

// Positioned reads of `image` as a device answers them: short at its end,
// nothing past it. The image must outlive the reader.
inline auto MemoryReader(const Bytes& image) {
  return [&image](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
    if (off >= image.size()) return 0;
    const std::size_t k = std::min<std::size_t>(n, image.size() - off);
    std::memcpy(buf, image.data() + off, k);
    return k;
  };
}

inline void PngChunk(Bytes& b, const char* type, const Bytes& data) {
  BE32(b, static_cast<uint32_t>(data.size()));
  const std::size_t at = b.size();
  Put(b, std::string(type, 4));
  b.insert(b.end(), data.begin(), data.end());
  BE32(b, Crc32(b.data() + at, b.size() - at));
}

inline Bytes MakePng(uint32_t seed, std::size_t idatBytes) {
  Rng r(seed);
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  BE32(ihdr, 64);
  BE32(ihdr, 64);
  Put(ihdr, {8, 2, 0, 0, 0});
  PngChunk(b, "IHDR", ihdr);
  for (int part = 0; part < 2; ++part) {
    Bytes idat(idatBytes / 2);
    for (auto& x : idat) x = r.Next();
    PngChunk(b, "IDAT", idat);
  }
  PngChunk(b, "IEND", {});
  return b;
}

// A PDF with one incremental update after its first %%EOF.
inline Bytes MakePdf(uint32_t seed) {
  Rng r(seed);
  Bytes b;
  Put(b, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  Put(b, "2 0 obj\n<< /Length 300 >>\nstream\n");
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<uint8_t>('a' + r.Next() % 26));
  Put(b, "\nendstream\nendobj\nxref\n0 3\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n9\n%%EOF\n");
  Put(b, "3 0 obj\n<< /Producer (update) >>\nendobj\nxref\n0 1\ntrailer\n<< /Size 4 /Prev 9 >>\nstartxref\n420\n%%EOF\n");
  return b;
}

// A stored ZIP of two members; the first holds a false end-of-directory record.
inline Bytes MakeZip(uint32_t seed, std::size_t memberBytes) {
  Rng r(seed);
  struct Member {
    std::string name;
    Bytes data;
    uint32_t offset = 0;
  };
  std::vector<Member> members(2);
  members[0].name = "notes/a.txt";
  members[1].name = "b.bin";
  Put(members[0].data, "PK\x05\x06");
  for (int i = 0; i < 18; ++i) members[0].data.push_back(0);
  for (std::size_t i = 0; i < memberBytes; ++i) members[1].data.push_back(r.Next());
  Bytes b;
  for (auto& m : members) {
    m.offset = static_cast<uint32_t>(b.size());
    const uint32_t crc = Crc32(m.data.data(), m.data.size());
    Put(b, "PK\x03\x04");
    LE16(b, 20); LE16(b, 0); LE16(b, 0); LE16(b, 0); LE16(b, 0);
    LE32(b, crc); LE32(b, static_cast<uint32_t>(m.data.size())); LE32(b, static_cast<uint32_t>(m.data.size()));
    LE16(b, static_cast<uint32_t>(m.name.size())); LE16(b, 0);
    Put(b, m.name);
    b.insert(b.end(), m.data.begin(), m.data.end());
  }
  const uint32_t cdStart = static_cast<uint32_t>(b.size());
  for (auto& m : members) {
    const uint32_t crc = Crc32(m.data.data(), m.data.size());
    Put(b, "PK\x01\x02");
    LE16(b, 20); LE16(b, 20); LE16(b, 0); LE16(b, 0); LE16(b, 0); LE16(b, 0);
    LE32(b, crc); LE32(b, static_cast<uint32_t>(m.data.size())); LE32(b, static_cast<uint32_t>(m.data.size()));
    LE16(b, static_cast<uint32_t>(m.name.size())); LE16(b, 0); LE16(b, 0); LE16(b, 0); LE16(b, 0);
    LE32(b, 0); LE32(b, m.offset);
    Put(b, m.name);
  }
  const uint32_t cdSize = static_cast<uint32_t>(b.size()) - cdStart;
  Put(b, "PK\x05\x06");
  LE16(b, 0); LE16(b, 0); LE16(b, 2); LE16(b, 2);
  LE32(b, cdSize); LE32(b, cdStart);
  LE16(b, 7);
  Put(b, "comment");
  return b;
}

struct Planted {
  std::string ext;
  uint64_t offset;
  Bytes data;
};

// A sparse image of the given size with the files written at their offsets.
inline bool WriteImage(const std::string& path, uint64_t size, const std::vector<Planted>& files) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& f : files)
    ok = ok && ::pwrite(fd, f.data.data(), f.data.size(), static_cast<off_t>(f.offset)) ==
                   static_cast<ssize_t>(f.data.size());
  ::close(fd);
  return ok;
}

}  // namespace zk::test

// Test support for the crash reporter's async-safe code: capturing what is
// written to descriptor 2, page-aligned scratch mappings, synthetic Mach-O
// images built in memory, and the committed Mach-O fixtures.
#pragma once

#include "platform/mach/zk_macho.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The crash helpers are not built for ThreadSanitizer, which defers signals:
// there the tests that crash them skip; anywhere else a missing helper fails.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kCrashHelpersBuilt = false;
#else
inline constexpr bool kCrashHelpersBuilt = true;
#endif

namespace zktest {

// Everything written to descriptor 2 between construction and Take().
class StderrCapture {
 public:
  StderrCapture() {
    const char* dir = getenv("TMPDIR");
    std::string templ = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/zkcrash-stderr-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    unlink(buf.data());
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrCapture() { Restore(); }

  std::string Take() {
    Restore();
    std::string out;
    char chunk[4096];
    lseek(fd_, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd_, chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  // The captured text split into lines (without the newline).
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(Take());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_ = -1;
  int saved_ = -1;
};

// Removes the source line number from a log line:
// "[ZKCrashReporter] f:123: text" -> "[ZKCrashReporter] f: text".
inline std::string WithoutLine(const std::string& line) {
  size_t colon = line.find(':');
  size_t second = colon == std::string::npos ? colon : line.find(':', colon + 1);
  if (second == std::string::npos) return line;
  return line.substr(0, colon) + line.substr(second);
}

// Page-aligned anonymous pages, unmapped on destruction.
class Pages {
 public:
  explicit Pages(size_t count, int prot = PROT_READ | PROT_WRITE)
      : size_(count * static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    base_ = static_cast<uint8_t*>(mmap(nullptr, size_, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Pages() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  uint8_t* data() const { return base_; }
  uint64_t address() const { return reinterpret_cast<uint64_t>(base_); }
  size_t size() const { return size_; }
  static size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  // Unmaps page index i for good (the range stays reserved by nobody).
  void Unmap(size_t i) { munmap(base_ + i * page(), page()); }
  void Protect(size_t i, int prot) { mprotect(base_ + i * page(), page(), prot); }

 private:
  uint8_t* base_;
  size_t size_;
};

inline std::string FixturePath(const std::string& name) {
  return std::string(ZK_TEST_DIR) + "/fixtures/macho/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh temporary folder, removed with its files on destruction.
class TempDir {
 public:
  TempDir() {
    const char* dir = getenv("TMPDIR");
    std::string templ = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/zkcrash-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One symbol of a synthetic image.
struct SyntheticSymbol {
  std::string name;
  uint8_t type;    // n_type
  uint64_t value;  // n_value (unslid vm address)
  uint16_t desc = 0;
};

// A thin Mach-O image laid out as it sits in memory: __TEXT (header, load
// commands, one __text section at text_vmaddr + 0x800) in the first 0x1000
// bytes, then __LINKEDIT (symbol table and strings) in the next 0x1000.
struct SyntheticImage {
  bool m64 = true;
  bool swapped = false;
  uint32_t magic = 0;  // 0: the magic that m64/swapped call for
  uint64_t text_vmaddr = 0x100000;
  bool with_dysymtab = true;
  uint32_t nlocal = 0;               // the first nlocal symbols are local, the rest external
  bool local_first = true;
  uint32_t override_iextdefsym = 0;  // non-zero: written instead of the real index
  uint32_t override_nextdefsym = 0;
  bool zero_cmdsize_after_text = false;  // a command with cmdsize 0 after __TEXT
  std::vector<SyntheticSymbol> symbols;

  static constexpr size_t kSize = 0x2000;
  static constexpr uint64_t kTextSection = 0x800;
  static constexpr uint64_t kTextSectionSize = 0x400;

  std::vector<uint8_t> bytes;

  void put32(size_t at, uint32_t v) {
    if (swapped) v = __builtin_bswap32(v);
    std::memcpy(&bytes[at], &v, 4);
  }
  void put16(size_t at, uint16_t v) {
    if (swapped) v = __builtin_bswap16(v);
    std::memcpy(&bytes[at], &v, 2);
  }
  void put64(size_t at, uint64_t v) {
    if (swapped) v = __builtin_bswap64(v);
    std::memcpy(&bytes[at], &v, 8);
  }
  void putword(size_t at, uint64_t v) {
    if (m64)
      put64(at, v);
    else
      put32(at, static_cast<uint32_t>(v));
  }
  void putname(size_t at, const char* name) { std::strncpy(reinterpret_cast<char*>(&bytes[at]), name, 16); }

  // Writes a segment command with an optional single section; returns its size.
  size_t segment(size_t at, const char* segname, uint64_t vmaddr, uint64_t vmsize, uint64_t fileoff,
                 const char* sectname, uint64_t sect_addr, uint64_t sect_size) {
    size_t cmd = m64 ? 72 : 56, sect = m64 ? 80 : 68;
    size_t size = cmd + (sectname ? sect : 0);
    put32(at, m64 ? LC_SEGMENT_64 : LC_SEGMENT);
    put32(at + 4, static_cast<uint32_t>(size));
    putname(at + 8, segname);
    size_t w = m64 ? 8 : 4;
    putword(at + 24, vmaddr);
    putword(at + 24 + w, vmsize);
    putword(at + 24 + 2 * w, fileoff);
    putword(at + 24 + 3 * w, vmsize);
    put32(at + 24 + 4 * w, 5);
    put32(at + 28 + 4 * w, 5);
    put32(at + 32 + 4 * w, sectname ? 1 : 0);
    if (sectname) {
      size_t s = at + cmd;
      putname(s, sectname);
      putname(s + 16, segname);
      putword(s + 32, sect_addr);
      putword(s + 32 + w, sect_size);
    }
    return size;
  }

  std::vector<uint8_t> Build() {
    bytes.assign(kSize, 0);
    size_t header = m64 ? 32 : 28;
    size_t at = header;
    uint32_t ncmds = 0;
    at += segment(at, "__TEXT", text_vmaddr, 0x1000, 0, "__text", text_vmaddr + kTextSection, kTextSectionSize);
    ++ncmds;
    if (zero_cmdsize_after_text) {
      put32(at, 0x7777);
      put32(at + 4, 0);
      at += 8;
      ++ncmds;
    }
    at += segment(at, "__LINKEDIT", text_vmaddr + 0x1000, 0x1000, 0x1000, nullptr, 0, 0);
    ++ncmds;
    // Symbol table and strings in __LINKEDIT (file offset 0x1000 = memory 0x1000).
    size_t entry = m64 ? 16 : 12;
    uint32_t symoff = 0x1000;
    uint32_t stroff = symoff + static_cast<uint32_t>(symbols.size() * entry);
    std::string strings(1, '\0');
    for (size_t i = 0; i < symbols.size(); ++i) {
      size_t e = symoff + i * entry;
      uint32_t strx = static_cast<uint32_t>(strings.size());
      if (symbols[i].name.empty()) strx = 0;  // the empty name at offset 0
      else strings += symbols[i].name + '\0';
      put32(e, strx);
      bytes[e + 4] = symbols[i].type;
      bytes[e + 5] = 1;
      put16(e + 6, symbols[i].desc);
      putword(e + 8, symbols[i].value);
    }
    std::memcpy(&bytes[stroff], strings.data(), strings.size());
    put32(at, LC_SYMTAB);
    put32(at + 4, 24);
    put32(at + 8, symoff);
    put32(at + 12, static_cast<uint32_t>(symbols.size()));
    put32(at + 16, stroff);
    put32(at + 20, static_cast<uint32_t>(strings.size()));
    at += 24;
    ++ncmds;
    if (with_dysymtab) {
      uint32_t n = static_cast<uint32_t>(symbols.size());
      put32(at, LC_DYSYMTAB);
      put32(at + 4, 80);
      put32(at + 8, local_first ? 0 : n - nlocal);
      put32(at + 12, nlocal);
      put32(at + 16, override_iextdefsym ? override_iextdefsym : (local_first ? nlocal : 0));
      put32(at + 20, override_nextdefsym ? override_nextdefsym : n - nlocal);
      at += 80;
      ++ncmds;
    }
    uint32_t m = magic != 0 ? magic : (m64 ? MH_MAGIC_64 : MH_MAGIC);
    put32(0, m);
    put32(4, m64 ? CPU_TYPE_X86_64 : 18);
    put32(8, 3);
    put32(12, MH_DYLIB);
    put32(16, ncmds);
    put32(20, static_cast<uint32_t>(at - header));
    if (magic != 0) std::memcpy(&bytes[0], &magic, 4);  // an explicit magic is stored as given
    return bytes;
  }
};

// The bytes of a synthetic image placed in fresh pages; header at data().
class PlacedImage {
 public:
  explicit PlacedImage(const std::vector<uint8_t>& bytes) : pages_((bytes.size() + Pages::page() - 1) / Pages::page()) {
    std::memcpy(pages_.data(), bytes.data(), bytes.size());
  }
  uint64_t address() const { return pages_.address(); }
  uint8_t* data() const { return pages_.data(); }

 private:
  Pages pages_;
};

}  // namespace zktest

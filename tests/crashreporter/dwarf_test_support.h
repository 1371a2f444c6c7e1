// Test support for the DWARF unwinder: the committed call-frame sections
// (tests/crashreporter/fixtures/dwarf), placed in the own address space,
// and byte programs placed in fresh pages.
#pragma once

#include "crashreporter/async/zkcrash_async_mobject.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zktest {

inline std::string DwarfFixturePath(const std::string& name) {
  return std::string(ZK_TEST_DIR) + "/fixtures/dwarf/" + name;
}

// A committed file, decompressed with zstd when only "<name>.zst" exists.
inline std::string ReadDwarfFixture(const std::string& name) {
  std::string path = DwarfFixturePath(name);
  std::ifstream plain(path, std::ios::binary);
  if (plain) return std::string((std::istreambuf_iterator<char>(plain)), std::istreambuf_iterator<char>());
  std::string out;
  FILE* pipe = popen(("zstd -q -dc '" + path + ".zst'").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// Bytes placed in fresh read-write pages below 2 GiB (so that 32-bit
// pc-relative values computed from their addresses do not wrap), followed
// by tail bytes of zero-filled pages. A call-frame section placed with a
// tail as long as the rest of its image can have its indirect personality
// pointers (which point into the image's data) read.
class LowBytes {
 public:
  explicit LowBytes(const std::string& bytes, size_t tail = 0) : LowBytes(bytes.data(), bytes.size(), tail) {}
  LowBytes(const void* data, size_t size, size_t tail = 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = ((size + tail == 0 ? 1 : size + tail) + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    if (base_ == MAP_FAILED) base_ = nullptr;
    if (base_ != nullptr && size > 0) std::memcpy(base_, data, size);
    length_ = size;
  }
  ~LowBytes() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  LowBytes(const LowBytes&) = delete;
  LowBytes& operator=(const LowBytes&) = delete;

  uint8_t* data() const { return base_; }
  uint64_t address() const { return reinterpret_cast<uint64_t>(base_); }
  size_t length() const { return length_; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t length_ = 0;
};

// A memory object over the whole of some LowBytes.
class BytesObject {
 public:
  explicit BytesObject(const LowBytes& bytes) {
    ok_ = zkcrash_async_mobject_init(&mobj_, mach_task_self(), bytes.address(), bytes.length(), true) ==
          ZKCRASH_ESUCCESS;
  }
  ~BytesObject() {
    if (ok_) zkcrash_async_mobject_free(&mobj_);
  }
  BytesObject(const BytesObject&) = delete;
  BytesObject& operator=(const BytesObject&) = delete;
  bool ok() const { return ok_; }
  const zkcrash_async_mobject* get() const { return &mobj_; }

 private:
  zkcrash_async_mobject mobj_{};
  bool ok_ = false;
};

// One line of fixtures/dwarf/sections.txt.
struct CfiSection {
  std::string name;
  bool debug_frame = false;
  int word = 8;
  uint64_t address = 0;
  std::string file;  // where it came from; a .dylib is read from the image itself
};

inline std::vector<CfiSection> ReadCfiSections() {
  std::vector<CfiSection> out;
  std::istringstream in(ReadDwarfFixture("sections.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CfiSection s;
    std::string kind, address;
    fields >> s.name >> kind >> s.word >> address >> s.file;
    s.debug_frame = kind == "debug_frame";
    s.address = std::strtoull(address.c_str(), nullptr, 16);
    out.push_back(s);
  }
  return out;
}

}  // namespace zktest

// A committed Mach-O fixture loaded by the dyld stand-in, with its image
// record, an image list that holds it, and its symbol listing.
#pragma once

#include "crashreporter/async/zkcrash_async_image_list.h"
#include "platform/mach/zk_dyld.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <sys/mman.h>

#include <fstream>
#include <map>
#include <string>

namespace zktest {

class LoadedFixture {
 public:
  explicit LoadedFixture(const std::string& name) : path_(FixturePath(name + ".dylib")) {
    std::string error;
    header_ = zk_dyld_load_image(path_.c_str(), &error);
    if (header_ == nullptr) {
      error_ = error;
      return;
    }
    zkcrash_nasync_image_list_init(&list_, mach_task_self());
    zkcrash_nasync_image_list_append(&list_, address(), path_.c_str());
    zkcrash_async_image_list_set_reading(&list_, true);
    image_ = zkcrash_async_image_list_next(&list_, nullptr);
    zkcrash_async_image_list_set_reading(&list_, false);
    std::ifstream nm(FixturePath(name + ".nm"));
    // "address type name"; Objective-C method names hold spaces.
    std::string line;
    while (std::getline(nm, line)) {
      size_t first = line.find(' '), second = line.find(' ', first + 1);
      if (second == std::string::npos) continue;
      std::string symbol = line.substr(second + 1);
      if (!symbol.empty() && symbol[0] == '_') symbol = symbol.substr(1);
      symbols_[symbol] = std::stoull(line.substr(0, first), nullptr, 16);
    }
  }
  ~LoadedFixture() {
    if (header_ == nullptr) return;
    zkcrash_nasync_image_list_free(&list_);
    zk_dyld_unload_image(header_);
  }
  LoadedFixture(const LoadedFixture&) = delete;
  LoadedFixture& operator=(const LoadedFixture&) = delete;

  bool ok() const { return header_ != nullptr && image_ != nullptr; }
  const std::string& error() const { return error_; }
  uint64_t address() const { return reinterpret_cast<uint64_t>(header_); }
  zkcrash_async_image* image() const { return image_; }
  zkcrash_async_image_list* list() { return &list_; }
  // Offset from the header of a listed symbol (a C name without its
  // leading underscore, a method name as it stands); the image's __TEXT
  // starts at vm address 0.
  uint64_t offset(const std::string& symbol) const { return symbols_.at(symbol); }
  uint64_t runtime_address(const std::string& symbol) const { return address() + offset(symbol); }
  const std::map<std::string, uint64_t>& symbols() const { return symbols_; }

  // The loader maps no image executable; code of the fixture that a test
  // calls needs its __TEXT pages executable.
  bool MakeTextExecutable() {
    return mprotect(const_cast<mach_header*>(header_), image_->text_size, PROT_READ | PROT_EXEC) == 0;
  }

 private:
  std::string path_;
  std::string error_;
  const mach_header* header_ = nullptr;
  zkcrash_async_image_list list_{};
  zkcrash_async_image* image_ = nullptr;
  std::map<std::string, uint64_t> symbols_;
};

}  // namespace zktest

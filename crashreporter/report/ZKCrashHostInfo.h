// The running kernel's version, read from "kern.osrelease".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct ZKCrashHostInfoVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t revision = 0;
};

class ZKCrashHostInfo {
 public:
  // nil (nullptr) when "kern.osrelease" cannot be read; a text that is not
  // "major.minor.revision" is logged and keeps what was parsed.
  static std::shared_ptr<ZKCrashHostInfo> currentHostInfo();

  const ZKCrashHostInfoVersion& darwinVersion() const { return darwinVersion_; }

 private:
  explicit ZKCrashHostInfo(std::string_view release);
  ZKCrashHostInfoVersion darwinVersion_;
};

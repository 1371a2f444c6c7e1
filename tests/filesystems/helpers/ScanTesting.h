// A delegate that keeps everything a scanner sends, and the expected-hit
// manifests the fixture scripts write next to the images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "filesystems/scanners/NSScanDelegate.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::test {

// Keeps every callback a scanner makes; each callback takes lock before touching the fields, which
// are public so a test can read them after the scan returns.
class Collector : public NSScanDelegate {
 public:
  void ScanProgress_ScanEndPoint_ScanPath(uint64_t current, uint64_t end, const std::string& path) override {
    std::lock_guard<std::mutex> g(lock);
    progress.push_back({current, end, path});
    // onProgress runs while lock is held, so it must not call another Collector callback:
    // std::mutex is not recursive.
    if (onProgress) onProgress(current, end);
  }
  void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& file) override {
    std::lock_guard<std::mutex> g(lock);
    hits.push_back(file);
  }
  void ScanComplete() override {
    std::lock_guard<std::mutex> g(lock);
    ++completes;
  }
  void ScanFailure(const std::string& message) override {
    std::lock_guard<std::mutex> g(lock);
    failures.push_back(message);
  }

  struct Progress {
    uint64_t current, end;
    std::string path;
  };
  std::mutex lock;
  std::vector<Progress> progress;
  std::vector<std::shared_ptr<NSDeletedFileModel>> hits;
  int completes = 0;
  std::vector<std::string> failures;
  std::function<void(uint64_t, uint64_t)> onProgress;
};

// One expected hit: the fields a manifest line holds. "*" in a manifest
// field means "any value" (the field depends on where the tools put data).
struct Expected {
  std::string path, name, size, writeTime, deleteMark, percent;
  // Ordering compares only path and name, so two Expected values that differ only in other fields
  // are equal keys in a std::set.
  auto Key() const { return std::tie(path, name); }
  bool operator<(const Expected& o) const { return Key() < o.Key(); }
};

inline std::string Describe(const NSDeletedFileModel& h) {
  std::ostringstream s;
  // A missing FileSize prints as 0, the same value ExpectHitsMatch compares.
  s << h.Path() << "\t" << h.FileName() << "\t" << h.FileSize().value_or(0) << "\t" << h.WriteTime() << "\t"
    << (h.DeleteMark() ? 1 : 0) << "\t" << h.PerRecoverSuccess();
  return s.str();
}

// Lines of "<image>\t<scan>\t<path>\t<name>\t<size>\t<time>\t<mark>\t<percent>"
// for the given image and scan ("deleted" or "formatted").
inline std::vector<Expected> LoadManifest(const std::string& file, const std::string& image,
                                          const std::string& scan) {
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "no manifest " << file;
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() != 8) {
      ADD_FAILURE() << "bad manifest line: " << line;
      continue;
    }
    // Lines for other images or scans are dropped only after the field-count check, so a malformed
    // line fails the test whatever it names.
    if (f[0] != image || f[1] != scan) continue;
    out.push_back({f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return out;
}

inline bool FieldMatches(const std::string& expected, const std::string& actual) {
  return expected == "*" || expected == actual;
}

// Every hit matches exactly one manifest line and every line is hit once.
inline void ExpectHitsMatch(const std::vector<std::shared_ptr<NSDeletedFileModel>>& hits,
                            const std::vector<Expected>& manifest, const std::string& root) {
  std::vector<bool> used(manifest.size(), false);
  for (const auto& h : hits) {
    bool found = false;
    for (std::size_t i = 0; i < manifest.size() && !found; ++i) {
      const Expected& e = manifest[i];
      // Each hit takes the first unused line whose root-prefixed path and name match: root
      // "/Volumes/ZK/" with path "Photos/" must equal a hit Path of "/Volumes/ZK/Photos/". Two
      // hits with one name need two lines.
      if (used[i] || root + e.path != h->Path() || e.name != h->FileName()) continue;
      found = true;
      // The line is used up even if the remaining fields then mismatch, so a wrong size shows as a
      // field failure rather than as a missing hit.
      used[i] = true;
      EXPECT_TRUE(FieldMatches(e.size, std::to_string(h->FileSize().value_or(0)))) << Describe(*h);
      EXPECT_TRUE(FieldMatches(e.writeTime, h->WriteTime())) << Describe(*h);
      EXPECT_TRUE(FieldMatches(e.deleteMark, h->DeleteMark() ? "1" : "0")) << Describe(*h);
      EXPECT_TRUE(FieldMatches(e.percent, std::to_string(h->PerRecoverSuccess()))) << Describe(*h);
    }
    EXPECT_TRUE(found) << "unexpected hit: " << Describe(*h);
  }
  // Any line that no hit took is reported as missing.
  for (std::size_t i = 0; i < manifest.size(); ++i)
    EXPECT_TRUE(used[i]) << "missing hit: " << manifest[i].path << manifest[i].name;
}

}  // namespace zk::test

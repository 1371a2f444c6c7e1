/*
 * Makes, names and removes the scratch folder where previews keep their hidden copies.
 * CreateFolder builds two levels of random one-character folders below the cache path, and
 * HiddenCopyPath joins a dot and a sanitised name onto such a folder. DeleteFileEvent removes the
 * whole cache path, so all copies go at once.
 */
#include "ui/preview/PreviewScratch.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>

#include "app/NSTools.h"
#include "platform/foundation/Files.h"
#include "ui/preview/NSPreViewObject.h"

namespace PreviewScratch {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A folder that already exists counts as success.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

int getRandomNumber_to(int from, int to) {
  uint32_t r = 0;
  // Falls back to std::random_device when getrandom returns fewer than four bytes.
  if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint32_t>(std::random_device{}());
  const uint32_t span = static_cast<uint32_t>(to - from + 1);
  // For from 0 and to 36 the span is 37, so the result lies in 0..36.
  return from + static_cast<int>(r % span);
}

std::string randFileName() {
  static const std::array<const char*, 36> kNames = {
      "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "N", "M", "O", "P", "Q", "R",
      "S", "T", "U", "V", "W", "X", "Y", "Z", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  // The upper bound equals the list size, so index 36 selects "bit".
  const int i = getRandomNumber_to(0, static_cast<int>(kNames.size()));
  return i == static_cast<int>(kNames.size()) ? "bit" : kNames[static_cast<size_t>(i)];
}

std::optional<std::string> CreateFolder() {
  const std::string cache = NSTools::PreviewCachePath();
  if (cache.empty()) return std::nullopt;
  // The scratch folder lies in a per-user cache folder that a fresh account
  // (or a first start) may not have yet: its parents are made too.
  if (!Exists(cache) && !zk::CreateDirectory(cache, /*parents=*/true)) return std::nullopt;
  std::string first = cache + "/" + randFileName();
  if (!Exists(first) && !MakeFolder(first)) return first;
  std::string second = first + "/" + randFileName();
  if (!Exists(second)) MakeFolder(second);
  return second;
}

void DeleteFileEvent() {
  const std::string cache = NSTools::PreviewCachePath();
  if (cache.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(cache, ec);
}

std::string HiddenCopyPath(const std::string& folder, const std::string& fileName) {
  return folder + "/." + NSPreViewObject::SafeFileName(fileName);
}

}  // namespace PreviewScratch

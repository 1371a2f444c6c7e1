/*
 * Turns image files into disk entries. The list is either fixed or read again at each scan from
 * the "DiskImages" user default and the command line. Each path must resolve to a non-empty
 * regular file. It is described as a removable, read-only medium with 512-byte blocks and handed
 * to ProbeDevice, and every entry that call returns is appended.
 */
#include "platform/diskarbitration/ImageDiskSource.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/SourceHelpers.h"
#include "platform/foundation/UserDefaults.h"

namespace zk {

std::vector<std::string> ImageDiskSource::ConfiguredImages() {
  std::vector<std::string> out;
  if (auto list = NSUserDefaults::standardUserDefaults()->objectForKey("DiskImages")) {
    // The default may be an array of paths or a single path; empty texts and non-text items are
    // skipped.
    if (list->type() == PlistValue::Type::Array) {
      for (const auto& v : list->array())
        if (v.type() == PlistValue::Type::String && !v.string().empty()) out.push_back(v.string());
    } else if (list->type() == PlistValue::Type::String && !list->string().empty()) {
      out.push_back(list->string());
    }
  }
  for (auto& p : DACommandLineImages()) out.push_back(p);
  return out;
}

std::vector<DiskEntry> ImageDiskSource::Scan() {
  std::vector<DiskEntry> out;
  const auto images = images_ ? *images_ : ConfiguredImages();
  for (const auto& image : images) {
    char resolved[PATH_MAX];
    // Files that do not exist are skipped. Using the resolved path as key and device path means
    // two spellings of one file give the same key.
    if (!::realpath(image.c_str(), resolved)) continue;
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    DeviceToProbe dev;
    dev.key = resolved;
    dev.path = resolved;
    dev.media.size = uint64_t(st.st_size);
    dev.media.blockSize = 512;
    std::string file = resolved;
    dev.media.name = file.substr(file.find_last_of('/') + 1);
    dev.media.protocol = "Disk Image";
    dev.media.model = "Disk Image";
    dev.media.devicePath = resolved;
    dev.media.removable = true;
    dev.media.writable = false;
    for (auto& e : ProbeDevice(dev, nullptr, nullptr)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zk

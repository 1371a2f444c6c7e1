// Disk image files as disks. A file system at offset 0 makes the image one
// volume; otherwise the image is a whole disk with one volume per partition
// of its table, each a window of the file. Images are only ever read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/diskarbitration/DiskSource.h"

namespace zk {

class ImageDiskSource : public DiskSource {
 public:
  // Without a list: the images of the user default "DiskImages" and of the
  // command line (--image PATH), read again at every scan.
  ImageDiskSource() = default;
  explicit ImageDiskSource(std::vector<std::string> images) : images_(std::move(images)) {}

  std::vector<DiskEntry> Scan() override;
  // The configured list: "DiskImages" first, then the command line's.
  static std::vector<std::string> ConfiguredImages();

 private:
  std::optional<std::vector<std::string>> images_;
};

}  // namespace zk

// RAM volumes made with the system's disk tools, and the user-default list
// ("autoCreate") of volumes to make again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TmpDiskFile {
 public:
  std::string name;
  uint64_t size = 0;  // 512-byte sectors
  bool hidden = false;
  bool indexed = false;
  std::vector<std::string> folders;
  bool exists() const;
};

class TmpDiskManager {
 public:
  // "/Volumes/<name>" (below the hermetic root in tests).
  static std::string pathForName(const std::string& name);
  static bool createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
      const std::string& name, uint64_t sectors, bool autoCreate, bool indexed, bool hidden,
      const std::vector<std::string>& folders, std::function<void()> onSuccess);
  static std::vector<std::shared_ptr<TmpDiskFile>> knownVolumesWithNames(const std::set<std::string>& names);
  static void autoCreateVolumesWithNames(const std::set<std::string>& names);
  static void ejectVolumesWithNames_recreate(const std::set<std::string>& names, bool recreate);
  static void openVolumeWithName(const std::string& name);
  static bool adjust_Path(const std::string& devicePath, const std::string& folderPath);
  static bool SudoShell(const std::string& command);

  // The creation script for a volume (what createTmpDisk runs under /bin/sh -c).
  static std::string CreationScript(const std::string& name, uint64_t sectors, bool hidden);
};

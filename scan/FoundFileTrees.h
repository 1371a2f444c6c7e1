// The three trees of one scan result: the top nodes of the type tree (one
// root "所有类型"), the time tree (one root "所有时间") and the path tree
// (one top node per first folder component), and the filing of each found
// file into all three. The scan driver files every accepted file here on the
// scan service's reply queue, the scan-record import files every imported
// file; the browser reads snapshots of the lists on other threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scan/NSFilePathNode.h"
#include "scan/NSFileTimeNode.h"
#include "scan/NSFileTypeNode.h"

class NSFileData;

class FoundFileTrees {
 public:
  using TypeNodeList = std::vector<std::shared_ptr<NSFileTypeNode>>;
  using TimeNodeList = std::vector<std::shared_ptr<NSFileTimeNode>>;
  using PathNodeList = std::vector<std::shared_ptr<NSFilePathNode>>;

  FoundFileTrees() = default;
  FoundFileTrees(TypeNodeList type, PathNodeList path, TimeNodeList time);

  // Snapshots of the top-node lists.
  TypeNodeList TypeList() const;
  PathNodeList PathList() const;
  TimeNodeList TimeList() const;

  // The root takes the file, files it by category and extension, then its
  // own handler runs (after those of the nodes below it).
  void AddTypeList(const std::shared_ptr<NSFileData>& file);
  // The same by year and month-and-day.
  void AddTimeList(const std::shared_ptr<NSFileData>& file);
  // By folder: a file without a path gets `rootDir` as its path first; a
  // path without folder components files nothing.
  void AddPathList(const std::shared_ptr<NSFileData>& file, const std::string& rootDir);

  // Labels and icons of the fixed nodes.
  static constexpr const char* kAllTypes = "所有类型";
  static constexpr const char* kAllTypesIcon = "List_Tree_AllType";
  static constexpr const char* kAllTimes = "所有时间";
  static constexpr const char* kAllTimesIcon = "List_Tree_Time";
  static constexpr const char* kDiskIcon = "List_Tree_Disk";

 private:
  mutable std::mutex lock_;
  TypeNodeList TypeList_;
  PathNodeList PathList_;
  TimeNodeList TimeList_;
};

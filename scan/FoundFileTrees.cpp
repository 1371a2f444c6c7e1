/*
 * Files each found item into the type, time and path trees and hands out copies of their top-node
 * lists. The shared lock covers only the three top-level vectors: each add holds it just long
 * enough to find or create its top node. The filing below that node happens after the lock is
 * released. In each add the top node takes the file first, the deeper filing follows, and the
 * node's handler runs last.
 */
#include "scan/FoundFileTrees.h"

#include "scan/NSFileData.h"

// The lists are moved in while the object is not yet shared, so no lock is taken.
FoundFileTrees::FoundFileTrees(TypeNodeList type, PathNodeList path, TimeNodeList time)
    : TypeList_(std::move(type)), PathList_(std::move(path)), TimeList_(std::move(time)) {}

// Copies the vector of node pointers under the lock; the nodes themselves are shared, so filing
// done inside a node later still shows through an earlier copy.
FoundFileTrees::TypeNodeList FoundFileTrees::TypeList() const {
  std::lock_guard<std::mutex> g(lock_);
  return TypeList_;
}

FoundFileTrees::PathNodeList FoundFileTrees::PathList() const {
  std::lock_guard<std::mutex> g(lock_);
  return PathList_;
}

FoundFileTrees::TimeNodeList FoundFileTrees::TimeList() const {
  std::lock_guard<std::mutex> g(lock_);
  return TimeList_;
}

void FoundFileTrees::AddTypeList(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  std::shared_ptr<NSFileTypeNode> root;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& node : TypeList_) {
      if (node->Type() == kAllTypes) {
        root = node;
        break;
      }
    }
    // The lookup and the creation happen under one lock, so two concurrent first adds cannot push
    // two roots.
    if (!root) {
      root = std::make_shared<NSFileTypeNode>();
      root->setType(kAllTypes);
      root->setIconName(kAllTypesIcon);
      TypeList_.push_back(root);
    }
  }
  // The follower is the one of the moment the file joins the list: one
  // that starts following later has the file in its copy already.
  const auto handler = root->AddScanFile(file);
  root->AddType(file);
  if (handler) handler(file);
}

void FoundFileTrees::AddTimeList(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  std::shared_ptr<NSFileTimeNode> root;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& node : TimeList_) {
      if (node->Time() == kAllTimes) {
        root = node;
        break;
      }
    }
    if (!root) {
      root = std::make_shared<NSFileTimeNode>();
      root->setTime(kAllTimes);
      root->setIconName(kAllTimesIcon);
      TimeList_.push_back(root);
    }
  }
  // The follower is the one of the moment the file joins the list: one
  // that starts following later has the file in its copy already.
  const auto handler = root->AddScanFile(file);
  root->AddTimeYears(file);
  if (handler) handler(file);
}

void FoundFileTrees::AddPathList(const std::shared_ptr<NSFileData>& file, const std::string& rootDir) {
  if (!file) return;
  std::string path = file->FilePath();
  // With an empty path and a non-empty rootDir, the item's own path is rewritten to rootDir before
  // splitting, and it stays rewritten even when no components result.
  if (path.empty()) {
    path = rootDir;
    file->setFilePath(path);
  }
  const std::vector<std::string> components = NSFilePathNode::Components(path);
  if (components.empty()) return;
  std::shared_ptr<NSFilePathNode> top;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& node : PathList_) {
      if (node->Path() == components[0]) {
        top = node;
        break;
      }
    }
    if (!top) {
      top = std::make_shared<NSFilePathNode>();
      top->setPath(components[0]);
      top->setIconName(kDiskIcon);
      PathList_.push_back(top);
    }
  }
  const auto handler = top->AddScanFile(file);
  // A one-component path leaves the file on the top node itself; longer paths are filed downward
  // starting at component index 1.
  if (components.size() == 1) file->setPathNode(top);
  else top->AddPath_PathArr_PathIndex(file, components, 1);
  if (handler) handler(file);
}

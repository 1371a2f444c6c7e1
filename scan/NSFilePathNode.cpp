#include "scan/NSFilePathNode.h"

#include "scan/NSFileData.h"

void NSFilePathNode::setPath(const std::string& v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  label_ = v;
}

std::vector<std::string> NSFilePathNode::Components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void NSFilePathNode::AddPath_PathArr_PathIndex(const std::shared_ptr<NSFileData>& file,
                                               const std::vector<std::string>& components, std::size_t index) {
  if (!file || index >= components.size()) return;
  PendingHandlers pending;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    AddPathLocked(file, components, index, pending);
  }
  Fire(pending, file);
}

void NSFilePathNode::AddPathLocked(const std::shared_ptr<NSFileData>& file,
                                   const std::vector<std::string>& components, std::size_t index,
                                   PendingHandlers& pending) {
  const std::string& label = components[index];
  std::shared_ptr<NSFilePathNode> child;
  if (auto found = ChildLocked(label)) {
    child = std::static_pointer_cast<NSFilePathNode>(found);
  } else {
    child.reset(new NSFilePathNode(treeLock_));
    child->label_ = label;
    child->IconName_ = "List_Tree_Folder";
    NextNodeList_.push_back(child);
  }
  MarkNewFileBelowLocked();
  child->AddScanFileLocked(file);
  if (index + 1 < components.size()) child->AddPathLocked(file, components, index + 1, pending);
  else file->setPathNode(child);
  child->CollectHandlerLocked(pending);
}

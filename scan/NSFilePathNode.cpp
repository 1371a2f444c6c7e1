/*
 * Builds the path tree. Components splits a path at "/". AddPath_PathArr_PathIndex then walks, or
 * grows, one child per component from the given index, adds the file to each node it passes and
 * makes the deepest node the file's PathNode. Every node created is given its parent's treeLock_,
 * so one mutex guards the whole tree. The ...Locked helpers expect that mutex to be held, and the
 * handlers gathered during the walk fire only after it is released.
 */
#include "scan/NSFilePathNode.h"

#include "scan/NSFileData.h"

void NSFilePathNode::setPath(const std::string& v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  label_ = v;
}

// Empty pieces from leading, trailing or doubled separators are skipped. For "/Users/a/" only
// "Users" (from 1 up to the "/" at 6) and "a" (from 7 to 8) are kept. An empty path gives no
// components.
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
  // A null file, or an index at or past the number of components, files nothing and fires nothing.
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
  // Walks down level by level (paths from a damaged volume can be very
  // deep), then hands the handlers over deepest first.
  PendingHandlers levels;
  NSFilePathNode* node = this;
  std::shared_ptr<NSFilePathNode> child;
  for (std::size_t i = index; i < components.size(); ++i) {
    const std::string& label = components[i];
    if (auto found = node->ChildLocked(label)) {
      child = std::static_pointer_cast<NSFilePathNode>(found);
    } else {
      child.reset(new NSFilePathNode(treeLock_));
      child->label_ = label;
      child->IconName_ = "List_Tree_Folder";
      node->NextNodeList_.push_back(child);
    }
    // Each parent is marked before its child takes the file, so the node this was called on is
    // marked as well, even though it never holds the file itself.
    node->MarkNewFileBelowLocked();
    child->AddScanFileLocked(file);
    PendingHandlers one;
    child->CollectHandlerLocked(one);
    // Each level keeps at most the first handler its node yields, or an empty placeholder, so
    // levels always has one entry per component walked.
    levels.push_back(one.empty() ? FileHandler() : one.front());
    node = child.get();
  }
  if (child) file->setPathNode(child);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (*it) pending.push_back(*it);
  }
}

// Node of the path tree: one top node per first folder component, then one
// node per further component.
#pragma once

#include <string>
#include <vector>

#include "scan/NSTreeListNode.h"

class NSFilePathNode : public NSTreeListNode {
 public:
  NSFilePathNode() = default;

  std::string Path() const { return Label(); }
  void setPath(const std::string& v);

  // Files the file under the child named components[index] and on down the
  // remaining components; the node of the last one becomes its PathNode.
  void AddPath_PathArr_PathIndex(const std::shared_ptr<NSFileData>& file,
                                 const std::vector<std::string>& components, std::size_t index);

  // The folder components of a path: the texts between "/" separators, the
  // separators themselves dropped ("/Users/a/" gives Users, a).
  static std::vector<std::string> Components(const std::string& path);

 private:
  explicit NSFilePathNode(std::shared_ptr<std::mutex> treeLock) : NSTreeListNode(std::move(treeLock)) {}
  void AddPathLocked(const std::shared_ptr<NSFileData>& file, const std::vector<std::string>& components,
                     std::size_t index, PendingHandlers& pending);
};

// Node of the type tree: root "所有类型", then one node per category
// ("图片", "文档", ...), then one per lower-case extension.
#pragma once

#include <string>

#include "scan/NSTreeListNode.h"

class NSFileTypeNode : public NSTreeListNode {
 public:
  NSFileTypeNode() = default;

  std::string Type() const { return Label(); }
  void setType(const std::string& v);

  // On the root: files the file under its category node and, below that,
  // under its extension node.
  void AddType(const std::shared_ptr<NSFileData>& file);
  // On a category node: files the file under its extension node ("unknown"
  // when the name has none), which becomes the file's TypeNode.
  void AddSubType(const std::shared_ptr<NSFileData>& file);
  // Icon of a category node.
  static std::string TypeIconName(const std::string& category);

  // The extension label of a file name: the text after its last ".",
  // lower-cased; "unknown" when there is none.
  static std::string ExtensionLabel(const std::string& fileName);
  // Position of a category among the root's children.
  static int CategoryRank(const std::string& category);

 private:
  explicit NSFileTypeNode(std::shared_ptr<std::mutex> treeLock) : NSTreeListNode(std::move(treeLock)) {}
  std::shared_ptr<NSFileTypeNode> ChildOrNewLocked(const std::string& label, const std::string& icon,
                                                   bool* created);
  void AddSubTypeLocked(const std::shared_ptr<NSFileData>& file, PendingHandlers& pending);
};

// The tree of found files by folder path: one of the scan page's
// three tree views (see NSFileTreeViewBase). It has a white background.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "scan/NSFilePathNode.h"
#include "ui/browser/NSFileTreeViewBase.h"

class NSFilePathTreeView : public NSFileTreeViewBase {
 public:
  using NodeList = std::vector<std::shared_ptr<NSFilePathNode>>;

  static std::shared_ptr<NSFilePathTreeView> initWithFrame(NSRect frame);
  // The tree made last, or nullptr; never makes one.
  static std::shared_ptr<NSFilePathTreeView> shareInstance();
  explicit NSFilePathTreeView(NSRect frame);

  void setPathTreeData(const NodeList& list);
  NodeList PathTreeData() const;
  std::shared_ptr<NSFilePathNode> SelectNode() const;
  std::function<void(const std::shared_ptr<NSFilePathNode>&)> handlerPreviewFileList;

 protected:
  bool SelectsFirstRow() const override { return false; }
  void ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) override;
  void SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) override;
};

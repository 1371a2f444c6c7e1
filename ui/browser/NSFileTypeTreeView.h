// The tree of found files by category and extension: one of the scan page's
// three tree views (see NSFileTreeViewBase). It selects its first row when data arrives while nothing is selected.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "scan/NSFileTypeNode.h"
#include "ui/browser/NSFileTreeViewBase.h"

class NSFileTypeTreeView : public NSFileTreeViewBase {
 public:
  using NodeList = std::vector<std::shared_ptr<NSFileTypeNode>>;

  static std::shared_ptr<NSFileTypeTreeView> initWithFrame(NSRect frame);
  // The tree made last, or nullptr; never makes one.
  static std::shared_ptr<NSFileTypeTreeView> shareInstance();
  explicit NSFileTypeTreeView(NSRect frame);

  void setTypeTreeData(const NodeList& list);
  NodeList TypeTreeData() const;
  std::shared_ptr<NSFileTypeNode> SelectNode() const;
  void UpdateLanguage() { RefreshData(); }
  std::function<void(const std::shared_ptr<NSFileTypeNode>&)> handlerPreviewFileList;

 protected:
  bool SelectsFirstRow() const override { return true; }
  void ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) override;
  void SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) override;
};

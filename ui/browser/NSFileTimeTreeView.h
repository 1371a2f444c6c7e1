// The tree of found files by modification date: one of the scan page's
// three tree views (see NSFileTreeViewBase).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "scan/NSFileTimeNode.h"
#include "ui/browser/NSFileTreeViewBase.h"

class NSFileTimeTreeView : public NSFileTreeViewBase {
 public:
  using NodeList = std::vector<std::shared_ptr<NSFileTimeNode>>;

  static std::shared_ptr<NSFileTimeTreeView> initWithFrame(NSRect frame);
  // The tree made last, or nullptr; never makes one.
  static std::shared_ptr<NSFileTimeTreeView> shareInstance();
  explicit NSFileTimeTreeView(NSRect frame);

  void setTimeTreeData(const NodeList& list);
  NodeList TimeTreeData() const;
  std::shared_ptr<NSFileTimeNode> SelectNode() const;
  void UpdateLanguage() { RefreshData(); }
  std::function<void(const std::shared_ptr<NSFileTimeNode>&)> handlerPreviewFileList;

 protected:
  bool SelectsFirstRow() const override { return false; }
  void ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) override;
  void SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) override;
};

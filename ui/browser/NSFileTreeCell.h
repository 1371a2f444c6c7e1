// The row of the three tree views: a three-state tick box, the node's icon,
// and its name with its number of files. It shows one node of one of the
// three kinds and reports a click on its box through that kind's block.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/NSTextField.h"

class NSTableView;
class NSFilePathNode;
class NSFileTimeNode;
class NSFileTypeNode;

class NSFileTreeCell : public NSTableCellView {
 public:
  template <class Node>
  using StateHandler = std::function<void(const std::shared_ptr<Node>& node, int8_t state)>;

  // The table's reusable cell, or a new one (identifier "NSFileTreeCell").
  static std::shared_ptr<NSFileTreeCell> cellWithTableView_owner(NSTableView* tableView,
                                                                 const std::shared_ptr<NSObject>& owner);
  explicit NSFileTreeCell(NSRect frame = {});

  void setUpViews();
  void setPathNode(const std::shared_ptr<NSFilePathNode>& node);
  void setTimeNode(const std::shared_ptr<NSFileTimeNode>& node);
  void setTypeNode(const std::shared_ptr<NSFileTypeNode>& node);
  std::shared_ptr<NSFilePathNode> PathNode() const { return PathNode_; }
  std::shared_ptr<NSFileTimeNode> TimeNode() const { return TimeNode_; }
  std::shared_ptr<NSFileTypeNode> TypeNode() const { return TypeNode_; }
  void setIconImage(std::shared_ptr<NSImage> image);
  void SelectEvent(NSObject* sender);
  void drawRect(NSRect dirtyRect) override;

  StateHandler<NSFilePathNode> handlerPathFileSelectState;
  StateHandler<NSFileTimeNode> handlerTimeFileSelectState;
  StateHandler<NSFileTypeNode> handlerTypeFileSelectState;

  std::shared_ptr<NSButton> SelectBt() const { return SelectBt_; }
  std::shared_ptr<NSImageView> Icon() const { return Icon_; }
  std::shared_ptr<NSTextField> Title() const { return Title_; }

 private:
  void LayOut();
  std::shared_ptr<NSButton> SelectBt_;
  std::shared_ptr<NSImageView> Icon_;
  std::shared_ptr<NSTextField> Title_;
  std::shared_ptr<NSFilePathNode> PathNode_;
  std::shared_ptr<NSFileTimeNode> TimeNode_;
  std::shared_ptr<NSFileTypeNode> TypeNode_;
};

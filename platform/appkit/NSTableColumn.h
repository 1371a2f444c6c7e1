// A column of a table: its identifier, its header cell (which holds the
// title and draws the header), and its width inside its limits.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSTableHeaderCell.h"

class NSTableView;

enum NSTableColumnResizingOptions : NSUInteger {
  NSTableColumnNoResizing = 0,
  NSTableColumnAutoresizingMask = 1,
  NSTableColumnUserResizingMask = 2,
};

class NSTableColumn : public NSObject {
 public:
  explicit NSTableColumn(const std::string& identifier = "");
  static std::shared_ptr<NSTableColumn> initWithIdentifier(const std::string& identifier) {
    return std::make_shared<NSTableColumn>(identifier);
  }

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(const std::string& identifier) { identifier_ = identifier; }
  std::string title() const { return headerCell_->stringValue(); }
  void setTitle(const std::string& title);
  std::shared_ptr<NSTableHeaderCell> headerCell() const { return headerCell_; }
  void setHeaderCell(std::shared_ptr<NSTableHeaderCell> cell);

  // The width is kept between the limits; setting a limit pulls it inside.
  CGFloat width() const { return width_; }
  void setWidth(CGFloat width);
  CGFloat minWidth() const { return minWidth_; }
  void setMinWidth(CGFloat w);
  CGFloat maxWidth() const { return maxWidth_; }
  void setMaxWidth(CGFloat w);
  NSUInteger resizingMask() const { return resizingMask_; }
  void setResizingMask(NSUInteger mask) { resizingMask_ = mask; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  std::shared_ptr<NSTableView> tableView() const { return table_.lock(); }
  void SetTableView(const std::shared_ptr<NSTableView>& table) { table_ = table; }

 private:
  void Changed();
  std::string identifier_;
  std::shared_ptr<NSTableHeaderCell> headerCell_;
  CGFloat width_ = 100;
  CGFloat minWidth_ = 10;
  CGFloat maxWidth_ = 1e6;
  NSUInteger resizingMask_ = NSTableColumnAutoresizingMask | NSTableColumnUserResizingMask;
  bool hidden_ = false;
  std::weak_ptr<NSTableView> table_;
};

// Tab views: one view per item, only the selected one shown. With tabs (the
// default) a strip of tabs runs along the top and a click on a tab selects
// it; NSNoTabsNoBorder shows the selected view over the whole bounds and
// leaves switching to the code.
//
// Selecting from code and by a click both tell the delegate (should/will/
// did select); neither sends an action: a tab view has none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSView.h"

class NSTabView;

class NSTabViewItem : public NSObject {
 public:
  explicit NSTabViewItem(std::string identifier = {});
  static std::shared_ptr<NSTabViewItem> initWithIdentifier(const std::string& identifier);

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(const std::string& identifier) { identifier_ = identifier; }
  const std::string& label() const { return label_; }
  void setLabel(const std::string& label);
  // The item's view (a plain view is made for it).
  std::shared_ptr<NSView> view() const { return view_; }
  void setView(std::shared_ptr<NSView> view);
  std::shared_ptr<NSTabView> tabView() const;

 private:
  friend class NSTabView;
  std::string identifier_;
  std::string label_;
  std::shared_ptr<NSView> view_;
  std::weak_ptr<NSTabView> tabView_;
};

class NSTabViewDelegate {
 public:
  virtual ~NSTabViewDelegate() = default;
  virtual bool tabView_shouldSelectTabViewItem(NSTabView*, NSTabViewItem*) { return true; }
  virtual void tabView_willSelectTabViewItem(NSTabView*, NSTabViewItem*) {}
  virtual void tabView_didSelectTabViewItem(NSTabView*, NSTabViewItem*) {}
};

enum NSTabViewType : NSUInteger {
  NSTopTabsBezelBorder = 0,
  NSNoTabsBezelBorder = 4,
  NSNoTabsNoBorder = 6,
};

class NSTabView : public NSView {
 public:
  // Height of the strip of tabs.
  static constexpr CGFloat kTabHeight = 24;

  explicit NSTabView(NSRect frame = {}) : NSView(frame) {}

  std::shared_ptr<NSTabViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSTabViewDelegate>& d) { delegate_ = d; }
  NSTabViewType tabViewType() const { return type_; }
  void setTabViewType(NSTabViewType type);

  void addTabViewItem(const std::shared_ptr<NSTabViewItem>& item);
  void insertTabViewItem_atIndex(const std::shared_ptr<NSTabViewItem>& item, NSInteger index);
  void removeTabViewItem(const std::shared_ptr<NSTabViewItem>& item);
  const std::vector<std::shared_ptr<NSTabViewItem>>& tabViewItems() const { return items_; }
  NSInteger numberOfTabViewItems() const { return static_cast<NSInteger>(items_.size()); }
  std::shared_ptr<NSTabViewItem> tabViewItemAtIndex(NSInteger index) const;
  // -1 when the item is not in the tab view.
  NSInteger indexOfTabViewItem(const NSTabViewItem* item) const;
  NSInteger indexOfTabViewItemWithIdentifier(const std::string& identifier) const;

  std::shared_ptr<NSTabViewItem> selectedTabViewItem() const { return selected_.lock(); }
  void selectTabViewItem(const std::shared_ptr<NSTabViewItem>& item);
  void selectTabViewItemAtIndex(NSInteger index);
  void selectTabViewItemWithIdentifier(const std::string& identifier);

  // Where the items' views lie.
  NSRect contentRect() const;
  // The tab of an item in the strip (an empty rectangle without tabs).
  NSRect RectOfTabAtIndex(NSInteger index) const;

  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;

 protected:
  void sizeDidChange() override { Place(); }

 private:
  friend class NSTabViewItem;
  void Place();
  std::vector<std::shared_ptr<NSTabViewItem>> items_;
  std::weak_ptr<NSTabViewItem> selected_;
  std::weak_ptr<NSTabViewDelegate> delegate_;
  NSTabViewType type_ = NSTopTabsBezelBorder;
};

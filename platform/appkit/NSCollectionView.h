// Collection views of one section laid out by a flow layout: items of one
// size in rows, left to right, top to bottom. Items are view controllers
// made by the builder registered under an identifier; only the items inside
// the enclosing clip view's visible rectangle have views, and items that
// scroll out are handed out again by makeItemWithIdentifier_forIndexPath.
//
// Inside a scroll view the collection view takes the clip view's width and
// the layout's height (at least the clip view's).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/appkit/NSViewController.h"

class NSCollectionView;

class NSCollectionViewItem : public NSViewController {
 public:
  const std::string& identifier() const { return identifier_; }
  void SetIdentifier(const std::string& identifier) { identifier_ = identifier; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }
  // Called before the item is handed out again.
  virtual void prepareForReuse() {}

 private:
  std::string identifier_;
  bool selected_ = false;
};

class NSCollectionViewFlowLayout : public NSObject {
 public:
  NSSize itemSize() const { return itemSize_; }
  void setItemSize(NSSize size);
  CGFloat minimumLineSpacing() const { return lineSpacing_; }
  void setMinimumLineSpacing(CGFloat spacing);
  CGFloat minimumInteritemSpacing() const { return interitemSpacing_; }
  void setMinimumInteritemSpacing(CGFloat spacing);
  NSEdgeInsets sectionInset() const { return inset_; }
  void setSectionInset(NSEdgeInsets inset);

  // Items a row holds at this width (at least one).
  NSInteger ColumnsForWidth(CGFloat width) const;
  // An item's frame (flipped) and the size of everything, for this many
  // items in a view of this width.
  NSRect FrameOfItem(NSInteger index, CGFloat width) const;
  NSSize ContentSize(NSInteger count, CGFloat width) const;
  // The content size for the collection view it lays out.
  NSSize collectionViewContentSize() const;
  void SetCollectionView(const std::shared_ptr<NSCollectionView>& view) { view_ = view; }

 private:
  void Changed();
  NSSize itemSize_{50, 50};
  CGFloat lineSpacing_ = 10;
  CGFloat interitemSpacing_ = 10;
  NSEdgeInsets inset_;
  std::weak_ptr<NSCollectionView> view_;
};

class NSCollectionViewDataSource {
 public:
  virtual ~NSCollectionViewDataSource() = default;
  virtual NSInteger collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) { return 0; }
  virtual std::shared_ptr<NSCollectionViewItem> collectionView_itemForRepresentedObjectAtIndexPath(
      NSCollectionView*, const NSIndexPath&) {
    return nullptr;
  }
};

class NSCollectionViewDelegate {
 public:
  virtual ~NSCollectionViewDelegate() = default;
};

class NSCollectionView : public NSView, public NSClipViewDocument {
 public:
  using ItemBuilder = std::function<std::shared_ptr<NSCollectionViewItem>()>;

  explicit NSCollectionView(NSRect frame = {});
  ~NSCollectionView() override;

  std::shared_ptr<NSCollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<NSCollectionViewDataSource>& source) { dataSource_ = source; }
  std::shared_ptr<NSCollectionViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSCollectionViewDelegate>& delegate) { delegate_ = delegate; }
  std::shared_ptr<NSCollectionViewFlowLayout> collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(const std::shared_ptr<NSCollectionViewFlowLayout>& layout);

  void registerClass_forItemWithIdentifier(ItemBuilder builder, const std::string& identifier);
  // A reused item, or a new one from the builder (nullptr for an unknown
  // identifier).
  std::shared_ptr<NSCollectionViewItem> makeItemWithIdentifier_forIndexPath(const std::string& identifier,
                                                                            const NSIndexPath& indexPath);

  void reloadData();
  // Items added at these paths (the data source already counts them).
  void insertItemsAtIndexPaths(const std::set<NSIndexPath>& paths);
  // Runs the updates, lays out once at the end, then the completion.
  void performBatchUpdates_completionHandler(const std::function<void()>& updates,
                                             const std::function<void(bool)>& completion);

  NSInteger numberOfItemsInSection(NSInteger section) const { return section == 0 ? count_ : 0; }
  // The item shown at that path, or nullptr when it is out of view.
  std::shared_ptr<NSCollectionViewItem> itemAtIndexPath(const NSIndexPath& path) const;
  std::set<NSIndexPath> indexPathsForVisibleItems() const;
  NSRect FrameOfItemAtIndex(NSInteger index) const;
  size_t PooledItemCount() const;

  bool isFlipped() const override { return true; }
  // A click gives the grid the keyboard: the arrows scroll by a row of
  // items, Home and End to the ends, Page Up and Page Down by a page.
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(NSEvent* event) override;
  void clipViewDidChangeVisibleRect(NSClipView& clip) override;
  void LayoutDidChange();

 private:
  void UpdateFrame();
  void LayoutItems();
  void Recycle(std::shared_ptr<NSCollectionViewItem> item);
  NSRect VisibleRect() const;
  CGFloat LayoutWidth() const;

  std::weak_ptr<NSCollectionViewDataSource> dataSource_;
  std::weak_ptr<NSCollectionViewDelegate> delegate_;
  std::shared_ptr<NSCollectionViewFlowLayout> layout_;
  std::unordered_map<std::string, ItemBuilder> builders_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<NSCollectionViewItem>>> pool_;
  std::map<NSInteger, std::shared_ptr<NSCollectionViewItem>> shown_;
  NSInteger count_ = 0;
  int batchDepth_ = 0;
  bool laying_ = false;
};

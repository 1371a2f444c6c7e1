/*
 * Lays out one section of items of one size in a grid and gives views only to the items inside the
 * visible rectangle. NSCollectionViewFlowLayout turns an index and a width into a frame and a
 * content height; its setters clamp their input and call LayoutDidChange on the weakly held view.
 * The collection view sizes itself to the clip view's width and the content height (at least the
 * clip view's). LayoutItems hands items that left the visible rectangle to a pool kept per
 * identifier, then asks the data source for the missing ones, which it can take back out of the
 * pool through makeItemWithIdentifier_forIndexPath. Batch updates hold back the frame update and
 * layout until the outermost batch ends.
 */
#include "platform/appkit/NSCollectionView.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

// The flow layout.

void NSCollectionViewFlowLayout::setItemSize(NSSize size) {
  // At least one point each way, so the column pitch in ColumnsForWidth is never zero or negative.
  itemSize_ = {std::max(1.0, size.width), std::max(1.0, size.height)};
  Changed();
}

void NSCollectionViewFlowLayout::setMinimumLineSpacing(CGFloat spacing) {
  // Negative spacing becomes 0.
  lineSpacing_ = std::max(0.0, spacing);
  Changed();
}

void NSCollectionViewFlowLayout::setMinimumInteritemSpacing(CGFloat spacing) {
  interitemSpacing_ = std::max(0.0, spacing);
  Changed();
}

void NSCollectionViewFlowLayout::setSectionInset(NSEdgeInsets inset) {
  inset_ = inset;
  Changed();
}

void NSCollectionViewFlowLayout::Changed() {
  // With no view linked yet the change is only stored; the view picks it up when it next lays out.
  if (auto v = view_.lock()) v->LayoutDidChange();
}

NSInteger NSCollectionViewFlowLayout::ColumnsForWidth(CGFloat width) const {
  // One spacing is added back because n items in a row have only n-1 gaps; width 230, no insets,
  // items 50 wide, spacing 10 gives floor(240/60) = 4 columns.
  const CGFloat room = width - inset_.left - inset_.right + interitemSpacing_;
  // At least one column, even when an item is wider than the view.
  return std::max<NSInteger>(1, NSInteger(std::floor(room / (itemSize_.width + interitemSpacing_))));
}

NSRect NSCollectionViewFlowLayout::FrameOfItem(NSInteger index, CGFloat width) const {
  const NSInteger columns = ColumnsForWidth(width);
  // Row-major: with 4 columns, index 9 is row 2, column 1.
  const NSInteger row = index / columns, column = index % columns;
  return NSMakeRect(inset_.left + column * (itemSize_.width + interitemSpacing_),
                    inset_.top + row * (itemSize_.height + lineSpacing_), itemSize_.width, itemSize_.height);
}

NSSize NSCollectionViewFlowLayout::ContentSize(NSInteger count, CGFloat width) const {
  const NSInteger columns = ColumnsForWidth(width);
  // Rows round up; zero items give zero rows and a height of just the top and bottom insets, while
  // the width is returned unchanged.
  const NSInteger rows = (count + columns - 1) / columns;
  CGFloat h = inset_.top + inset_.bottom;
  // 9 items in 4 columns make 3 rows: 3*50 + 2*10 = 170 plus the insets.
  if (rows > 0) h += rows * itemSize_.height + (rows - 1) * lineSpacing_;
  return {width, h};
}

NSSize NSCollectionViewFlowLayout::collectionViewContentSize() const {
  auto v = view_.lock();
  if (!v) return {};
  return ContentSize(v->numberOfItemsInSection(0), v->frame().size.width);
}

// The collection view.

NSCollectionView::NSCollectionView(NSRect frame)
    : NSView(frame), layout_(std::make_shared<NSCollectionViewFlowLayout>()) {}

NSCollectionView::~NSCollectionView() = default;

void NSCollectionView::setCollectionViewLayout(const std::shared_ptr<NSCollectionViewFlowLayout>& layout) {
  if (!layout) return;
  layout_ = layout;
  // weak_from_this is empty while no shared_ptr owns this view; reloadData links the layout then.
  if (auto self = std::dynamic_pointer_cast<NSCollectionView>(weak_from_this().lock())) layout_->SetCollectionView(self);
  LayoutDidChange();
}

void NSCollectionView::registerClass_forItemWithIdentifier(ItemBuilder builder, const std::string& identifier) {
  builders_[identifier] = std::move(builder);
  // Pooled items came from the old builder, so they are dropped.
  pool_.erase(identifier);
}

std::shared_ptr<NSCollectionViewItem> NSCollectionView::makeItemWithIdentifier_forIndexPath(
    const std::string& identifier, const NSIndexPath&) {
  // operator[] creates an empty pool for a new identifier.
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    auto item = std::move(pool.back());
    pool.pop_back();
    item->prepareForReuse();
    return item;
  }
  auto builder = builders_.find(identifier);
  // nullptr for an unknown identifier, an empty builder, or a builder that returns nullptr.
  if (builder == builders_.end() || !builder->second) return nullptr;
  auto item = builder->second();
  if (!item) return nullptr;
  // The identifier lets Recycle put the item back into this pool later.
  item->SetIdentifier(identifier);
  item->view();  // loads it: viewDidLoad runs once, before first use
  return item;
}

CGFloat NSCollectionView::LayoutWidth() const {
  // Inside a clip view its width rules, since UpdateFrame makes this view exactly as wide.
  if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) return clip->frame().size.width;
  return frame().size.width;
}

NSRect NSCollectionView::VisibleRect() const {
  if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) return clip->documentVisibleRect();
  return bounds();
}

NSRect NSCollectionView::FrameOfItemAtIndex(NSInteger index) const {
  return layout_->FrameOfItem(index, LayoutWidth());
}

void NSCollectionView::UpdateFrame() {
  auto clip = std::dynamic_pointer_cast<NSClipView>(superview());
  if (!clip) return;
  const NSSize cs = clip->frame().size;
  const NSSize content = layout_->ContentSize(count_, cs.width);
  // At least as tall as the clip view so the grid fills the visible area; the frame is set only
  // when the size differs.
  const NSSize size{cs.width, std::max(content.height, cs.height)};
  if (!(size == frame().size)) setFrameSize(size);
}

void NSCollectionView::LayoutDidChange() {
  // Every shown item goes back to the pool, since a layout change can move all of them;
  // LayoutItems then fills in the visible ones.
  for (auto& [index, item] : shown_) Recycle(item);
  shown_.clear();
  UpdateFrame();
  LayoutItems();
}

void NSCollectionView::reloadData() {
  auto keep = shared_from_this();
  if (auto self = std::dynamic_pointer_cast<NSCollectionView>(keep)) layout_->SetCollectionView(self);
  auto source = dataSource();
  // A negative count from the data source becomes 0; no data source means no items.
  count_ = source ? std::max<NSInteger>(0, source->collectionView_numberOfItemsInSection(this, 0)) : 0;
  LayoutDidChange();
}

void NSCollectionView::insertItemsAtIndexPaths(const std::set<NSIndexPath>& paths) {
  if (paths.empty()) return;
  auto keep = shared_from_this();
  // first is the index of the first section-0 path in the set's order; paths of other sections are
  // not counted.
  NSInteger first = -1, added = 0;
  for (const auto& p : paths) {
    if (p.section != 0) continue;
    if (first < 0) first = p.item;
    ++added;
  }
  if (added == 0) return;
  count_ += added;
  auto source = dataSource();
  // count_ now assumes the insertions; any mismatch with the data source, or no data source, falls
  // back to a full reload.
  if (!source || source->collectionView_numberOfItemsInSection(this, 0) != count_) {
    // The paths disagree with the data source: read everything again.
    reloadData();
    return;
  }
  // Items at or after the first new one show other items now.
  for (auto it = shown_.lower_bound(first); it != shown_.end();) {
    Recycle(it->second);
    it = shown_.erase(it);
  }
  // Inside a batch the frame update and layout wait for the end of
  // performBatchUpdates_completionHandler.
  if (batchDepth_ > 0) return;
  UpdateFrame();
  LayoutItems();
}

void NSCollectionView::performBatchUpdates_completionHandler(const std::function<void()>& updates,
                                                             const std::function<void(bool)>& completion) {
  auto keep = shared_from_this();
  // The depth counter lets batches nest; only the outermost one updates the frame and lays out.
  ++batchDepth_;
  if (updates) updates();
  --batchDepth_;
  if (batchDepth_ == 0) {
    UpdateFrame();
    LayoutItems();
  }
  // The completion always gets true and runs after the layout.
  if (completion) completion(true);
}

void NSCollectionView::clipViewDidChangeVisibleRect(NSClipView&) {
  // Resizes first so this view matches the clip view before items are placed.
  UpdateFrame();
  LayoutItems();
}

void NSCollectionView::LayoutItems() {
  // laying_ blocks reentry from frame changes and view insertion during a pass; open batches defer
  // the pass.
  if (laying_ || batchDepth_ > 0) return;
  laying_ = true;
  auto keep = shared_from_this();
  const NSRect v = VisibleRect();
  const CGFloat width = LayoutWidth();
  const NSInteger columns = layout_->ColumnsForWidth(width);
  const CGFloat pitch = layout_->itemSize().height + layout_->minimumLineSpacing();
  const CGFloat top = layout_->sectionInset().top;
  // first 0 and last -1 form an empty range when there are no items or nothing is visible.
  NSInteger first = 0, last = -1;
  if (count_ > 0 && v.size.height > 0 && v.size.width > 0) {
    // The visible y range becomes rows measured from the top inset: pitch 60, top 0 and visible y
    // 130..430 give rows 2..7; with 4 columns that is indices 8..31, capped at count_-1.
    const NSInteger row0 = std::max<NSInteger>(0, NSInteger(std::floor((v.origin.y - top) / pitch)));
    const NSInteger row1 = std::max<NSInteger>(0, NSInteger(std::floor((NSMaxY(v) - top) / pitch)));
    first = std::min(count_, row0 * columns);
    last = std::min(count_ - 1, (row1 + 1) * columns - 1);
  }
  // The row range is coarse; this exact test also rejects items that lie only in the inset or
  // spacing bands or off to the side.
  auto visible = [&](NSInteger i) {
    const NSRect f = layout_->FrameOfItem(i, width);
    return NSMaxY(f) > v.origin.y && f.origin.y < NSMaxY(v) && NSMaxX(f) > v.origin.x && f.origin.x < NSMaxX(v);
  };
  // Items out of range or no longer intersecting go back to the pool first, so the data source can
  // reuse them in the loop below.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->first < first || it->first > last || !visible(it->first)) {
      Recycle(it->second);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  auto source = dataSource();
  for (NSInteger i = first; source && i <= last; ++i) {
    if (shown_.count(i) || !visible(i)) continue;
    // Asked only for indices without a shown item; a nullptr answer leaves the index empty.
    auto item = source->collectionView_itemForRepresentedObjectAtIndexPath(this, {0, i});
    if (!item) continue;
    auto view = item->view();
    view->setFrame(layout_->FrameOfItem(i, width));
    item->viewWillAppear();
    addSubview(view);
    // Shown explicitly, whatever hidden state a reused view had.
    view->setHidden(false);
    shown_[i] = std::move(item);
  }
  // A pool of about one screen of items for each identifier.
  const size_t cap = std::max<size_t>(8, shown_.size() + size_t(columns));
  for (auto& [identifier, items] : pool_)
    if (items.size() > cap) items.resize(cap);
  laying_ = false;
}

void NSCollectionView::Recycle(std::shared_ptr<NSCollectionViewItem> item) {
  if (!item) return;
  if (auto view = item->view()) view->removeFromSuperview();
  // Items without an identifier, or whose builder is no longer registered, are not pooled.
  if (!item->identifier().empty() && builders_.count(item->identifier()))
    pool_[item->identifier()].push_back(std::move(item));
}

std::shared_ptr<NSCollectionViewItem> NSCollectionView::itemAtIndexPath(const NSIndexPath& path) const {
  // Only section 0 and only shown items; an item scrolled out of view gives nullptr.
  if (path.section != 0) return nullptr;
  auto it = shown_.find(path.item);
  return it == shown_.end() ? nullptr : it->second;
}

std::set<NSIndexPath> NSCollectionView::indexPathsForVisibleItems() const {
  std::set<NSIndexPath> paths;
  for (auto& [index, item] : shown_) paths.insert({0, index});
  return paths;
}

size_t NSCollectionView::PooledItemCount() const {
  size_t n = 0;
  for (auto& [identifier, items] : pool_) n += items.size();
  return n;
}

void NSCollectionView::keyDown(NSEvent* event) {
  // Arrow keys move by one row pitch, the item height plus the line spacing.
  const CGFloat line = layout_ ? layout_->itemSize().height + layout_->minimumLineSpacing() : 20;
  // Keys the clip view does not scroll go to NSView's handling.
  if (NSClipView::ScrollDocumentForKey(*this, NSEventKeyCharacter(*event), true, line)) return;
  NSView::keyDown(event);
}

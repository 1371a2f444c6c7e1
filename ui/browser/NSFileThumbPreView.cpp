/*
 * Runs the thumbnail grid and its cells. Each cell shows its file's name as a tick box over a
 * panel holding the type icon, a thumbnail or preview text, covered by a button that previews on a
 * second click within 500 ms. The grid reads its items from rows_, which follows the shared list
 * manager, and ListChanged reloads, appends or re-reads ticks as the manager reports changes.
 * Cells handed out are kept in CellViewArr_ so tick changes and loaded thumbnails can reach them.
 * FoundFileThumbnails takes the files of cells that want a thumbnail and is driven by a repeating
 * timer and scroll notifications. ShowLoaded puts its results into the matching cells.
 */
#include "ui/browser/NSFileThumbPreView.h"

#include <algorithm>
#include <chrono>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/FileKindIcon.h"

using NSColorExternal::ColorHex;

namespace {
std::weak_ptr<NSFileThumbPreView>& Last() {
  static auto* last = new std::weak_ptr<NSFileThumbPreView>();
  return *last;
}
constexpr const char* kCellId = "NSFileThumbPreViewCell";
}  // namespace

// ---- cell

std::function<double()>& NSFileThumbPreViewCell::Now() {
  // The clock is returned by reference so it can be replaced. The default counts microseconds
  // since the epoch and divides by 1000, giving milliseconds with a fraction: 1500 µs gives 1.5.
  static auto* now = new std::function<double()>([] {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
  });
  return *now;
}

void NSFileThumbPreViewCell::loadView() {
  // The 120 x 120 size matches the grid layout's item size. Only the name box is built here; the
  // panel is added in viewDidLoad.
  auto v = std::make_shared<NSView>(NSMakeRect(0, 0, 120, 120));
  FileNameBt_ = std::make_shared<NSButton>(NSMakeRect(0, 7, 120, 15));
  FileNameBt_->setButtonType(NSButtonTypeSwitch);
  FileNameBt_->setFont(NSFont::systemFontOfSize(11));
  FileNameBt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  // The target is the cell itself. This needs the cell to be owned by a shared_ptr, which the
  // factory registered in the grid's Build provides.
  FileNameBt_->setTarget(shared_from_this());
  FileNameBt_->setAction(ZK_SEL(NSFileThumbPreViewCell, SelectBtEvent));
  v->addSubview(FileNameBt_);
  setView(v);
}

void NSFileThumbPreViewCell::viewDidLoad() {
  auto v = view();
  const NSSize s = v->frame().size;
  // The panel takes everything above a 30-point strip at the bottom, which holds the 15-point-high
  // name box at y 7.
  ThumbPreView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 30, s.width, s.height - 30));
  ThumbPreView_->setBackgroundColor(ColorHex("eff4f8"));
  ThumbPreView_->setCornerRadius(2);
  const NSRect panel = NSMakeRect(0, 0, s.width, s.height - 30);
  ThumbImageView_ = std::make_shared<NSImageView>(panel);
  ThumbTextView_ = NSTextFieldExpansion::CreateLabel(panel);
  ThumbTextView_->setFont(NSFont::systemFontOfSize(10));
  // The untitled button covers the whole panel, so any click on the thumbnail area reaches
  // PreViewBtEvent.
  PreViewBt_ = ButtonTextColor::CreateImage_Image(panel, nullptr);
  PreViewBt_->setTitle("");
  PreViewBt_->setTarget(shared_from_this());
  PreViewBt_->setAction(ZK_SEL(NSFileThumbPreViewCell, PreViewBtEvent));
  ThumbPreView_->addSubview(ThumbImageView_);
  ThumbPreView_->addSubview(ThumbTextView_);
  ThumbPreView_->addSubview(PreViewBt_);
  v->addSubview(ThumbPreView_);
  // Runs the layout once, so the subviews get frames sized to the view even before the cell
  // appears.
  viewWillAppear();
}

void NSFileThumbPreViewCell::viewWillAppear() {
  auto v = view();
  const NSSize s = v->frame().size;
  ThumbPreView_->setFrame(NSMakeRect(0, 30, s.width, s.height - 30));
  const NSSize p = ThumbPreView_->frame().size;
  // Centres a 100 x 70 image in the panel: a 120 x 90 panel puts it at (10, 10).
  ThumbImageView_->setFrame(NSMakeRect((p.width - 100) / 2, (p.height - 70) / 2, 100, 70));
  ThumbTextView_->setFrame(NSMakeRect(0, 0, p.width, p.height));
  PreViewBt_->setFrame(NSMakeRect(0, 0, p.width, p.height));
  FileNameBt_->setFrame(NSMakeRect(0, 7, s.width, 15));
}

void NSFileThumbPreViewCell::setFileData(const std::shared_ptr<NSFileData>& file) {
  // A null file leaves the cell showing whatever it showed before.
  if (!file) return;
  // Asks for the view first, so the controls built when it loads exist before they are set.
  view();
  FileData_ = file;
  SetSelectState(NSPreViewFileListManager::shareInstance()->CheckPreViewFileSelectState(file));
  FileNameBt_->setTitle(file->FileName());
  ShowFileIcon();
  // Text already kept in the file replaces the icon at once; otherwise the icon stays until a
  // thumbnail arrives.
  if (!file->PreviewText().empty()) ShowText(file->PreviewText());
}

void NSFileThumbPreViewCell::ShowFileIcon() {
  ThumbImageView_->setImageScaling(NSImageScaleProportionallyUpOrDown);
  ThumbImageView_->setHidden(false);
  ThumbTextView_->setHidden(true);
  // The desktop's icon for the kind of the name's extension.
  const std::string name = FileData_ ? FileData_->FileName() : std::string();
  // An empty name asks for the icon of an empty extension.
  ThumbImageView_->setImage(FileKindIcon::IconForFileType(name.empty() ? "" : NSString_MyExtensions::SuffixN(name), 64));
}

namespace {
std::shared_ptr<NSTextField> CentredNote(const char* key) {
  auto label = NSTextFieldExpansion::CreateLabel(NSMakeRect(0, 0, 100, 14));
  label->setFont(NSFont::systemFontOfSize(10));
  label->setAlignment(NSTextAlignmentCenter);
  label->setStringValue(LocalizedText(key));
  return label;
}
}  // namespace

std::shared_ptr<NSTextField> NSFileThumbPreViewCell::LoadingTitle() {
  // Built once on first use and reused after that.
  if (!LoadingTitle_) LoadingTitle_ = CentredNote("正在生成缩略图");
  return LoadingTitle_;
}

std::shared_ptr<NSTextField> NSFileThumbPreViewCell::PreViewTitle() {
  if (!PreViewTitle_) PreViewTitle_ = CentredNote("此格式不支持缩图预览");
  return PreViewTitle_;
}

// A cell with no file never asks for a thumbnail.
bool NSFileThumbPreViewCell::ShowThumb() const { return FileData_ && FoundFileThumbnails::Wanted(*FileData_); }

void NSFileThumbPreViewCell::ShowImage(std::shared_ptr<NSImage> image) {
  ThumbImageView_->setImageScaling(NSImageScaleProportionallyUpOrDown);
  ThumbImageView_->setImage(std::move(image));
  ThumbImageView_->setHidden(false);
  ThumbTextView_->setHidden(true);
}

void NSFileThumbPreViewCell::ShowText(const std::string& text) {
  ThumbTextView_->setStringValue(text);
  ThumbTextView_->setHidden(false);
  ThumbImageView_->setHidden(true);
}

void NSFileThumbPreViewCell::SetSelectState(bool on) {
  FileNameBt_->setState(on ? NSControlStateValueOn : NSControlStateValueOff);
}

void NSFileThumbPreViewCell::SelectBtEvent(NSObject*) {
  // Any state other than off counts as ticked.
  if (handlerSelect) handlerSelect(FileData_, FileNameBt_->state() != NSControlStateValueOff);
}

void NSFileThumbPreViewCell::PreViewBtEvent(NSObject*) {
  // The first click only records its time. A later click within 500 ms of that time previews. A
  // click after a longer gap records a new time: clicks at 1000 and 1300 ms preview, clicks at
  // 1000 and 1600 do not. A preview does not move the stored time, so a third click at 1400 also
  // previews.
  const double now = Now()();
  if (now - SelectBtEventTime > 500) {
    SelectBtEventTime = now;
    return;
  }
  if (handlerPreView) handlerPreView(FileData_);
}

// ---- grid

std::shared_ptr<NSFileThumbPreView> NSFileThumbPreView::initWithFrame(NSRect frame) {
  auto grid = std::make_shared<NSFileThumbPreView>(frame);
  grid->Build();
  // Remembered weakly for shareInstance, as the tree views do.
  Last() = grid;
  return grid;
}

std::shared_ptr<NSFileThumbPreView> NSFileThumbPreView::shareInstance() { return Last().lock(); }

NSFileThumbPreView::NSFileThumbPreView(NSRect frame) : NSView(frame) {}

NSFileThumbPreView::~NSFileThumbPreView() {
  // The timer repeats, so it is stopped when the grid goes away; its block holds only a weak
  // pointer.
  if (LoadThumbImageTime_) LoadThumbImageTime_->invalidate();
}

void NSFileThumbPreView::Build() {
  std::weak_ptr<NSFileThumbPreView> weak = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  auto lists = NSPreViewFileListManager::shareInstance();
  // rows_ and the follower watch the same shared manager. Each callback set up here holds only a
  // weak pointer, so none of them keeps the grid alive.
  rows_.Follow(lists);
  following_ = FileListFollower::Follow(
      lists, [weak](const FileListFollower::Change& change, FileListFollower::Prepared* prepared) {
        if (auto self = weak.lock()) self->ListChanged(change, prepared);
      });
  Thumbnails_ = std::make_shared<FoundFileThumbnails>(FoundFileThumbnails::ServiceFetch());
  // Tells the queue whether a file is still in any cell handed out. Files are matched by address,
  // so an equal copy held elsewhere does not count.
  Thumbnails_->isShown = [weak](const NSFileData& file) {
    auto self = weak.lock();
    if (!self) return false;
    for (const auto& cell : self->CellViewArr_)
      if (cell->FileData().get() == &file) return true;
    return false;
  };
  Thumbnails_->handlerLoaded = [weak](const std::shared_ptr<NSFileData>& file, std::shared_ptr<NSImage> image) {
    if (auto self = weak.lock()) self->ShowLoaded(file, image);
  };
  // Fires every 0.5 s, repeating, and feeds the queue.
  LoadThumbImageTime_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.5, true, [weak](NSTimer&) {
    if (auto self = weak.lock()) self->LoadThumbImageTimeEvent();
  });
  const NSSize s = frame().size;
  AllSelectBt_ = std::make_shared<NSButton>(NSMakeRect(3, 0, 250, 25));
  AllSelectBt_->setButtonType(NSButtonTypeSwitch);
  // The mixed state lets the box show that only some shown files are ticked.
  AllSelectBt_->setAllowsMixedState(true);
  AllSelectBt_->setTarget(shared_from_this());
  AllSelectBt_->setAction(ZK_SEL(NSFileThumbPreView, AllSelectEvent));
  AllSelectBt_->setTitle(LocalizedText("全选"));
  AllSelectBt_->setToolTip(LocalizedText("全选"));
  AllSelectBt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  addSubview(AllSelectBt_);
  Layout_ = std::make_shared<NSCollectionViewFlowLayout>();
  Layout_->setItemSize(NSMakeSize(120, 120));
  Layout_->setMinimumLineSpacing(5);
  Layout_->setMinimumInteritemSpacing(5);
  Layout_->setSectionInset(NSEdgeInsets{5, 5, 5, 0});
  // The grid is flipped, so the scroll view at y 25 sits under the 25-point select-all row and
  // takes the rest of the height.
  FileThumbnailListView_ = std::make_shared<NSCollectionView>(NSMakeRect(0, 0, s.width, s.height - 25));
  auto self = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  FileThumbnailListView_->setDelegate(std::static_pointer_cast<NSCollectionViewDelegate>(self));
  FileThumbnailListView_->setDataSource(std::static_pointer_cast<NSCollectionViewDataSource>(self));
  FileThumbnailListView_->setCollectionViewLayout(Layout_);
  FileThumbnailListView_->registerClass_forItemWithIdentifier(
      [] { return std::make_shared<NSFileThumbPreViewCell>(); }, kCellId);
  FileThumbScrollView_ = std::make_shared<NSScrollView>(NSMakeRect(0, 25, s.width, s.height - 25));
  FileThumbScrollView_->setBorderType(NSNoBorder);
  FileThumbScrollView_->setDrawsBackground(false);
  FileThumbScrollView_->setDocumentView(FileThumbnailListView_);
  FileThumbScrollView_->setHasVerticalScroller(true);
  FileThumbScrollView_->setAutohidesScrollers(true);
  addSubview(FileThumbScrollView_);
  // Only bounds changes of this scroll view's clip view are observed, which is how scrolling is
  // detected.
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      this,
      [weak](const NSNotification&) {
        if (auto self = weak.lock()) self->RollCollectionViewDidChangeNotification();
      },
      std::string(NSViewBoundsDidChangeNotification), FileThumbScrollView_->contentView().get());
}

void NSFileThumbPreView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  // Keeps the scroll view filling the area under the box after a resize. The height is clamped at
  // 0: a grid 20 points high gives 0, not -5. The frame is set only when it differs.
  const NSRect want = NSMakeRect(0, 25, s.width, std::max(0.0, s.height - 25));
  if (FileThumbScrollView_->frame() != want) FileThumbScrollView_->setFrame(want);
}

NSInteger NSFileThumbPreView::collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) {
  return NSInteger(rows_.Count());
}

std::shared_ptr<NSCollectionViewItem> NSFileThumbPreView::collectionView_itemForRepresentedObjectAtIndexPath(
    NSCollectionView* view, const NSIndexPath& path) {
  // A negative index, or one rows_ has no file for, gives no item.
  auto file = path.item >= 0 ? rows_.At(size_t(path.item)) : nullptr;
  if (!file) return nullptr;
  auto cell = std::dynamic_pointer_cast<NSFileThumbPreViewCell>(view->makeItemWithIdentifier_forIndexPath(kCellId, path));
  if (!cell) return nullptr;
  cell->setFileData(file);
  if (cell->ShowThumb()) Thumbnails_->Want(file);
  // Reused cells come back through here. Removing a cell before appending keeps one entry per
  // cell, with the newest last; the handlers are set again each time.
  CellViewArr_.erase(std::remove(CellViewArr_.begin(), CellViewArr_.end(), cell), CellViewArr_.end());
  CellViewArr_.push_back(cell);
  std::weak_ptr<NSFileThumbPreView> weak = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  cell->handlerPreView = [weak](const std::shared_ptr<NSFileData>& f) {
    auto self = weak.lock();
    if (self && self->handlerPreView) self->handlerPreView(f);
  };
  cell->handlerSelect = [weak](const std::shared_ptr<NSFileData>& f, bool ticked) {
    if (auto self = weak.lock()) self->CellTicked(f, ticked);
  };
  return cell;
}

void NSFileThumbPreView::ListChanged(const FileListFollower::Change& change, FileListFollower::Prepared* prepared) {
  using Change = FileListFollower::Change;
  switch (change.kind) {
    case Change::kShownReplaced:
      // When the follower made a copy off the main thread, it is handed over before the reload so
      // the reload can take it.
      if (prepared) PrepareRows(std::move(prepared->rows), prepared->version);
      RefreshData();
      CheckAllSelectState();
      break;
    case Change::kShownAppended:
      AppendItems(change.files);
      CheckAllSelectState();
      break;
    case Change::kTicks:
      // When every file changed, or more files changed than there are cells, each cell is re-read
      // once instead of matching each file against every cell. For example, 500 changed files and
      // 40 cells re-reads the 40 cells.
      if (change.everyFile || change.files.size() > CellViewArr_.size()) {
        CheckCellsSelectState();
      } else {
        for (const auto& f : change.files) CheckCellSelectState(f);
        CheckAllSelectState();
      }
      break;
    case Change::kSortFilter:
      break;
  }
}

void NSFileThumbPreView::CellTicked(const std::shared_ptr<NSFileData>& file, bool ticked) {
  if (!file) return;
  // Only records the tick through rows_. The boxes are re-read when the manager reports the tick
  // back through ListChanged.
  rows_.Tick(file, ticked);
}

void NSFileThumbPreView::AllSelectEvent(NSObject*) {
  // The box is then forced to plain on or off, so it never stays mixed after a click.
  const bool tick = AllSelectBt_->state() != NSControlStateValueOff;
  if (tick) rows_.Lists()->AllSelectPreViewFile();
  else rows_.Lists()->AllNoSelectPreViewFile();
  AllSelectBt_->setState(tick ? NSControlStateValueOn : NSControlStateValueOff);
}

void NSFileThumbPreView::RefreshData() {
  // rows_ is invalidated before the reload, so the item count and the items come from the
  // refreshed list.
  rows_.Invalidate();
  FileThumbnailListView_->reloadData();
}

void NSFileThumbPreView::AppendItems(const FoundFileRows::FileList& files) {
  if (files.empty()) return;
  // The count of files actually added may be fewer than given. The new items are the last `added`
  // indexes: 3 added to reach 13 rows gives paths 10, 11 and 12.
  const NSInteger added = NSInteger(rows_.Append(files));
  const NSInteger count = NSInteger(rows_.size());
  if (added == 0) return;
  std::set<NSIndexPath> paths;
  for (NSInteger i = count - added; i < count; ++i) paths.insert(NSIndexPath::indexPathForItem_inSection(i, 0));
  auto self = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  // Inserting in a batch adds only the new items, instead of reloading the ones already shown.
  FileThumbnailListView_->performBatchUpdates_completionHandler(
      [self, paths] { self->FileThumbnailListView_->insertItemsAtIndexPaths(paths); }, nullptr);
}

void NSFileThumbPreView::ClearData() {
  RefreshData();
  // The cell list is emptied after the reload, so tick changes and loaded thumbnails no longer
  // reach the old cells.
  CellViewArr_.clear();
}

void NSFileThumbPreView::CheckAllSelectState() {
  const int32_t s = rows_.Lists()->isAllSelectPreViewFile();
  // 1 shows on, -1 shows mixed, and any other value shows off; for example, 0 shows off.
  AllSelectBt_->setState(s == 1 ? NSControlStateValueOn : s == -1 ? NSControlStateValueMixed : NSControlStateValueOff);
}

void NSFileThumbPreView::CheckCellSelectState(const std::shared_ptr<NSFileData>& file) {
  const auto& lists = rows_.Lists();
  for (auto& cell : CellViewArr_)
    if (cell->FileData() == file) cell->SetSelectState(lists->CheckPreViewFileSelectState(file));
  CheckAllSelectState();
}

void NSFileThumbPreView::CheckCellsSelectState() {
  const auto& lists = rows_.Lists();
  for (auto& cell : CellViewArr_)
    if (auto file = cell->FileData()) cell->SetSelectState(lists->CheckPreViewFileSelectState(file));
  CheckAllSelectState();
}

void NSFileThumbPreView::UpdateLanguage() { AllSelectBt_->setTitle(LocalizedText("全选")); }

void NSFileThumbPreView::RollCollectionViewDidChangeNotification() { Thumbnails_->Scrolled(); }

void NSFileThumbPreView::LoadThumbImageTimeEvent() {
  // The disk is set on every tick, so a model assigned after Build is picked up.
  Thumbnails_->setDisk(ScanDiskModel);
  Thumbnails_->Tick();
}

void NSFileThumbPreView::ShowLoaded(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSImage>& image) {
  // The cells that show this very file; a cell reused for another file
  // (even one of the same name) keeps what it shows.
  for (const auto& cell : CellViewArr_) {
    if (cell->FileData() != file) continue;
    // With no image, the text kept in the file is shown instead; with neither, the cell keeps its
    // icon.
    if (image) cell->ShowImage(image);
    else if (!file->PreviewText().empty()) cell->ShowText(file->PreviewText());
  }
}

#include "ui/browser/NSFileThumbPreView.h"

#include <algorithm>
#include <chrono>

#include "app/Configuration.h"
#include "disk/NSDiskModel.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "preview/NSFilePreviewFormat.h"
#include "preview/NSFileThumbnailsManager.h"
#include "scan/NSFileData.h"
#include "scan/NSFileTypeNode.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/FileKindIcon.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSFilePathTreeView.h"
#include "ui/browser/NSFileTimeTreeView.h"
#include "ui/browser/NSFileTypeTreeView.h"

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
  static auto* now = new std::function<double()>([] {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
  });
  return *now;
}

void NSFileThumbPreViewCell::loadView() {
  auto v = std::make_shared<NSView>(NSMakeRect(0, 0, 120, 120));
  FileNameBt_ = std::make_shared<NSButton>(NSMakeRect(0, 7, 120, 15));
  FileNameBt_->setButtonType(NSButtonTypeSwitch);
  FileNameBt_->setFont(NSFont::systemFontOfSize(11));
  FileNameBt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  FileNameBt_->setTarget(shared_from_this());
  FileNameBt_->setAction(ZK_SEL(NSFileThumbPreViewCell, SelectBtEvent));
  v->addSubview(FileNameBt_);
  setView(v);
}

void NSFileThumbPreViewCell::viewDidLoad() {
  FileThumbnailsManager_ = NSFileThumbnailsManager::init();
  isLoadThumb = false;
  auto v = view();
  const NSSize s = v->frame().size;
  ThumbPreView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 30, s.width, s.height - 30));
  ThumbPreView_->setBackgroundColor(ColorHex("eff4f8"));
  ThumbPreView_->setCornerRadius(2);
  const NSRect panel = NSMakeRect(0, 0, s.width, s.height - 30);
  ThumbImageView_ = std::make_shared<NSImageView>(panel);
  ThumbTextView_ = NSTextFieldExpansion::CreateLabel(panel);
  ThumbTextView_->setFont(NSFont::systemFontOfSize(10));
  PreViewBt_ = ButtonTextColor::CreateImage_Image(panel, nullptr);
  PreViewBt_->setTitle("");
  PreViewBt_->setTarget(shared_from_this());
  PreViewBt_->setAction(ZK_SEL(NSFileThumbPreViewCell, PreViewBtEvent));
  ThumbPreView_->addSubview(ThumbImageView_);
  ThumbPreView_->addSubview(ThumbTextView_);
  ThumbPreView_->addSubview(PreViewBt_);
  v->addSubview(ThumbPreView_);
  viewWillAppear();
}

void NSFileThumbPreViewCell::viewWillAppear() {
  auto v = view();
  const NSSize s = v->frame().size;
  ThumbPreView_->setFrame(NSMakeRect(0, 30, s.width, s.height - 30));
  const NSSize p = ThumbPreView_->frame().size;
  ThumbImageView_->setFrame(NSMakeRect((p.width - 100) / 2, (p.height - 70) / 2, 100, 70));
  ThumbTextView_->setFrame(NSMakeRect(0, 0, p.width, p.height));
  PreViewBt_->setFrame(NSMakeRect(0, 0, p.width, p.height));
  FileNameBt_->setFrame(NSMakeRect(0, 7, s.width, 15));
}

void NSFileThumbPreViewCell::setFileData(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  view();
  FileData_ = file;
  SetSelectState(NSPreViewFileListManager::shareInstance()->CheckPreViewFileSelectState(file));
  FileNameBt_->setTitle(file->FileName());
  ShowFileIcon();
  if (!file->PreviewText().empty()) ShowText(file->PreviewText());
}

void NSFileThumbPreViewCell::ShowFileIcon() {
  ThumbImageView_->setImageScaling(NSImageScaleProportionallyUpOrDown);
  ThumbImageView_->setHidden(false);
  ThumbTextView_->setHidden(true);
  // The desktop's icon for the kind of the name's extension.
  const std::string name = FileData_ ? FileData_->FileName() : std::string();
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
  if (!LoadingTitle_) LoadingTitle_ = CentredNote("正在生成缩略图");
  return LoadingTitle_;
}

std::shared_ptr<NSTextField> NSFileThumbPreViewCell::PreViewTitle() {
  if (!PreViewTitle_) PreViewTitle_ = CentredNote("此格式不支持缩图预览");
  return PreViewTitle_;
}

bool NSFileThumbPreViewCell::ShowThumb() const {
  if (!FileData_ || FileData_->isDamaged() || !FileData_->PreviewText().empty()) return false;
  return NSFilePreviewFormat::shareInstance()->isThumbnailPreview(NSString_MyExtensions::Suffix(FileData_->FileName()));
}

void NSFileThumbPreViewCell::LoadingThumbnails() {
  auto file = FileData_;
  if (!file || file->isDamaged()) return;
  std::optional<std::string> bsd, root, kind, type;
  if (ScanDiskModel) {
    bsd = ScanDiskModel->DAMediaBSDName();
    root = ScanDiskModel->GetRootDir();
    kind = ScanDiskModel->DAVolumeKind();
    type = ScanDiskModel->DAVolumeType();
  }
  if (!file->PreviewText().empty()) {
    ShowText(file->PreviewText());
    return;
  }
  isLoadThumb = true;
  auto client = FileThumbnailsManager_;
  std::weak_ptr<NSFileThumbPreViewCell> weak = std::static_pointer_cast<NSFileThumbPreViewCell>(shared_from_this());
  dispatch_async(DispatchQueue::Global(), [client, file, bsd, root, kind, type, weak] {
    client->ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        file, bsd, root, kind, type, file->ScanMode(),
        [file, weak](std::shared_ptr<NSImage> image, std::optional<std::string> text) {
          dispatch_async(dispatch_get_main_queue(), [file, weak, image, text] {
            auto self = weak.lock();
            if (!self) return;
            // A reused cell may show another file by now.
            if (self->FileData_ && self->FileData_->FileName() == file->FileName()) {
              if (image) {
                self->ShowImage(image);
              } else if (text && !text->empty()) {
                self->FileData_->setPreviewText(*text);
                self->ShowText(*text);
              } else {
                file->setIsDamaged(true);
              }
            }
            self->isLoadThumb = false;
          });
        });
  });
}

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
  if (handlerSelect) handlerSelect(FileData_, FileNameBt_->state() != NSControlStateValueOff);
}

void NSFileThumbPreViewCell::PreViewBtEvent(NSObject*) {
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
  Last() = grid;
  return grid;
}

std::shared_ptr<NSFileThumbPreView> NSFileThumbPreView::shareInstance() { return Last().lock(); }

NSFileThumbPreView::NSFileThumbPreView(NSRect frame) : NSView(frame) {}

NSFileThumbPreView::~NSFileThumbPreView() {
  if (LoadThumbImageTime_) LoadThumbImageTime_->invalidate();
}

void NSFileThumbPreView::Build() {
  std::weak_ptr<NSFileThumbPreView> weak = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  LoadThumbImageTime_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.5, true, [weak](NSTimer&) {
    if (auto self = weak.lock()) self->LoadThumbImageTimeEvent();
  });
  const NSSize s = frame().size;
  AllSelectBt_ = std::make_shared<NSButton>(NSMakeRect(3, 0, 250, 25));
  AllSelectBt_->setButtonType(NSButtonTypeSwitch);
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
  const NSRect want = NSMakeRect(0, 25, s.width, std::max(0.0, s.height - 25));
  if (FileThumbScrollView_->frame() != want) FileThumbScrollView_->setFrame(want);
}

NSInteger NSFileThumbPreView::collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) {
  return NSInteger(rows_.Count());
}

std::shared_ptr<NSCollectionViewItem> NSFileThumbPreView::collectionView_itemForRepresentedObjectAtIndexPath(
    NSCollectionView* view, const NSIndexPath& path) {
  auto file = path.item >= 0 ? rows_.At(size_t(path.item)) : nullptr;
  if (!file) return nullptr;
  auto cell = std::dynamic_pointer_cast<NSFileThumbPreViewCell>(view->makeItemWithIdentifier_forIndexPath(kCellId, path));
  if (!cell) return nullptr;
  cell->ScanDiskModel = ScanDiskModel;
  cell->setFileData(file);
  if (cell->ShowThumb()) FileThumbPreViewCellArr_.push_back(cell);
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

void NSFileThumbPreView::CellTicked(const std::shared_ptr<NSFileData>& file, bool ticked) {
  if (!file) return;
  FoundFileRows::Tick(file, ticked);
  if (auto list = NSFileListPreView::shareInstance()) list->CheckCellSelectState(file);
  CheckAllSelectState();
}

void NSFileThumbPreView::AllSelectEvent(NSObject*) {
  auto lists = NSPreViewFileListManager::shareInstance();
  if (AllSelectBt_->state() != NSControlStateValueOff) {
    lists->AllSelectPreViewFile();
    AllSelectBt_->setState(NSControlStateValueOn);
  } else {
    lists->AllNoSelectPreViewFile();
    AllSelectBt_->setState(NSControlStateValueOff);
  }
  if (auto t = NSFileTypeTreeView::shareInstance()) t->RefreshData();
  if (auto t = NSFilePathTreeView::shareInstance()) t->RefreshData();
  if (auto t = NSFileTimeTreeView::shareInstance()) t->RefreshData();
  RefreshData();
}

void NSFileThumbPreView::RefreshData() {
  rows_.Invalidate();
  FileThumbnailListView_->reloadData();
  std::weak_ptr<NSFileThumbPreView> weak = std::static_pointer_cast<NSFileThumbPreView>(shared_from_this());
  NSPreViewFileListManager::shareInstance()->setHandlerThumbListNewFile(
      [weak](const NSPreViewFileListManager::FileList& files) {
        auto self = weak.lock();
        if (!self || files.empty()) return;
        const NSInteger added = NSInteger(self->rows_.Append(files));
        const NSInteger count = NSInteger(self->rows_.size());
        if (added == 0) return;
        std::set<NSIndexPath> paths;
        for (NSInteger i = count - added; i < count; ++i)
          paths.insert(NSIndexPath::indexPathForItem_inSection(i, 0));
        self->FileThumbnailListView_->performBatchUpdates_completionHandler(
            [self, paths] { self->FileThumbnailListView_->insertItemsAtIndexPaths(paths); }, nullptr);
      });
}

void NSFileThumbPreView::ClearData() {
  RefreshData();
  CellViewArr_.clear();
}

void NSFileThumbPreView::CheckAllSelectState() {
  const int32_t s = NSPreViewFileListManager::shareInstance()->isAllSelectPreViewFile();
  AllSelectBt_->setState(s == 1 ? NSControlStateValueOn : s == -1 ? NSControlStateValueMixed : NSControlStateValueOff);
}

void NSFileThumbPreView::CheckCellSelectState(const std::shared_ptr<NSFileData>& file) {
  auto lists = NSPreViewFileListManager::shareInstance();
  for (auto& cell : CellViewArr_)
    if (cell->FileData() == file) cell->SetSelectState(lists->CheckPreViewFileSelectState(file));
  CheckAllSelectState();
}

void NSFileThumbPreView::UpdateLanguage() { AllSelectBt_->setTitle(LocalizedText("全选")); }

void NSFileThumbPreView::RollCollectionViewDidChangeNotification() { StopScrollTime_ = 2; }

void NSFileThumbPreView::LoadThumbImageTimeEvent() {
  if (StopScrollTime_ >= 1) {
    --StopScrollTime_;
    return;
  }
  if (!Configuration::shareInstance()->isShowThumbnail()) return;
  if (FileThumbPreViewCellArr_.empty()) return;
  std::vector<std::shared_ptr<NSFileThumbPreViewCell>> started;
  const size_t look = std::min<size_t>(5, FileThumbPreViewCellArr_.size());
  for (size_t i = 0; i < look; ++i) {
    auto cell = FileThumbPreViewCellArr_[i];
    if (cell->isLoadThumb) continue;
    cell->LoadingThumbnails();
    started.push_back(cell);
  }
  auto& q = FileThumbPreViewCellArr_;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const auto& c) { return std::find(started.begin(), started.end(), c) != started.end(); }),
          q.end());
}

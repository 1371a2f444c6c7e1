// The scan page's result panes: the three trees on the left of a split
// view, the prompt bar with the disk line and the found-file list on the
// right; selecting a node and sorting from the list's headers run the list
// manager's passes behind a busy message.
#include "platform/appkit/NSAlert.h"
#include "platform/dispatch/Dispatch.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/NSScanFileView.h"

using NSColorExternal::ColorHex;

namespace {
// The prompt bar's height comes from the class so that this build and the layout pass agree on
// where the lists begin.
constexpr double kPromptHeight = NSScanFileView::kPromptHeight;
// The tree pane's starting width, also the divider's fallback before the left pane exists.
constexpr double kLeftWidth = 200;
}  // namespace

// ContentArea_ must already have its size, and the view must be owned by a shared_ptr because
// shared_from_this is called. The three trees share one frame in the left pane, and the list and
// grid share one frame in the right pane; setListMode and setPreViewMode at the end choose which
// of each is shown.
void NSScanFileView::BuildPanes() {
  const NSSize s = ContentArea_->frame().size;
  FilePreView_ = std::make_shared<NSSplitView>(NSMakeRect(0, 0, s.width, s.height));
  FilePreView_->setVertical(true);
  FilePreView_->setDividerStyle(NSSplitViewDividerStyleThin);
  // With the view as the delegate, splitView_resizeSubviewsWithOldSize runs on every resize and
  // keeps the left pane's width.
  FilePreView_->setDelegate(std::static_pointer_cast<NSSplitViewDelegate>(
      std::static_pointer_cast<NSScanFileView>(shared_from_this())));
  LeftView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, kLeftWidth, s.height));
  // The trees and lists are held by this view, so their handlers capture it weakly; a strong
  // capture would let those handlers keep the view alive.
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  PathListTreeView_ = NSFilePathTreeView::initWithFrame(NSMakeRect(0, 0, kLeftWidth, s.height));
  TimeListTreeView_ = NSFileTimeTreeView::initWithFrame(NSMakeRect(0, 0, kLeftWidth, s.height));
  TypeListTreeView_ = NSFileTypeTreeView::initWithFrame(NSMakeRect(0, 0, kLeftWidth, s.height));
  // The node is captured as a shared_ptr copy, so it stays alive until the pass runs even if the
  // tree drops it.
  PathListTreeView_->handlerPreviewFileList = [weak](const std::shared_ptr<NSFilePathNode>& node) {
    if (auto self = weak.lock())
      self->ListPass("Loading", [node] { NSPreViewFileListManager::shareInstance()->SetSelectPathNode(node); });
  };
  TimeListTreeView_->handlerPreviewFileList = [weak](const std::shared_ptr<NSFileTimeNode>& node) {
    if (auto self = weak.lock())
      self->ListPass("Loading", [node] { NSPreViewFileListManager::shareInstance()->SetSelectTimeNode(node); });
  };
  TypeListTreeView_->handlerPreviewFileList = [weak](const std::shared_ptr<NSFileTypeNode>& node) {
    if (auto self = weak.lock())
      self->ListPass("Loading", [node] { NSPreViewFileListManager::shareInstance()->SetSelectTypeNode(node); });
  };
  LeftView_->addSubview(PathListTreeView_);
  LeftView_->addSubview(TimeListTreeView_);
  LeftView_->addSubview(TypeListTreeView_);

  RightView_ = std::make_shared<NSViewColor>(NSMakeRect(kLeftWidth, 0, s.width - kLeftWidth, s.height));
  // Flipped, the right pane measures y from its top: the prompt bar at y 0 sits on top, and the
  // lists start kPromptHeight below it.
  RightView_->setFlipped(true);
  const double rw = s.width - kLeftWidth;
  // The grid and the list fill the same area under the prompt bar; only the one setPreViewMode
  // shows is laid out later.
  FileThumbPreView_ = NSFileThumbPreView::initWithFrame(NSMakeRect(0, kPromptHeight, rw, s.height - kPromptHeight));
  FileThumbPreView_->handlerPreView = [weak](const std::shared_ptr<NSFileData>& file) {
    if (auto self = weak.lock()) self->PreviewEvent(file);
  };
  RightView_->addSubview(FileThumbPreView_);
  FileListPreView_ = NSFileListPreView::initWithFrame(NSMakeRect(0, kPromptHeight, rw, s.height - kPromptHeight));
  FileListPreView_->handlerSort = [weak](const std::string& column) {
    auto self = weak.lock();
    if (!self) return;
    // The current order is read and the next one set inside the pass, so a repeated click on the
    // same column flips the order it finds then.
    self->ListPass("文件数量较多，正在处理中...", [column] {
      auto lists = NSPreViewFileListManager::shareInstance();
      lists->setESort(NSScanFileView::NextSort(column, lists->eSort()));
    });
  };
  FileListPreView_->handlerPreView = [weak](const std::shared_ptr<NSFileData>& file) {
    if (auto self = weak.lock()) self->PreviewEvent(file);
  };
  RightView_->addSubview(FileListPreView_);
  PromptView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, rw, kPromptHeight));
  PromptView_->setBackgroundColor(NSColor::whiteColor());
  PromptLineView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, rw, 0.5));
  PromptLineView_->setBackgroundColor(ColorHex("d0dee9"));
  PromptView_->addSubview(PromptLineView_);
  // The disk line and the hint each start with half the bar's width; the layout pass below then
  // fits both to the current texts.
  PromptDiskInfo_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, (kPromptHeight - 19) * 0.5 - 2.5, rw * 0.5, 19));
  PromptDiskInfo_->setFont(NSFont::systemFontOfSize(12));
  PromptDiskInfo_->setLineBreakMode(NSLineBreakByTruncatingTail);
  PromptView_->addSubview(PromptDiskInfo_);
  PromptOtheTitle_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(rw * 0.5, (kPromptHeight - 19) * 0.5 - 2.5, rw * 0.5, 19));
  PromptOtheTitle_->setFont(NSFont::systemFontOfSize(12));
  PromptOtheTitle_->setAlignment(NSTextAlignmentRight);
  PromptOtheTitle_->setLineBreakMode(NSLineBreakByTruncatingTail);
  PromptOtheTitle_->setTextColor(ColorHex("1f92ff"));
  PromptOtheTitle_->setStringValue(LocalizedText("PreviewPrompt"));
  PromptView_->addSubview(PromptOtheTitle_);
  // The switch button starts with zero width and hidden; the layout pass sizes it from its title
  // and places it at the right end.
  SwitchDepthBt_ = std::make_shared<NSButtonColor>(NSMakeRect(0, (kPromptHeight - 20) * 0.5 - 2, 0, 20));
  SwitchDepthBt_->setBackgroundColor(ColorHex("15adfb"));
  SwitchDepthBt_->setFont(NSFont::systemFontOfSize(13));
  SwitchDepthBt_->setTitle(LocalizedText("SwitchDeepScanBt"));
  SwitchDepthBt_->setTextColor(NSColor::whiteColor());
  SwitchDepthBt_->setTarget(shared_from_this());
  SwitchDepthBt_->setAction(ZK_SEL(NSScanFileView, SwitchDepthBtEvent));
  SwitchDepthBt_->setHidden(true);
  PromptView_->addSubview(SwitchDepthBt_);
  // This runs after the button's title and the hint text are set, because the pass measures both;
  // it needs only PromptView_'s width.
  LayOutPrompt();
  RightView_->addSubview(PromptView_);

  FilePreView_->addArrangedSubview(LeftView_);
  FilePreView_->addArrangedSubview(RightView_);
  ContentArea_->addSubview(FilePreView_);
  // The divider is placed only after both panes are arranged, giving the left pane its 200 points.
  FilePreView_->setPosition_ofDividerAtIndex(kLeftWidth, 0);
  setListMode(ListMode_);
  setPreViewMode(PreViewMode_);
}

void NSScanFileView::SwitchDepthBtEvent(NSObject*) {
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText(LocalizedText("提示"));
  alert->setInformativeText(LocalizedText("您是否要切换到深度扫描，深度扫描能找到更多文件，但需要更多时间扫描。"));
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setAlertStyle(NSAlertStyleInformational);
  // Only the first button (确定) goes on; any other answer leaves the finished scan and its results
  // as they are.
  if (alert->runModal() != NSAlertFirstButtonReturn) return;
  // The finished scan's driver goes first: its late reports carry an old
  // generation and reach nothing of the deep scan.
  setScanDataManager(nullptr);
  // Each list, tree and preview is emptied before the deep scan starts, so its results do not mix
  // with the finished scan's.
  NSPreViewFileListManager::shareInstance()->ClearData();
  TypeListTreeView_->ClearData();
  PathListTreeView_->ClearData();
  TimeListTreeView_->ClearData();
  FileThumbPreView_->ClearData();
  FileListPreView_->ClearData();
  // The name is reset together with the image so the filter button's recorded state matches what
  // it shows.
  FilterImageName_ = "FilterBt";
  FilterBt_->setImage(NSImage::imageNamed("FilterBt"));
  // The deep scan runs on the same disk and file type as the finished scan.
  DeepScanDisk_ScanFileType_StartPoint_EndPoint(ScanDiskModel_, ScanFileType_, 0, 0);
}

// The left width is read before adjustSubviews redistributes space and restored afterwards, so a
// resize changes only the right pane.
void NSScanFileView::splitView_resizeSubviewsWithOldSize(NSSplitView* splitView, NSSize) {
  const double left = LeftView_ ? LeftView_->frame().size.width : kLeftWidth;
  splitView->adjustSubviews();
  splitView->setPosition_ofDividerAtIndex(left, 0);
}

// Each column has a pair of sort codes, and a click toggles between them: for FileSize, current 3
// gives 4, while current 4 or any other code gives 3. An unknown column has both codes set to 1
// and always yields 1.
int64_t NSScanFileView::NextSort(const std::string& column, int64_t current) {
  int64_t first = 1, second = 1;
  if (column == "FileName") first = 1, second = 2;
  else if (column == "FileSize") first = 3, second = 4;
  else if (column == "FilePath") first = 7, second = 8;
  else if (column == "FileModifyTime") first = 9, second = 10;
  return current == first ? second : first;
}

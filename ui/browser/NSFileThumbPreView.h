// The thumbnail mode of the scan page: a select-all box over a grid of
// 120 x 120 cells, one per shown file. Cells show the type icon at once and
// join a queue; a 0.5-second timer starts at most five thumbnail loads a
// tick (none while the user scrolls), each through the cell's own client of
// the scan service, so only cells that were on screen ever ask.
#pragma once

#include "ui/browser/FoundFileRows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/dispatch/NSTimer.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;
class NSFileThumbnailsManager;

class NSFileThumbPreViewCell : public NSCollectionViewItem {
 public:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear() override;
  void setFileData(const std::shared_ptr<NSFileData>& file);
  std::shared_ptr<NSFileData> FileData() const { return FileData_; }
  void ShowFileIcon();
  bool ShowThumb() const;
  void LoadingThumbnails();
  void ShowImage(std::shared_ptr<NSImage> image);
  void ShowText(const std::string& text);
  void SetSelectState(bool on);
  void SelectBtEvent(NSObject* sender);
  void PreViewBtEvent(NSObject* sender = nullptr);

  std::shared_ptr<NSDiskModel> ScanDiskModel;
  bool isLoadThumb = false;
  double SelectBtEventTime = 0;
  std::function<void(const std::shared_ptr<NSFileData>&, bool)> handlerSelect;
  std::function<void(const std::shared_ptr<NSFileData>&)> handlerPreView;
  std::shared_ptr<NSButton> FileNameBt() const { return FileNameBt_; }
  std::shared_ptr<NSImageView> ThumbImageView() const { return ThumbImageView_; }
  std::shared_ptr<NSTextField> ThumbTextView() const { return ThumbTextView_; }
  std::shared_ptr<NSButton> PreViewBt() const { return PreViewBt_; }
  // Labels for a thumbnail being made and for a kind with no thumbnail
  // (10-point, centred), built on first use; the cell does not show them.
  std::shared_ptr<NSTextField> LoadingTitle();
  std::shared_ptr<NSTextField> PreViewTitle();
  // The clock of the double click, in milliseconds since 1970 (tests).
  static std::function<double()>& Now();

 private:
  std::shared_ptr<NSFileData> FileData_;
  std::shared_ptr<NSButton> FileNameBt_;
  std::shared_ptr<NSTextField> LoadingTitle_, PreViewTitle_;
  std::shared_ptr<NSViewColor> ThumbPreView_;
  std::shared_ptr<NSImageView> ThumbImageView_;
  std::shared_ptr<NSTextField> ThumbTextView_;
  std::shared_ptr<NSButton> PreViewBt_;
  std::shared_ptr<NSFileThumbnailsManager> FileThumbnailsManager_;
};

class NSFileThumbPreView : public NSView, public NSCollectionViewDataSource, public NSCollectionViewDelegate {
 public:
  static std::shared_ptr<NSFileThumbPreView> initWithFrame(NSRect frame);
  static std::shared_ptr<NSFileThumbPreView> shareInstance();
  explicit NSFileThumbPreView(NSRect frame);
  ~NSFileThumbPreView() override;
  bool isFlipped() const override { return true; }

  void RefreshData();
  // Hands the rows a copy of the shown list made on another thread, for the
  // next RefreshData to take instead of copying it on the main thread.
  void PrepareRows(FoundFileRows::FileList rows, uint64_t version) { rows_.Prepare(std::move(rows), version); }
  void ClearData();
  void CheckAllSelectState();
  void CheckCellSelectState(const std::shared_ptr<NSFileData>& file);
  void UpdateLanguage();
  void AllSelectEvent(NSObject* sender);
  void RollCollectionViewDidChangeNotification();
  void LoadThumbImageTimeEvent();

  NSInteger collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) override;
  std::shared_ptr<NSCollectionViewItem> collectionView_itemForRepresentedObjectAtIndexPath(
      NSCollectionView*, const NSIndexPath& path) override;
  void drawRect(NSRect dirtyRect) override;

  std::shared_ptr<NSDiskModel> ScanDiskModel;
  std::function<void(const std::shared_ptr<NSFileData>&)> handlerPreView;
  std::shared_ptr<NSButton> AllSelectBt() const { return AllSelectBt_; }
  std::shared_ptr<NSCollectionView> FileThumbnailListView() const { return FileThumbnailListView_; }
  const std::vector<std::shared_ptr<NSFileThumbPreViewCell>>& LoadQueue() const { return FileThumbPreViewCellArr_; }
  const std::vector<std::shared_ptr<NSFileThumbPreViewCell>>& CellViewArr() const { return CellViewArr_; }
  int32_t StopScrollTime() const { return StopScrollTime_; }

 private:
  void Build();
  void CellTicked(const std::shared_ptr<NSFileData>& file, bool ticked);

  std::shared_ptr<NSButton> AllSelectBt_;
  std::shared_ptr<NSScrollView> FileThumbScrollView_;
  std::shared_ptr<NSCollectionView> FileThumbnailListView_;
  std::shared_ptr<NSCollectionViewFlowLayout> Layout_;
  std::vector<std::shared_ptr<NSFileThumbPreViewCell>> FileThumbPreViewCellArr_;
  std::vector<std::shared_ptr<NSFileThumbPreViewCell>> CellViewArr_;
  std::shared_ptr<NSTimer> LoadThumbImageTime_;
  int32_t StopScrollTime_ = 0;
  // The shown list as the grid reads it.
  FoundFileRows rows_;
};

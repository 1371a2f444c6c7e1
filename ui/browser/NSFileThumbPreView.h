// The thumbnail mode of the scan page: a select-all box over a grid of
// 120 x 120 cells, one per shown file. Cells show the type icon at once and
// their files join the thumbnail queue (FoundFileThumbnails), which a
// 0.5-second timer works through, so only files that were on screen are
// ever asked for.
//
// The grid follows the list manager: a new shown list reloads it, new files
// become cells, and a tick made anywhere re-reads the cells' boxes and the
// select-all box.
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
#include "ui/browser/FileListFollower.h"
#include "ui/browser/FoundFileThumbnails.h"

class NSDiskModel;
class NSFileData;

class NSFileThumbPreViewCell : public NSCollectionViewItem {
 public:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear() override;
  void setFileData(const std::shared_ptr<NSFileData>& file);
  std::shared_ptr<NSFileData> FileData() const { return FileData_; }
  void ShowFileIcon();
  // Whether the cell's file is one to ask a thumbnail for.
  bool ShowThumb() const;
  void ShowImage(std::shared_ptr<NSImage> image);
  void ShowText(const std::string& text);
  void SetSelectState(bool on);
  void SelectBtEvent(NSObject* sender);
  void PreViewBtEvent(NSObject* sender = nullptr);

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
  // Shows a thumbnail that came (or the text now kept in the file) in every
  // cell that shows that very file.
  void ShowLoaded(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSImage>& image);

  NSInteger collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) override;
  std::shared_ptr<NSCollectionViewItem> collectionView_itemForRepresentedObjectAtIndexPath(
      NSCollectionView*, const NSIndexPath& path) override;
  void drawRect(NSRect dirtyRect) override;

  std::shared_ptr<NSDiskModel> ScanDiskModel;
  std::function<void(const std::shared_ptr<NSFileData>&)> handlerPreView;
  std::shared_ptr<NSButton> AllSelectBt() const { return AllSelectBt_; }
  std::shared_ptr<NSCollectionView> FileThumbnailListView() const { return FileThumbnailListView_; }
  const std::shared_ptr<FoundFileThumbnails>& Thumbnails() const { return Thumbnails_; }
  const FoundFileThumbnails::FileList& LoadQueue() const { return Thumbnails_->Queue(); }
  const std::vector<std::shared_ptr<NSFileThumbPreViewCell>>& CellViewArr() const { return CellViewArr_; }
  int32_t StopScrollTime() const { return Thumbnails_->StopScrollTime(); }

 private:
  void Build();
  void ListChanged(const FileListFollower::Change& change, FileListFollower::Prepared* prepared);
  void AppendItems(const FoundFileRows::FileList& files);
  void CheckCellsSelectState();
  void CellTicked(const std::shared_ptr<NSFileData>& file, bool ticked);

  std::shared_ptr<NSButton> AllSelectBt_;
  std::shared_ptr<NSScrollView> FileThumbScrollView_;
  std::shared_ptr<NSCollectionView> FileThumbnailListView_;
  std::shared_ptr<NSCollectionViewFlowLayout> Layout_;
  std::vector<std::shared_ptr<NSFileThumbPreViewCell>> CellViewArr_;
  std::shared_ptr<NSTimer> LoadThumbImageTime_;
  std::shared_ptr<FoundFileThumbnails> Thumbnails_;
  // The shown list as the grid reads it.
  FoundFileRows rows_;
  std::shared_ptr<void> following_;
};

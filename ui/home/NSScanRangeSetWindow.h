// The deep-scan range dialog: the start and end of the range in megabytes
// (1 MB = 1,000,000 bytes), typed into two fields, handed back in bytes.
// A typed end is kept inside the disk, and a product too large for 64 bits
// saturates instead of wrapping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"
#include "toolkit/ui/ZZSlider.h"

class NSScanRangeSetWindow : public NSWindowController {
 public:
  static std::shared_ptr<NSScanRangeSetWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  NSScanRangeSetWindow();

  void windowDidLoad() override;
  void UpdateLanguage();
  void SetProgressMin(uint64_t bytes);
  void SetProgressMax(uint64_t bytes);
  void StartPointInputEvent(NSObject* sender);
  void EndPointInputEvent(NSObject* sender);
  void OKBtEvent(NSObject* sender);
  void CancelBtEvent(NSObject* sender);
  void CloseEvent(NSObject* sender);

  static std::string MB(uint64_t bytes);
  // Megabytes typed to bytes, saturating at the ends of the signed range.
  static int64_t BytesFromMegabytes(int64_t megabytes);

  std::function<void(int64_t, int64_t)> handler() const;
  void sethandler(std::function<void(int64_t, int64_t)> block);

  uint64_t lTotalMax() const { return lTotalMax_; }
  uint64_t lMinProgress() const { return lMinProgress_; }
  uint64_t lMaxProgress() const { return lMaxProgress_; }
  std::shared_ptr<NSTextField> StartPointText() const { return outletAs<NSTextField>("StartPointText"); }
  std::shared_ptr<NSTextField> EndPointText() const { return outletAs<NSTextField>("EndPointText"); }
  std::shared_ptr<NSTextField> StartPointInput() const { return outletAs<NSTextField>("StartPointInput"); }
  std::shared_ptr<NSTextField> EndPointInput() const { return outletAs<NSTextField>("EndPointInput"); }
  std::shared_ptr<ZZSlider> Preigress() const { return outletAs<ZZSlider>("Preigress"); }
  // The slider moved: the thumbs at lower and upper, 0 to 100.
  void SliderMoved(float lower, float upper);
  std::shared_ptr<NSButton> OKBt() const { return OKBt_; }
  std::shared_ptr<NSButton> CancelBt() const { return CancelBt_; }

 private:
  void Refuse(const std::string& key);
  void MoveSlider();
  mutable std::mutex lock_;
  std::function<void(int64_t, int64_t)> handler_;
  uint64_t lTotalMax_ = 0;
  uint64_t lMinProgress_ = 0;
  uint64_t lMaxProgress_ = 0;
  std::shared_ptr<NSButton> OKBt_;
  std::shared_ptr<NSButton> CancelBt_;
};

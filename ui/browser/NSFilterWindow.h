// The filter dialog: one size band and one modification-time band for the
// shown list and grid. Confirm and reset hand both kinds to the handler;
// the list manager gives them their meaning. Size kinds: 0 any, 2 "< 1MB"
// up to 8 "3GB ~ 5GB", 9 "> 5GB"; time kinds 0 any, 1 to 8.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

class NSFilterWindow : public NSWindowController {
 public:
  static std::shared_ptr<NSFilterWindow> shareInstance();
  // Tests only: the next shareInstance() makes a new dialog.
  static void resetSharedInstance();
  // The extra width the language's texts need (by NSLanguage index).
  static double ExtraWidth(int64_t language);
  // The size kind of each size choice, in grid order.
  static constexpr std::array<int64_t, 9> kSizeKinds = {0, 2, 3, 4, 5, 6, 7, 8, 9};

  NSFilterWindow();

  void windowDidLoad() override;
  void UpdateLanguage();
  void DefaultFilter_FilterTime(int64_t size, int64_t time);
  void SetNoSelectTime();
  void SetNoSelectSize();
  void LoadTimeSelectButton();
  void LoadSizeSelectButton();
  void OKFilterBtEvent(NSObject* sender = nullptr);
  void RetFilterBtEvent(NSObject* sender = nullptr);
  void CloseEvent(NSObject* sender = nullptr);
  // The choice actions: the sender is one of the grid's buttons.
  void TimeChoiceEvent(NSObject* sender);
  void SizeChoiceEvent(NSObject* sender);

  int64_t eFilterSize() const { return eFilterSize_; }
  void setEFilterSize(int64_t v) { eFilterSize_ = v; }
  int64_t eFilterTime() const { return eFilterTime_; }
  void setEFilterTime(int64_t v) { eFilterTime_ = v; }
  std::function<void(int64_t size, int64_t time)> handler;

  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  void setContentView(std::shared_ptr<NSViewColor> v) { ContentView_ = std::move(v); }
  const std::array<std::shared_ptr<NSButton>, 9>& TimeButtons() const { return time_; }
  const std::array<std::shared_ptr<NSButton>, 9>& SizeButtons() const { return size_; }
  std::shared_ptr<NSTextField> FilterTimeTitle() const { return FilterTimeTitle_; }
  std::shared_ptr<NSTextField> FilterSizeTitle() const { return FilterSizeTitle_; }
  std::shared_ptr<NSButton> OKFilterBt() const { return OKFilterBt_; }
  std::shared_ptr<NSButton> RetFilterBt() const { return RetFilterBt_; }
  // Whether the button shows the chosen background.
  static bool IsChosen(const NSButton& button);

 private:
  void LoadGrid(bool time);
  void PlaceGrid(const std::shared_ptr<NSTextField>& label, const std::array<std::shared_ptr<NSButton>, 9>& grid);
  static void Choose(NSButton& button, bool chosen);

  int64_t eFilterSize_ = 0;
  int64_t eFilterTime_ = 0;
  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> FilterTimeTitle_;
  std::shared_ptr<NSTextField> FilterSizeTitle_;
  std::array<std::shared_ptr<NSButton>, 9> time_;
  std::array<std::shared_ptr<NSButton>, 9> size_;
  std::shared_ptr<NSButton> OKFilterBt_;
  std::shared_ptr<NSButton> RetFilterBt_;
};

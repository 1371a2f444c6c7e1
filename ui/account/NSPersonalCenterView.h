// The personal centre: a small panel over the home window with the heading
// and a strip of actions at its foot (copy the account ID, edit the
// profile, change the password, log out); which actions show depends on the
// edition and the kind of login.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "toolkit/ui/NSViewColor.h"

class NSPersonalCenterView : public NSView {
 public:
  static std::shared_ptr<NSPersonalCenterView> initWithFrame(NSRect frame);
  explicit NSPersonalCenterView(NSRect frame);

  void RefreshInfo();
  void CopyIDBtEvnet(NSObject* sender);
  void ModifyInfoBtEvent(NSObject* sender);
  void ModifyPasswordBtEvent(NSObject* sender);
  void OutLoginEvent(NSObject* sender);
  void UpdateLanguage();
  void mouseDown(NSEvent*) override {}  // stays here: the window below would hide the panel

  std::shared_ptr<NSViewColor> DownView() const { return DownView_; }
  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  std::shared_ptr<NSButton> OutLoginBt() const { return OutLoginBt_; }
  std::shared_ptr<NSButton> CopyIDBt() const { return CopyIDBt_; }
  std::shared_ptr<NSButton> OutLogin2Bt() const { return OutLogin2Bt_; }
  std::shared_ptr<NSButton> ModifyInfoBt() const { return ModifyInfoBt_; }
  std::shared_ptr<NSButton> ModifyPasswordBt() const { return ModifyPasswordBt_; }
  std::shared_ptr<NSViewColor> Line1() const { return Line1_; }
  std::shared_ptr<NSViewColor> Line2() const { return Line2_; }
  std::shared_ptr<NSTextField> TitleText() const { return TitleText_; }

 private:
  void Build();

  std::shared_ptr<NSImageView> BackgroundImage_;
  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> TitleText_;
  std::shared_ptr<NSButton> OutLoginBt_;
  std::shared_ptr<NSViewColor> DownView_;
  std::shared_ptr<NSButton> CopyIDBt_, OutLogin2Bt_, ModifyInfoBt_, ModifyPasswordBt_;
  std::shared_ptr<NSViewColor> Line1_, Line2_;
};

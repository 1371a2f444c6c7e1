// One family of files on the file-type page: tick mark, icon, title and
// subtitle, the whole card clickable. A click toggles the tick and reports
// the new state; SetSelectStatus changes it silently.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"

// Make cards with Create_Image_Title_SubTitle: the constructor alone leaves the button without a
// target.
class NSFileTypeItemView : public NSView {
 public:
  static std::shared_ptr<NSFileTypeItemView> Create_Image_Title_SubTitle(NSRect frame, const std::string& image,
                                                                         const std::string& title,
                                                                         const std::string& subTitle);
  explicit NSFileTypeItemView(NSRect frame);
  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

  // Receives the new state after a click or a setIsSelect call; SetSelectStatus never calls it.
  // When it is empty, changes go unreported.
  std::function<void(bool)> handlerSelect;
  bool isSelect() const { return isSelect_; }
  void setIsSelect(bool on);
  void SetSelectStatus(bool on);
  void SelectBtEvent(NSObject* sender);
  void SetIcon(const std::string& image);
  void SetTitle(const std::string& text) { TitleText_->setStringValue(text); }
  void SetSubTitle(const std::string& text) { SubTitleText_->setStringValue(text); }

  std::shared_ptr<NSImageView> SelectImage() const { return SelectImage_; }
  std::shared_ptr<NSImageView> TypeIcon() const { return TypeIcon_; }
  std::shared_ptr<NSTextField> TitleText() const { return TitleText_; }
  std::shared_ptr<NSTextField> SubTitleText() const { return SubTitleText_; }
  std::shared_ptr<NSButton> SelectBt() const { return SelectBt_; }
  // The image name of the tick mark now shown, "Select" or "NoSelect". It is set from construction
  // on.
  const std::string& markName() const { return markName_; }

 private:
  void ShowMark();
  // Starts false. Every later write goes through setIsSelect or SetSelectStatus, and both refresh
  // the mark.
  bool isSelect_ = false;
  std::string markName_;
  std::shared_ptr<NSImageView> SelectImage_;
  std::shared_ptr<NSImageView> TypeIcon_;
  std::shared_ptr<NSTextField> TitleText_;
  std::shared_ptr<NSTextField> SubTitleText_;
  std::shared_ptr<NSButton> SelectBt_;
};

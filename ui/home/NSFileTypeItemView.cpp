/*
 * A selectable card for one file family: a tick-mark image, the type icon, a title and a grey
 * subtitle, under a transparent button that spans the card. isSelect_ is the card's only state.
 * ShowMark turns it into the Select or NoSelect image; setIsSelect also reports it through
 * handlerSelect, and SetSelectStatus does not. Clicks toggle the state through setIsSelect, and
 * drawRect repositions the subviews from the current frame on each draw.
 */
#include "ui/home/NSFileTypeItemView.h"

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

// Build cards through this factory, because the click target needs the card's shared pointer,
// which is not available inside the constructor.
std::shared_ptr<NSFileTypeItemView> NSFileTypeItemView::Create_Image_Title_SubTitle(NSRect frame,
                                                                                    const std::string& image,
                                                                                    const std::string& title,
                                                                                    const std::string& subTitle) {
  auto card = std::make_shared<NSFileTypeItemView>(frame);
  card->SelectBt_->setTarget(card);
  card->SelectBt_->setAction(ZK_SEL(NSFileTypeItemView, SelectBtEvent));
  card->SetIcon(image);
  card->SetTitle(title);
  card->SetSubTitle(subTitle);
  return card;
}

NSFileTypeItemView::NSFileTypeItemView(NSRect frame) : NSView(frame) {
  const double w = frame.size.width, h = frame.size.height;
  // Parts are centred vertically, measured from the top since the view is flipped. For an 80-high
  // card, the 16-point mark sits at y 32, the 48-point icon at y 16, the title fills y 18 to 40
  // and the subtitle starts at 40.
  SelectImage_ = std::make_shared<NSImageView>(NSMakeRect(10, (h - 16) / 2, 16, 16));
  TypeIcon_ = std::make_shared<NSImageView>(NSMakeRect(36, (h - 48) / 2, 48, 48));
  // 22 high rather than 20, so the 16-point title keeps its descenders.
  TitleText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(84, h / 2 - 22, w - 84, 22));
  TitleText_->setFont(NSFont::systemFontOfSize(16));
  SubTitleText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(84, h / 2, w - 84, 50));
  SubTitleText_->setFont(NSFont::systemFontOfSize(13));
  SubTitleText_->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(180 / 255.0, 180 / 255.0, 180 / 255.0, 1));
  SelectBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, w, h), nullptr);
  SelectBt_->setTitle("");
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{SelectImage_, TypeIcon_, TitleText_, SubTitleText_,
                                                                SelectBt_})
    addSubview(v);
  // Shows the unticked mark at once. handlerSelect is still empty at this point, so nothing is
  // reported.
  setIsSelect(false);
}

void NSFileTypeItemView::SetIcon(const std::string& image) { TypeIcon_->setImage(NSImage::imageNamed(image)); }

void NSFileTypeItemView::ShowMark() {
  // The chosen image name is kept in markName_ so the mark now shown can be read back.
  markName_ = isSelect_ ? "Select" : "NoSelect";
  SelectImage_->setImage(NSImage::imageNamed(markName_));
}

void NSFileTypeItemView::setIsSelect(bool on) {
  isSelect_ = on;
  ShowMark();
  // The report comes after the mark has changed and carries the new state.
  if (handlerSelect) handlerSelect(isSelect_);
}

// Same as setIsSelect but without the report, so setting the state from outside raises no
// callback.
void NSFileTypeItemView::SetSelectStatus(bool on) {
  isSelect_ = on;
  ShowMark();
}

void NSFileTypeItemView::SelectBtEvent(NSObject*) { setIsSelect(!isSelect_); }

void NSFileTypeItemView::drawRect(NSRect dirtyRect) {
  // The layout is redone from the frame on every draw, so a resized card keeps its mark and icon
  // centred and its texts as wide as the card allows.
  NSView::drawRect(dirtyRect);
  const double w = frame().size.width, h = frame().size.height;
  SelectImage_->setFrame(NSMakeRect(10, (h - 16) / 2, 16, 16));
  TypeIcon_->setFrame(NSMakeRect(26, (h - 48) / 2, 48, 48));
  TitleText_->setFrame(NSMakeRect(74, h / 2 - 22, w - 74, 22));
  SubTitleText_->setFrame(NSMakeRect(74, h / 2, w - 74, 50));
  SelectBt_->setFrame(NSMakeRect(0, 0, w, h));
}

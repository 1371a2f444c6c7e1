/*
 * Draws and drives a button view. LayoutContent places the image and the title from the bounds,
 * font, image position, scaling and alignment, and both drawRect and the titleRect/imageRect
 * getters go through it, so what is drawn matches what is reported. Mouse tracking highlights the
 * button while the pointer is inside and clicks on a release inside. performClick and key
 * equivalents both move the state on before sending the action. Most setters only store the value
 * and mark the view for redraw.
 */
#include "platform/appkit/NSButton.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

namespace {
constexpr double kCheckBoxSize = 14;
constexpr double kImageTitleGap = 4;

bool TitleOnly(NSCellImagePosition p) { return p == NSNoImage; }
}  // namespace

// By default the title is centred and tail-truncated. With Qt::TabFocus the widget takes keyboard
// focus only by Tab, not by a click.
NSButton::NSButton(NSRect frame) : NSControl(frame) {
  alignment_ = NSTextAlignmentCenter;
  lineBreakMode_ = NSLineBreakByTruncatingTail;
  widget()->setFocusPolicy(Qt::TabFocus);
}

std::shared_ptr<NSButton> NSButton::buttonWithTitle_target_action(const std::string& title,
                                                                  const std::shared_ptr<NSObject>& target,
                                                                  SEL action) {
  auto b = std::make_shared<NSButton>(NSMakeRect(0, 0, 80, 28));
  b->setTitle(title);
  b->setTarget(target);
  b->setAction(std::move(action));
  return b;
}

std::shared_ptr<NSButton> NSButton::checkboxWithTitle_target_action(const std::string& title,
                                                                    const std::shared_ptr<NSObject>& target,
                                                                    SEL action) {
  auto b = std::make_shared<NSButton>(NSMakeRect(0, 0, 120, 18));
  b->setButtonType(NSButtonTypeSwitch);
  b->setTitle(title);
  b->setTarget(target);
  b->setAction(std::move(action));
  return b;
}

void NSButton::setTitle(const std::string& title) {
  // A new NSAttributedString has no runs, so any colour or font given before is dropped. The
  // accessible name follows the plain text.
  attributedTitle_ = NSAttributedString(title);
  widget()->setAccessibleName(QString::fromStdString(title));
  setNeedsDisplay(true);
}

void NSButton::setAttributedTitle(const NSAttributedString& title) {
  attributedTitle_ = title;
  widget()->setAccessibleName(QString::fromStdString(title.string()));
  setNeedsDisplay(true);
}

// The state's integer value as decimal text.
std::string NSButton::stringValue() const { return std::to_string(state_); }

void NSButton::setImage(std::shared_ptr<NSImage> image) {
  image_ = std::move(image);
  setNeedsDisplay(true);
}
void NSButton::setAlternateImage(std::shared_ptr<NSImage> image) {
  alternateImage_ = std::move(image);
  setNeedsDisplay(true);
}
void NSButton::setImagePosition(NSCellImagePosition p) {
  imagePosition_ = p;
  setNeedsDisplay(true);
}
void NSButton::setImageScaling(NSImageScaling s) {
  imageScaling_ = s;
  setNeedsDisplay(true);
}
void NSButton::setImageHugsTitle(bool on) {
  imageHugsTitle_ = on;
  setNeedsDisplay(true);
}
void NSButton::setBezelStyle(NSBezelStyle s) {
  bezelStyle_ = s;
  setNeedsDisplay(true);
}
void NSButton::setButtonType(NSButtonType t) {
  buttonType_ = t;
  // Switches and radios lose the bezel, align left and show their mark left of the title. An image
  // position set earlier, other than NSNoImage, is kept.
  if (t == NSButtonTypeSwitch || t == NSButtonTypeRadio) {
    bordered_ = false;
    alignment_ = NSTextAlignmentLeft;
    if (imagePosition_ == NSNoImage) imagePosition_ = NSImageLeft;
  }
  setNeedsDisplay(true);
}
void NSButton::setBordered(bool on) {
  bordered_ = on;
  setNeedsDisplay(true);
}

void NSButton::setState(NSControlStateValue state) {
  // Any negative value becomes mixed, or on when mixed is not allowed; any positive value becomes
  // on; zero is kept. For example, setState(5) stores on. An unchanged state returns without a
  // redraw.
  if (state < 0) state = allowsMixedState_ ? NSControlStateValueMixed : NSControlStateValueOn;
  else if (state > 0) state = NSControlStateValueOn;
  if (state == state_) return;
  state_ = state;
  setNeedsDisplay(true);
}

void NSButton::setAllowsMixedState(bool on) {
  allowsMixedState_ = on;
  // Disallowing mixed while the state is mixed turns it to on.
  if (!on && state_ == NSControlStateValueMixed) setState(NSControlStateValueOn);
}

// With mixed allowed the cycle is on → off → mixed → on. Otherwise off goes to on and any other
// state goes to off.
NSControlStateValue NSButton::nextState() const {
  if (allowsMixedState_) {
    if (state_ == NSControlStateValueOn) return NSControlStateValueOff;
    if (state_ == NSControlStateValueOff) return NSControlStateValueMixed;
    return NSControlStateValueOn;
  }
  return state_ == NSControlStateValueOff ? NSControlStateValueOn : NSControlStateValueOff;
}

void NSButton::highlight(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  widget()->update();
}

void NSButton::performClick(NSObject*) {
  // A disabled button, or one under a hidden ancestor, ignores the click and sends nothing.
  if (!enabled_ || isHiddenOrHasHiddenAncestor()) return;
  // The strong reference keeps the button alive until SendAction returns, even if the action
  // releases every other owner. This requires the button to be owned by a shared_ptr.
  auto keep = shared_from_this();
  setNextState();
  SendAction();
}

// A disabled button starts no tracking, so the drags and the release that follow are ignored.
void NSButton::mouseDown(NSEvent*) {
  if (!enabled_) return;
  tracking_ = true;
  highlight(true);
}

void NSButton::mouseDragged(NSEvent* event) {
  if (!tracking_) return;
  const NSPoint p = convertPoint_fromView(event->locationInWindow(), nullptr);
  // The window location is converted to view points, and the highlight follows whether it lies
  // inside the bounds.
  highlight(NSPointInRect(p, bounds()));
}

void NSButton::mouseUp(NSEvent* event) {
  if (!tracking_) return;
  tracking_ = false;
  highlight(false);
  const NSPoint p = convertPoint_fromView(event->locationInWindow(), nullptr);
  // A release outside the bounds cancels the click; only the highlight is cleared.
  if (NSPointInRect(p, bounds())) performClick(this);
}

bool NSButton::performKeyEquivalent(NSEvent* event) {
  if (keyEquivalent_.empty() || !enabled_ || isHiddenOrHasHiddenAncestor()) return false;
  // Any device-independent modifier other than the numeric pad and function flags rejects the key,
  // so only the bare key matches.
  if ((event->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask &
       ~(NSEventModifierFlagNumericPad | NSEventModifierFlagFunction)) != 0)
    return false;
  if (event->charactersIgnoringModifiers() != keyEquivalent_) return false;
  performClick(this);
  return true;
}

void NSButton::LayoutContent(NSRect& imageRect, NSRect& titleRect, NSSize& imageSize) const {
  const NSRect b = bounds();
  const bool checkbox = (buttonType_ == NSButtonTypeSwitch || buttonType_ == NSButtonTypeRadio);
  // The alternate image is shown only while the state is on and an alternate image is set;
  // otherwise the plain image is shown.
  const auto& img = (state_ == NSControlStateValueOn && alternateImage_) ? alternateImage_ : image_;
  NSSize natural = img ? img->size() : NSSize{};
  // A check box or radio without an image uses a 14-point square for its drawn mark.
  if (!img && checkbox) natural = {kCheckBoxSize, kCheckBoxSize};
  const bool hasImage = (img || checkbox) && imagePosition_ != NSNoImage;
  const bool hasTitle = !attributedTitle_.string().empty() && imagePosition_ != NSImageOnly;
  // A bordered button loses 6 points on each side to the bezel; the height is not inset.
  const double inset = bordered_ ? 6 : 0;
  const NSRect content = NSMakeRect(b.origin.x + inset, b.origin.y, std::max(0.0, b.size.width - 2 * inset),
                                    b.size.height);

  QFontMetricsF metrics(font_->toQFont());
  // Same formula as titleWidth(), which must be changed in step with this one.
  const double titleWidth = hasTitle ? metrics.horizontalAdvance(QString::fromStdString(title())) + 1 : 0;
  const double titleHeight = metrics.height();

  // The image's drawn size.
  NSSize avail = content.size;
  if (hasImage && hasTitle && (imagePosition_ == NSImageLeft || imagePosition_ == NSImageRight ||
                               imagePosition_ == NSImageLeading || imagePosition_ == NSImageTrailing)) {
    // A long title gives way to the image (it is truncated instead): the
    // image keeps at least its own width, as far as the button allows.
    avail.width = std::max(content.size.width - titleWidth - kImageTitleGap,
                           std::min(natural.width, content.size.width));
  }
  imageSize = natural;
  if (hasImage && natural.width > 0 && natural.height > 0) {
    switch (imageScaling_) {
      case NSImageScaleAxesIndependently:
        // Image-only and overlapping images stretch to the whole content. Otherwise the natural
        // width is kept and the height stretches to the available height.
        imageSize = (imagePosition_ == NSImageOnly || imagePosition_ == NSImageOverlaps) ? content.size
                                                                                          : NSSize{natural.width, avail.height};
        break;
      case NSImageScaleProportionallyDown: {
        // Scaled down only, never up. For example, 32x32 in 100x20 gives s = min(1, 3.125, 0.625)
        // = 0.625, so the image is 20x20.
        const double s = std::min({1.0, avail.width / natural.width, avail.height / natural.height});
        // A negative available size, from a narrow button, would give a negative scale; max(0, s)
        // turns that into a zero size.
        imageSize = {natural.width * std::max(0.0, s), natural.height * std::max(0.0, s)};
        break;
      }
      case NSImageScaleProportionallyUpOrDown: {
        // May enlarge: 16x16 in 100x20 gives s = 1.25, so the image is 20x20.
        const double s = std::min(avail.width / natural.width, avail.height / natural.height);
        imageSize = {natural.width * std::max(0.0, s), natural.height * std::max(0.0, s)};
        break;
      }
      case NSImageScaleNone: break;
    }
  }
  // A check box or radio mark is never scaled.
  if (!img && checkbox) imageSize = natural;
  // Without an image, or with NSNoImage, the size is cleared so no room is kept for it.
  if (!hasImage) imageSize = {};

  // Image and title sit side by side for the left, right, leading and trailing positions.
  // Otherwise they share one spot.
  const bool side = hasImage && hasTitle && imagePosition_ != NSImageOverlaps && imagePosition_ != NSImageOnly &&
                    imagePosition_ != NSImageAbove && imagePosition_ != NSImageBelow;
  // For example, side by side with a 16-point image and a 50-point title gives 16+4+50 = 70.
  // Centred in content 100 at x 0, the group starts at x 15.
  const double groupWidth = side ? imageSize.width + kImageTitleGap + titleWidth
                                 : std::max(hasImage ? imageSize.width : 0.0, hasTitle ? titleWidth : 0.0);
  double x = content.origin.x;
  if (alignment_ == NSTextAlignmentCenter) x += (content.size.width - groupWidth) / 2;
  else if (alignment_ == NSTextAlignmentRight) x += content.size.width - groupWidth;
  // A group wider than the content starts at its left edge instead of spilling past it.
  x = std::max(x, content.origin.x);
  const double midY = content.origin.y + content.size.height / 2;

  imageRect = NSMakeRect(0, 0, 0, 0);
  titleRect = NSMakeRect(0, 0, 0, 0);
  if (hasImage) {
    double ix = x;
    // Right and trailing put the image after the title and the gap.
    if (imagePosition_ == NSImageRight || imagePosition_ == NSImageTrailing) ix = x + titleWidth + kImageTitleGap;
    // When not side by side, the image is centred across the content whatever the alignment.
    if (!side) ix = content.origin.x + (content.size.width - imageSize.width) / 2;
    imageRect = NSMakeRect(ix, midY - imageSize.height / 2, imageSize.width, imageSize.height);
  }
  if (hasTitle) {
    double tx = x;
    // Leading is placed as left and trailing as right; no right-to-left layout is considered.
    if (side && (imagePosition_ == NSImageLeft || imagePosition_ == NSImageLeading))
      tx = x + imageSize.width + kImageTitleGap;
    const double right = content.origin.x + content.size.width;
    // With NSNoImage the group x already describes the title alone, so it is kept.
    if (!TitleOnly(imagePosition_) && !side) {
      // Over, above or below the image the title is placed by the
      // alignment on its own width, not on the wider image's.
      tx = content.origin.x;
      if (alignment_ == NSTextAlignmentCenter) tx += (content.size.width - titleWidth) / 2;
      else if (alignment_ == NSTextAlignmentRight) tx += content.size.width - titleWidth;
      tx = std::max(tx, content.origin.x);
    }
    // The title's width is cut to the room left before the right edge and is never negative. For
    // example, tx 90 with the edge at 100 and titleWidth 50 gives width 10. Its height is the
    // font's line height, centred on midY.
    titleRect = NSMakeRect(tx, midY - titleHeight / 2, std::max(0.0, std::min(titleWidth, right - tx)), titleHeight);
  }
}

// Each call runs the whole layout, font metrics included.
NSRect NSButton::titleRect() const {
  NSRect imageRect, title;
  NSSize imageSize;
  LayoutContent(imageRect, title, imageSize);
  return title;
}

NSRect NSButton::imageRect() const {
  NSRect image, title;
  NSSize imageSize;
  LayoutContent(image, title, imageSize);
  return image;
}

// Measures the full title regardless of the bounds or the image, so it can exceed titleRect's
// width.
double NSButton::titleWidth() const {
  if (attributedTitle_.string().empty() || imagePosition_ == NSImageOnly) return 0;
  return QFontMetricsF(font_->toQFont()).horizontalAdvance(QString::fromStdString(title())) + 1;
}

void NSButton::drawBezel(const NSRect& b) {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  // Inset before the 1-point stroke is drawn around the rounded path, with 5-point corners.
  const NSRect r = NSInsetRect(b, 0.5, 1.5);
  auto path = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(r, 5, 5);
  NSColor fill = highlighted_ ? NSColor(0.85, 0.85, 0.85, 1) : NSColor(1, 1, 1, 1);
  fill.setFill();
  path->fill();
  NSColor(0.72, 0.72, 0.72, 1).setStroke();
  path->stroke();
}

void NSButton::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  const NSRect b = bounds();
  // Switches and radios never draw a bezel, even after setBordered(true).
  if (bordered_ && buttonType_ != NSButtonTypeSwitch && buttonType_ != NSButtonTypeRadio) drawBezel(b);

  NSRect imageRect, titleRect;
  NSSize imageSize;
  LayoutContent(imageRect, titleRect, imageSize);
  const auto& img = (state_ == NSControlStateValueOn && alternateImage_) ? alternateImage_ : image_;
  // Drawing opacity: disabled buttons use 0.5, and a highlighted unbordered button dims to 0.7 as
  // press feedback; otherwise it is 1.
  const double fraction = enabled_ ? (highlighted_ && !bordered_ ? 0.7 : 1.0) : 0.5;
  if (img && !NSIsEmptyRect(imageRect)) {
    c->drawImage(img->qimage(), imageRect, fraction);
  } else if (!img && !NSIsEmptyRect(imageRect) &&
             (buttonType_ == NSButtonTypeSwitch || buttonType_ == NSButtonTypeRadio)) {
    QStyleOptionButton option;
    // The style draws in widget pixels. So the rectangle is mapped to widget coordinates and the
    // view's transform is dropped between save and restore, leaving the title's drawing
    // unaffected.
    option.rect = c->toWidget(imageRect).toAlignedRect();
    option.state = QStyle::State_Enabled;
    if (!enabled_) option.state &= ~QStyle::State_Enabled;
    if (state_ == NSControlStateValueOn) option.state |= QStyle::State_On;
    else if (state_ == NSControlStateValueMixed) option.state |= QStyle::State_NoChange;
    else option.state |= QStyle::State_Off;
    if (highlighted_) option.state |= QStyle::State_Sunken;
    QPainter* p = c->painter();
    p->save();
    p->resetTransform();
    p->setTransform(QTransform());
    QApplication::style()->drawPrimitive(
        buttonType_ == NSButtonTypeRadio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option, p,
        widget());
    p->restore();
  }
  if (!NSIsEmptyRect(titleRect)) {
    // Only the colour and font at index 0 are used, so the title is drawn in one colour and font.
    // The default ink is black at 0.85 alpha, and a disabled button scales the alpha by 0.4.
    auto color = attributedTitle_.attributesAtIndex(0).foregroundColor;
    NSColor ink = color ? *color : NSColor(0, 0, 0, 0.85);
    if (!enabled_) ink = NSColor(ink.redComponent(), ink.greenComponent(), ink.blueComponent(), ink.alphaComponent() * 0.4);
    auto font = attributedTitle_.attributesAtIndex(0).font;
    // Without a font run at index 0, the control's own font is used.
    const QFont qf = (font ? font : font_)->toQFont();
    QFontMetricsF metrics(qf);
    QString text = QString::fromStdString(title());
    Qt::TextElideMode mode = Qt::ElideNone;
    if (lineBreakMode_ == NSLineBreakByTruncatingMiddle) mode = Qt::ElideMiddle;
    else if (lineBreakMode_ == NSLineBreakByTruncatingTail) mode = Qt::ElideRight;
    else if (lineBreakMode_ == NSLineBreakByTruncatingHead) mode = Qt::ElideLeft;
    // The title is elided to the rectangle width plus 1. Since titleWidth already adds 1 to the
    // advance, a title whose rectangle was not cut is never elided.
    if (mode != Qt::ElideNone) text = metrics.elidedText(text, mode, titleRect.size.width + 1);
    // Horizontal placement was already done by LayoutContent, so the text is drawn left-aligned on
    // one line and centred vertically in its rectangle.
    c->drawText(text.toStdString(), qf, ink, titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
  }
}

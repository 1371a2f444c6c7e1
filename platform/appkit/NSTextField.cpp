/*
 * Shows a text value in a Qt widget in one of two ways. While editable, a child QLineEdit holds
 * and edits the text, and the look setters copy bezel, colour and font onto it. While not
 * editable, the text lives only in attributed_, and drawRect paints it with a QTextLayout,
 * wrapping or eliding it by the line break mode. setEditable switches between the two ways through
 * UpdateEditor. Key equivalents pass through a process-wide hook when one is set.
 */
#include "platform/appkit/NSTextField.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>

#include "platform/appkit/NSGraphicsContext.h"

namespace {
// Shared by every text field; when non-null, performKeyEquivalent hands each key equivalent to it
// instead of the control's own handling, and the hook may fall back through
// BasePerformKeyEquivalent.
NSTextField::KeyEquivalentHook gKeyHook = nullptr;

// Only right and center map to their Qt sides; any other value, including justified, draws left.
Qt::Alignment QtAlignment(NSTextAlignment a) {
  switch (a) {
    case NSTextAlignmentRight: return Qt::AlignRight;
    case NSTextAlignmentCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}
}  // namespace

// UpdateEditor makes or drops the line edit to match the initial editable flag, so the field
// starts in a consistent mode.
NSTextField::NSTextField(NSRect frame) : NSControl(frame) {
  lineBreakMode_ = NSLineBreakByWordWrapping;
  UpdateEditor();
}

NSTextField::~NSTextField() = default;

// Turning editing off first drops any line edit, so the label is painted by drawRect alone.
std::shared_ptr<NSTextField> NSTextField::labelWithString(const std::string& text) {
  auto label = std::make_shared<NSTextField>();
  label->setEditable(false);
  label->setSelectable(false);
  label->setBezeled(false);
  label->setBordered(false);
  label->setDrawsBackground(false);
  label->setStringValue(text);
  return label;
}

void NSTextField::setKeyEquivalentHook(KeyEquivalentHook hook) { gKeyHook = hook; }

// Typing changes only the line edit, so while it exists its text is current and attributed_ may be
// stale.
std::string NSTextField::stringValue() const {
  return edit_ ? edit_->text().toStdString() : attributed_.string();
}

// Replaces any styled runs with one plain string.
void NSTextField::setStringValue(const std::string& value) {
  attributed_ = NSAttributedString(value);
  if (edit_) edit_->setText(QString::fromStdString(value));
  widget()->setAccessibleName(QString::fromStdString(value));
  setNeedsDisplay(true);
}

// The editor can hold only the plain string; the runs are kept for drawRect.
void NSTextField::setAttributedStringValue(const NSAttributedString& value) {
  attributed_ = value;
  if (edit_) edit_->setText(QString::fromStdString(value.string()));
  setNeedsDisplay(true);
}

void NSTextField::setPlaceholderString(const std::string& text) {
  placeholder_ = text;
  if (edit_) edit_->setPlaceholderText(QString::fromStdString(text));
  setNeedsDisplay(true);
}

void NSTextField::setEditable(bool on) {
  if (on == editable_) return;
  // The typed text is copied back before the editor is deleted, or it would be lost; any runs are
  // dropped.
  if (!on) attributed_ = NSAttributedString(stringValue());
  editable_ = on;
  // An editable field is always selectable.
  if (on) selectable_ = true;
  UpdateEditor();
}

void NSTextField::setBezeled(bool on) {
  bezeled_ = on;
  ApplyEditorLook();
  setNeedsDisplay(true);
}
void NSTextField::setBordered(bool on) {
  bordered_ = on;
  ApplyEditorLook();
  setNeedsDisplay(true);
}
void NSTextField::setDrawsBackground(bool on) {
  drawsBackground_ = on;
  ApplyEditorLook();
  setNeedsDisplay(true);
}
void NSTextField::setBackgroundColor(std::shared_ptr<NSColor> c) {
  backgroundColor_ = std::move(c);
  ApplyEditorLook();
  setNeedsDisplay(true);
}
void NSTextField::setTextColor(std::shared_ptr<NSColor> c) {
  textColor_ = std::move(c);
  ApplyEditorLook();
  setNeedsDisplay(true);
}
void NSTextField::setFont(std::shared_ptr<NSFont> font) {
  NSControl::setFont(std::move(font));
  // font_ is read rather than font, which was moved into the base setter.
  if (edit_) edit_->setFont(font_->toQFont());
}
void NSTextField::setAlignment(NSTextAlignment a) {
  NSControl::setAlignment(a);
  if (edit_) edit_->setAlignment(QtAlignment(a) | Qt::AlignVCenter);
}
void NSTextField::setEnabled(bool enabled) {
  NSControl::setEnabled(enabled);
  if (edit_) edit_->setEnabled(enabled);
}
void NSTextField::setRefusesFirstResponder(bool on) {
  refusesFirstResponder_ = on;
  if (edit_) edit_->setFocusPolicy(on ? Qt::NoFocus : Qt::StrongFocus);
}

QWidget* NSTextField::focusProxyWidget() const { return edit_ ? static_cast<QWidget*>(edit_) : widget(); }

// Creating the editor copies text, placeholder, font, alignment and echo mode from the stored
// state, then places it with sizeDidChange.
void NSTextField::UpdateEditor() {
  if (editable_ && !edit_) {
    edit_ = new QLineEdit(widget());
    edit_->setText(QString::fromStdString(attributed_.string()));
    edit_->setPlaceholderText(QString::fromStdString(placeholder_));
    edit_->setFont(font_->toQFont());
    edit_->setAlignment(QtAlignment(alignment_) | Qt::AlignVCenter);
    if (isSecure()) edit_->setEchoMode(QLineEdit::Password);
    // Return commits the entry: the only way an edit sends the action.
    QObject::connect(edit_, &QLineEdit::returnPressed, edit_, [this] { SendAction(); });
    ApplyEditorLook();
    sizeDidChange();
    edit_->show();
  } else if (!editable_ && edit_) {
    // Deleting the QLineEdit also detaches it from its parent widget and ends the returnPressed
    // connection whose context it is.
    delete edit_;
    edit_ = nullptr;
  }
  setNeedsDisplay(true);
}

// The background is white by default, transparent when drawsBackground_ is off, and the set colour
// otherwise.
void NSTextField::ApplyEditorLook() {
  if (!edit_) return;
  edit_->setFrame(bezeled_ || bordered_);
  QPalette pal = edit_->palette();
  if (textColor_) pal.setColor(QPalette::Text, textColor_->toQColor());
  QColor bg = Qt::white;
  if (!drawsBackground_) bg = Qt::transparent;
  else if (backgroundColor_) bg = backgroundColor_->toQColor();
  pal.setColor(QPalette::Base, bg);
  edit_->setPalette(pal);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, focusRingType_ != NSFocusRingTypeNone);
}

// Does nothing without an editor; a painted label needs no child geometry.
void NSTextField::sizeDidChange() {
  if (!edit_) return;
  const NSRect b = bounds();
  const NSRect t = textFrameForBounds(b);
  // Widget rows run downwards from the top edge.
  edit_->setGeometry(int(t.origin.x), int(b.size.height - NSMaxY(t)), int(t.size.width), int(t.size.height));
}

// The edit commands act only on an editor; a painted label ignores them.
void NSTextField::copy(NSObject*) {
  if (edit_) edit_->copy();
}
void NSTextField::paste(NSObject*) {
  if (edit_) edit_->paste();
}
void NSTextField::cut(NSObject*) {
  if (edit_) edit_->cut();
}
void NSTextField::selectAll(NSObject*) {
  if (edit_) edit_->selectAll();
}

bool NSTextField::performKeyEquivalent(NSEvent* event) {
  if (gKeyHook) return gKeyHook(*this, event);
  return BasePerformKeyEquivalent(event);
}

bool NSTextField::BasePerformKeyEquivalent(NSEvent* event) { return NSControl::performKeyEquivalent(event); }

void NSTextField::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  // An editable field is drawn by its QLineEdit, so painting stops here.
  if (!c || !c->painter() || edit_) return;
  const NSRect b = bounds();
  if (drawsBackground_) {
    (backgroundColor_ ? *backgroundColor_ : NSColor(1, 1, 1, 1)).setFill();
    NSRectFill(b);
  }
  if (bezeled_ || bordered_) {
    NSColor(0.75, 0.75, 0.75, 1).setStroke();
    // Insetting by half a point centres a one-point line on whole pixels.
    auto frame = NSBezierPath::bezierPathWithRect(NSInsetRect(b, 0.5, 0.5));
    frame->stroke();
  }
  const std::string text = attributed_.string();
  if (text.empty()) return;
  QPainter* p = c->painter();
  p->save();
  // The identity transform lets the layout draw in widget coordinates from toWidget.
  p->setTransform(QTransform());
  // Text keeps 3 points from a frame, 2 without one.
  const double inset = (bezeled_ || bordered_) ? 3 : 2;
  const QRectF area = c->toWidget(NSInsetRect(textFrameForBounds(b), inset, 0));
  const QFont qf = font_->toQFont();
  QFontMetricsF metrics(qf);
  QString s = QString::fromStdString(text);
  NSColor ink = textColor_ ? *textColor_ : NSColor(0, 0, 0, 0.85);
  // A disabled field keeps its colour at 0.4 alpha.
  if (!enabled_) ink = NSColor(ink.redComponent(), ink.greenComponent(), ink.blueComponent(), 0.4);

  QTextLayout layout(s, qf);
  // The paragraph runs in the direction of its first strong letter (Arabic
  // right to left, with its numbers and brackets in reading order). The
  // windows keep their left-to-right frames, so a label keeps its side in
  // its frame whatever the text's direction.
  const bool rightToLeft = s.isRightToLeft();
  // Absolute alignment keeps left and right fixed even for right-to-left text.
  QTextOption option(QtAlignment(alignment_) | Qt::AlignAbsolute);
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  // Only word and character wrapping give several lines; every other mode draws one.
  const bool singleLine = lineBreakMode_ != NSLineBreakByWordWrapping && lineBreakMode_ != NSLineBreakByCharWrapping;
  if (singleLine) {
    Qt::TextElideMode mode = Qt::ElideNone;
    if (lineBreakMode_ == NSLineBreakByTruncatingMiddle) mode = Qt::ElideMiddle;
    else if (lineBreakMode_ == NSLineBreakByTruncatingTail) mode = Qt::ElideRight;
    else if (lineBreakMode_ == NSLineBreakByTruncatingHead) mode = Qt::ElideLeft;
    // Eliding happens only when the whole string is wider than the text area.
    if (mode != Qt::ElideNone && metrics.horizontalAdvance(s) > area.width()) {
      // Runs count positions of the whole text: an elided text is drawn in
      // the colour of its first run.
      s = metrics.elidedText(s, mode, area.width());
      layout.setText(s);
    }
    option.setWrapMode(QTextOption::NoWrap);
  } else {
    option.setWrapMode(lineBreakMode_ == NSLineBreakByCharWrapping ? QTextOption::WrapAnywhere
                                                                   : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A text layout breaks lines only at the line separator: every line
    // end of the text starts a new line (one unit for one, so runs keep
    // their places).
    for (qsizetype i = 0; i < s.size(); ++i) {
      // A CR followed by LF becomes a zero-width space, leaving one break from the LF; a lone CR
      // becomes a break itself.
      if (s[i] == QLatin1Char('\n')) s[i] = QChar::LineSeparator;
      else if (s[i] == QLatin1Char('\r'))
        s[i] = i + 1 < s.size() && s[i + 1] == QLatin1Char('\n') ? QChar(0x200B) : QChar(QChar::LineSeparator);
    }
    layout.setText(s);
  }
  layout.setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  // Run ranges are positions in attributed_, so they are applied only while the drawn string has
  // the same length.
  if (s.size() == qsizetype(attributed_.length())) {
    for (const auto& run : attributed_.runs()) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(run.range.location);
      range.length = static_cast<int>(run.range.length);
      if (run.attributes.foregroundColor) range.format.setForeground(run.attributes.foregroundColor->toQColor());
      if (run.attributes.font) range.format.setFont(run.attributes.font->toQFont());
      formats.append(range);
    }
  }
  layout.setFormats(formats);
  layout.beginLayout();
  double y = 0;
  // Lines stack downwards at the area's width; in single-line mode the loop stops after the first
  // line.
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(area.width());
    line.setPosition(QPointF(0, y));
    y += line.height();
    if (singleLine) break;
  }
  layout.endLayout();
  p->setPen(ink.toQColor());
  // Clipping to the bounds keeps wrapped lines past the frame from spilling.
  p->setClipRect(c->toWidget(b));
  // Labels sit at the top of their frame.
  layout.draw(p, area.topLeft());
  p->restore();
}

NSSecureTextField::NSSecureTextField(NSRect frame) : NSTextField(frame) {
  // Sets password echo on an editor that already exists when this constructor runs; UpdateEditor
  // sets it on editors made later when isSecure holds.
  if (lineEdit()) lineEdit()->setEchoMode(QLineEdit::Password);
}

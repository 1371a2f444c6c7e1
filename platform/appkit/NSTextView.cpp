/*
 * Builds the text view's editing surface as a QPlainTextEdit inside the view's widget and keeps
 * its look in step with the view's fields. Every setter stores its value and then calls ApplyLook,
 * which rebuilds the read-only state, interaction flags, focus policy, font and palette from all
 * the fields together, so the setters can run in any order. NSTextStorage holds no text of its
 * own: it reads and writes through the view's editor.
 */
#include "platform/appkit/NSTextView.h"

#include <QPlainTextEdit>

NSTextView::NSTextView(NSRect frame)
    : NSView(frame),
      font_(NSFont::systemFontOfSize(NSFont::systemFontSize())),
      textColor_(NSColor::blackColor()),
      backgroundColor_(NSColor::whiteColor()) {
  // The editor is a child of the view's widget; the sizeDidChange call below stretches it over the
  // whole view from the start.
  editor_ = new QPlainTextEdit(widget());
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  editor_->setUndoRedoEnabled(false);
  ApplyLook();
  sizeDidChange();
  editor_->show();
}

void NSTextStorage::setString(const std::string& text) { view_->setString(text); }
std::string NSTextStorage::string() const { return view_->string(); }
NSUInteger NSTextStorage::length() const {
  // QTextDocument::characterCount also counts the closing paragraph separator, so one is taken
  // off: an empty document reports 1 and gives a length of 0.
  return static_cast<NSUInteger>(view_->editor()->document()->characterCount() - 1);
}

std::string NSTextView::string() const { return editor_->toPlainText().toStdString(); }

void NSTextView::setString(const std::string& text) {
  editor_->setPlainText(QString::fromStdString(text));
  // The caret goes to the start, so a replaced text shows from its first line.
  editor_->moveCursor(QTextCursor::Start);
}

void NSTextView::setEditable(bool on) {
  editable_ = on;
  ApplyLook();
}

void NSTextView::setSelectable(bool on) {
  selectable_ = on;
  ApplyLook();
}

void NSTextView::setFont(std::shared_ptr<NSFont> font) {
  // A null font falls back to the system font, so ApplyLook can always dereference font_; the
  // colour setters below do the same.
  font_ = font ? std::move(font) : NSFont::systemFontOfSize(NSFont::systemFontSize());
  ApplyLook();
}

void NSTextView::setTextColor(std::shared_ptr<NSColor> color) {
  textColor_ = color ? std::move(color) : NSColor::blackColor();
  ApplyLook();
}

void NSTextView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  backgroundColor_ = color ? std::move(color) : NSColor::whiteColor();
  ApplyLook();
}

void NSTextView::setDrawsBackground(bool on) {
  drawsBackground_ = on;
  ApplyLook();
}

void NSTextView::ApplyLook() {
  editor_->setReadOnly(!editable_);
  Qt::TextInteractionFlags flags = Qt::NoTextInteraction;
  if (selectable_) flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  // An editable view is selectable even when selectable_ is false.
  if (editable_) flags |= Qt::TextEditable | Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  editor_->setTextInteractionFlags(flags);
  editor_->setFocusPolicy(selectable_ || editable_ ? Qt::StrongFocus : Qt::NoFocus);
  editor_->setFont(font_->toQFont());
  QPalette p = editor_->palette();
  p.setColor(QPalette::Text, textColor_->toQColor());
  // With no background, the base colour becomes transparent and the viewport stops filling itself,
  // so the superview shows through.
  p.setColor(QPalette::Base, drawsBackground_ ? backgroundColor_->toQColor() : QColor(Qt::transparent));
  editor_->setPalette(p);
  editor_->viewport()->setAutoFillBackground(drawsBackground_);
}

void NSTextView::sizeDidChange() { editor_->setGeometry(0, 0, widget()->width(), widget()->height()); }

QWidget* NSTextView::focusProxyWidget() const { return editor_; }

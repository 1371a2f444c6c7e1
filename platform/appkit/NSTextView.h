// A text view over Qt's plain-text editor: long texts (a text file, an
// archive listing) are laid out a block at a time, so replacing the whole
// text stays quick. Editable by default; read-only views still select and
// copy. It scrolls its own text.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSView.h"

class QPlainTextEdit;
class NSTextView;

// The text a text view holds, as its mutable string.
class NSTextStorage {
 public:
  explicit NSTextStorage(NSTextView* view) : view_(view) {}
  // Replaces the text with plain text ("" empties it).
  NSTextStorage& mutableString() { return *this; }
  void setString(const std::string& text);
  std::string string() const;
  // In UTF-16 units.
  NSUInteger length() const;

 private:
  NSTextView* view_;
};

class NSTextView : public NSView {
 public:
  explicit NSTextView(NSRect frame = {});

  NSTextStorage& textStorage() { return storage_; }
  std::string string() const;
  void setString(const std::string& text);
  bool isEditable() const { return editable_; }
  void setEditable(bool on);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool on);
  std::shared_ptr<NSFont> font() const { return font_; }
  void setFont(std::shared_ptr<NSFont> font);
  std::shared_ptr<NSColor> textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<NSColor> color);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool on);

  QPlainTextEdit* editor() const { return editor_; }
  QWidget* focusProxyWidget() const override;
  bool acceptsFirstResponder() const override { return selectable_; }

 protected:
  void sizeDidChange() override;

 private:
  void ApplyLook();
  QPlainTextEdit* editor_;
  NSTextStorage storage_{this};
  bool editable_ = true;
  bool selectable_ = true;
  bool drawsBackground_ = true;
  std::shared_ptr<NSFont> font_;
  std::shared_ptr<NSColor> textColor_;
  std::shared_ptr<NSColor> backgroundColor_;
};

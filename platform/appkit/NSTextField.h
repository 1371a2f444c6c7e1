// Text fields: a label drawn by the layer (wrapping, alignment, colour runs)
// or, when editable, a Qt line edit inside the view (input methods,
// clipboard and selection as the desktop has them). The action is sent on
// Return, never per keystroke and never by setStringValue.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSControl.h"

class QLineEdit;

class NSTextField : public NSControl {
 public:
  explicit NSTextField(NSRect frame = {});
  ~NSTextField() override;

  // A label: no background, no border, not editable, not selectable.
  static std::shared_ptr<NSTextField> labelWithString(const std::string& text);

  std::string stringValue() const override;
  void setStringValue(const std::string& value) override;
  const NSAttributedString& attributedStringValue() const { return attributed_; }
  void setAttributedStringValue(const NSAttributedString& value);
  const std::string& placeholderString() const { return placeholder_; }
  void setPlaceholderString(const std::string& text);

  bool isEditable() const { return editable_; }
  void setEditable(bool on);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool on) { selectable_ = on; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool on);
  bool isBordered() const { return bordered_; }
  void setBordered(bool on);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool on);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> c);
  std::shared_ptr<NSColor> textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<NSColor> c);
  void setFont(std::shared_ptr<NSFont> font) override;
  void setAlignment(NSTextAlignment a) override;
  void setEnabled(bool enabled) override;
  bool refusesFirstResponder() const { return refusesFirstResponder_; }
  void setRefusesFirstResponder(bool on);

  bool acceptsFirstResponder() const override { return (editable_ || selectable_) && !refusesFirstResponder_; }
  QWidget* focusProxyWidget() const override;
  // The field editor's clipboard actions (reached through the responder
  // chain with a nil target).
  void copy(NSObject* sender);
  void paste(NSObject* sender);
  void cut(NSObject* sender);
  void selectAll(NSObject* sender);

  // Offers key equivalents; a hook lets the application replace how every
  // field handles them (it falls back to this class's own handling).
  bool performKeyEquivalent(NSEvent* event) override;
  bool BasePerformKeyEquivalent(NSEvent* event);
  using KeyEquivalentHook = bool (*)(NSTextField& field, NSEvent* event);
  static void setKeyEquivalentHook(KeyEquivalentHook hook);

  void drawRect(NSRect dirtyRect) override;
  // Where the text is drawn and edited inside the bounds (all of them
  // here; a field with a cell of its own may centre it).
  virtual NSRect textFrameForBounds(NSRect bounds) const { return bounds; }

  QLineEdit* lineEdit() const { return edit_; }

 protected:
  virtual bool isSecure() const { return false; }
  void sizeDidChange() override;
  void UpdateEditor();

 private:
  void ApplyEditorLook();
  QLineEdit* edit_ = nullptr;
  NSAttributedString attributed_;
  std::string placeholder_;
  bool editable_ = true;
  bool selectable_ = true;
  bool bezeled_ = true;
  bool bordered_ = false;
  bool drawsBackground_ = true;
  bool refusesFirstResponder_ = false;
  std::shared_ptr<NSColor> backgroundColor_;
  std::shared_ptr<NSColor> textColor_;
};

// A field whose text shows as dots.
class NSSecureTextField : public NSTextField {
 public:
  explicit NSSecureTextField(NSRect frame = {});

 protected:
  bool isSecure() const override { return true; }
};

// The usual cell view of a table: an optional text field and image view,
// and the object the row stands for.
#pragma once

#include <memory>

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"

class NSTableCellView : public NSView {
 public:
  explicit NSTableCellView(NSRect frame = {}) : NSView(frame) {}

  std::shared_ptr<NSTextField> textField() const { return textField_; }
  void setTextField(std::shared_ptr<NSTextField> field) { textField_ = std::move(field); }
  std::shared_ptr<NSImageView> imageView() const { return imageView_; }
  void setImageView(std::shared_ptr<NSImageView> view) { imageView_ = std::move(view); }
  std::shared_ptr<NSObject> objectValue() const { return objectValue_; }
  void setObjectValue(std::shared_ptr<NSObject> value) { objectValue_ = std::move(value); }

 private:
  std::shared_ptr<NSTextField> textField_;
  std::shared_ptr<NSImageView> imageView_;
  std::shared_ptr<NSObject> objectValue_;
};

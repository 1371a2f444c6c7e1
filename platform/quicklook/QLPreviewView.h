// A preview of one file by its URL, as a person would expect it: the first
// page of a PDF, a picture, the start of a plain text, and for any other
// kind the file type's icon from the desktop's icon theme with the file's
// name, size and kind; the view is never blank.
#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/NSView.h"

// The item a preview view shows.
class QLPreviewItem {
 public:
  virtual ~QLPreviewItem() = default;
  // A file path; empty for none.
  virtual std::string previewItemURL() const = 0;
  // Empty: the file's name.
  virtual std::string previewItemTitle() const { return {}; }
};

enum QLPreviewViewStyle { QLPreviewViewStyleNormal = 0, QLPreviewViewStyleCompact = 1 };

class QLPreviewView : public NSView {
 public:
  enum class Kind { None, Pdf, Image, Text, Icon };

  explicit QLPreviewView(NSRect frame = {}, QLPreviewViewStyle style = QLPreviewViewStyleNormal);
  ~QLPreviewView() override;

  std::shared_ptr<QLPreviewItem> previewItem() const { return previewItem_; }
  // Sets the item and loads its preview.
  void setPreviewItem(std::shared_ptr<QLPreviewItem> item);
  // Loads the preview of the current item again (after its URL changed).
  void refreshPreviewItem();

  // What is shown.
  Kind kind() const { return kind_; }
  int pageCount() const { return pageCount_; }
  const std::string& shownPath() const { return path_; }
  // For the icon preview: the file's name, its size text and the kind's
  // description.
  const std::string& fileName() const { return name_; }
  const std::string& sizeText() const { return sizeText_; }
  const std::string& kindText() const { return kindText_; }
  const std::string& text() const { return text_; }
  const QImage& picture() const { return picture_; }

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

 private:
  void Load();
  std::shared_ptr<QLPreviewItem> previewItem_;
  Kind kind_ = Kind::None;
  int pageCount_ = 0;
  std::string path_;
  std::string name_;
  std::string sizeText_;
  std::string kindText_;
  std::string text_;
  QImage picture_;
};

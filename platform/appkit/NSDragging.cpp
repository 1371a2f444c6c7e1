/*
 * Holds what a drag carries. The constructor records which pasteboard types exist from the paths
 * and text it is given, and the getters answer from those stored values, building the file URL
 * from the first path on demand.
 */
#include "platform/appkit/NSDragging.h"

#include <QUrl>

NSPasteboard::NSPasteboard(std::vector<std::string> fileNames, std::string text)
    : files_(std::move(fileNames)), text_(std::move(text)) {
  if (!files_.empty()) {
    types_.push_back(NSFilenamesPboardType);
    types_.push_back(NSPasteboardTypeFileURL);
  }
  if (!text_.empty()) types_.push_back(NSPasteboardTypeString);
}

size_t NSPasteboard::itemCount() const {
  if (!files_.empty()) return files_.size();
  return text_.empty() ? 0 : 1;
}

std::vector<std::string> NSPasteboard::propertyListForType(const std::string& type) const {
  return type == NSFilenamesPboardType ? files_ : std::vector<std::string>{};
}

std::string NSPasteboard::URL() const {
  if (files_.empty()) return {};
  // Qt builds the URL from the local path and percent-encodes it fully, so a space in the path
  // becomes %20.
  return QUrl::fromLocalFile(QString::fromStdString(files_.front())).toString(QUrl::FullyEncoded).toStdString();
}

std::string NSPasteboard::stringForType(const std::string& type) const {
  if (type == NSPasteboardTypeString) return text_;
  if (type == NSPasteboardTypeFileURL) return URL();
  return {};
}

// Dragging destinations: a view registers the pasteboard types it takes;
// a drag from the desktop (or any Qt drag) that carries one of them asks
// the view through draggingEntered and prepareForDragOperation, and a
// drop then runs performDragOperation.
//
// The pasteboard of a drag holds what the drag carries: file names under
// NSFilenamesPboardType (their property list is the list of paths), the
// first file's URL, and plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSObject.h"

inline const char* const NSFilenamesPboardType = "NSFilenamesPboardType";
inline const char* const NSPasteboardTypeString = "public.utf8-plain-text";
inline const char* const NSPasteboardTypeFileURL = "public.file-url";

enum NSDragOperation : uint64_t {
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1,
  NSDragOperationLink = 2,
  NSDragOperationGeneric = 4,
  NSDragOperationMove = 16,
};

class NSPasteboard : public NSObject {
 public:
  NSPasteboard(std::vector<std::string> fileNames, std::string text);
  const std::vector<std::string>& types() const { return types_; }
  // How many things the drag carries (files, else one text, else none).
  size_t itemCount() const;
  // The paths under NSFilenamesPboardType; empty for other types.
  std::vector<std::string> propertyListForType(const std::string& type) const;
  // The first file as a file URL, empty when there is none.
  std::string URL() const;
  std::string stringForType(const std::string& type) const;

 private:
  std::vector<std::string> types_;
  std::vector<std::string> files_;
  std::string text_;
};

class NSDraggingInfo {
 public:
  explicit NSDraggingInfo(std::shared_ptr<NSPasteboard> board) : board_(std::move(board)) {}
  std::shared_ptr<NSPasteboard> draggingPasteboard() const { return board_; }

 private:
  std::shared_ptr<NSPasteboard> board_;
};

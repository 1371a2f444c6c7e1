// The icon of a kind of file: the bundle's image of that name when there is
// one, else the desktop theme's icon for the file type (by the extension's
// MIME type, then its generic family, then a plain file), so a row never
// shows an empty space where its icon belongs.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSImage.h"

class FileKindIcon {
 public:
  // `name` is an image resource name or, for an extension node, the
  // lower-case extension ("unknown" for none).
  static std::shared_ptr<NSImage> ImageNamedOrFileType(const std::string& name);
  // The theme's icon for files with this extension, at 32 pixels (or the
  // size asked for), 20 points wide.
  static std::shared_ptr<NSImage> IconForFileType(const std::string& extension, int pixels = 32);
};

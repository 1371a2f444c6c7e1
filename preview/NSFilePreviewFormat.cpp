/*
 * Answers which preview a found file gets by looking its extension up in one of five fixed lists.
 * The single shared instance holds the lists, and every predicate only reads them, so a query is a
 * linear scan over a few dozen strings at most.
 */
#include "preview/NSFilePreviewFormat.h"

#include <algorithm>

namespace {

// Plain equality search, so an empty string, "PNG" or "png" without the dot matches nothing.
bool InList(const std::vector<std::string>& list, const std::string& extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

std::shared_ptr<NSFilePreviewFormat> NSFilePreviewFormat::shareInstance() {
  // A function-local static is built once, even with concurrent first callers, and every call
  // returns the same pointer.
  static const std::shared_ptr<NSFilePreviewFormat> shared = std::make_shared<NSFilePreviewFormat>();
  return shared;
}

// The lists are filled only here, and the accessors below hand them out in this order.
NSFilePreviewFormat::NSFilePreviewFormat()
    : PreviewFile_Image_{".bmp", ".jpg", ".jpeg", ".png", ".pdf", ".icns", ".psd", ".tga", ".ai", ".dwg", ".heic",
                         ".ico", ".gif", ".nef", ".pic", ".tif", ".cr2", ".tiff", ".eps", ".ppm", ".pgm", ".webp"},
      PreviewFile_Text_{".url", ".h",   ".cpp", ".c",    ".xib",   ".m",    ".mm",  ".ini",   ".xml",  ".txt", ".htm",
                        ".html", ".php", ".css", ".java", ".hpp",   ".sh",   ".map", ".swift", ".plist", ".log", ".json",
                        ".js",  ".chm", ".hxx", ".csh",  ".md",    ".inl",  ".patch", ".cxx", ".py",    ".rtf"},
      PreviewFile_Packge_{".cab", ".rar", ".zip", ".jar", ".sketch"},
      PreviewFile_Video_{".mp4", ".3gp", ".m4v", ".mov", ".mpeg", ".m2t", ".flv"},
      PreviewFile_Audio_{".wma", ".wav", ".s48", ".ram", ".ra",  ".ogg", ".mpa",  ".mp3", ".mmf", ".mid", ".m4r", ".m4p",
                         ".m4a", ".cda", ".au",  ".ape", ".amr", ".aiff", ".aif", ".afc", ".aac", ".3gpp", ".caf", ".flac"} {}

bool NSFilePreviewFormat::isPreviewImage(const std::string& e) const { return InList(PreviewFile_Image_, e); }
bool NSFilePreviewFormat::isPreviewText(const std::string& e) const { return InList(PreviewFile_Text_, e); }
bool NSFilePreviewFormat::isPreviewPackge(const std::string& e) const { return InList(PreviewFile_Packge_, e); }
bool NSFilePreviewFormat::isPreviewVideo(const std::string& e) const { return InList(PreviewFile_Video_, e); }
bool NSFilePreviewFormat::isPreviewAudio(const std::string& e) const { return InList(PreviewFile_Audio_, e); }

// ".mp3" is the only audio or video extension accepted here; ".mp4", for example, is a video but
// returns false.
bool NSFilePreviewFormat::isThumbnailPreview(const std::string& e) const {
  return isPreviewImage(e) || isPreviewText(e) || isPreviewPackge(e) || e == ".mp3";
}

bool NSFilePreviewFormat::isNoPreView(const std::string& e) const {
  // This list is separate from the five above and is built once on first call, like the shared
  // instance.
  static const std::vector<std::string> kNone = {".exe", ".db", ".swf", ".ogg", ".mkv"};
  return InList(kNone, e);
}

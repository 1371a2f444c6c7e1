// Which preview window shows a found file, chosen by its extension (lower
// case, with the leading dot, as Suffix gives it), and whether the
// thumbnail grid asks the scan service for a thumbnail.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NSFilePreviewFormat {
 public:
  static std::shared_ptr<NSFilePreviewFormat> shareInstance();

  // Exact, case-sensitive matches; nothing is trimmed or lower-cased here.
  bool isPreviewImage(const std::string& extension) const;
  bool isPreviewText(const std::string& extension) const;
  bool isPreviewPackge(const std::string& extension) const;
  bool isPreviewVideo(const std::string& extension) const;
  bool isPreviewAudio(const std::string& extension) const;
  // Images, texts and archives, and ".mp3".
  bool isThumbnailPreview(const std::string& extension) const;
  bool isNoPreView(const std::string& extension) const;

  const std::vector<std::string>& PreviewFile_Image() const { return PreviewFile_Image_; }
  const std::vector<std::string>& PreviewFile_Text() const { return PreviewFile_Text_; }
  const std::vector<std::string>& PreviewFile_Packge() const { return PreviewFile_Packge_; }
  const std::vector<std::string>& PreviewFile_Video() const { return PreviewFile_Video_; }
  const std::vector<std::string>& PreviewFile_Audio() const { return PreviewFile_Audio_; }

  NSFilePreviewFormat();

 private:
  std::vector<std::string> PreviewFile_Image_;
  std::vector<std::string> PreviewFile_Text_;
  std::vector<std::string> PreviewFile_Packge_;
  std::vector<std::string> PreviewFile_Video_;
  std::vector<std::string> PreviewFile_Audio_;
};

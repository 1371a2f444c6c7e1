// The feedback window of the domestic edition: a text, one of three
// feedback types and up to five photos, sent to the feedback server as one
// multipart upload after the server handed out a timestamp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindowController.h"

class NSWindowControllerNewFeedback : public NSWindowController {
 public:
  static constexpr const char* kTokenKey = "Hq4TzR8mKv2LwN6pYc3BxJ7dFs5GaE9u";
  // The largest encoding of a photo that is uploaded as it is.
  static constexpr size_t kMaxPhotoBytes = 10486783;

  static std::shared_ptr<NSWindowControllerNewFeedback> shareInstance();
  static void resetSharedInstance();  // tests only
  NSWindowControllerNewFeedback();

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void InitData();
  void SelectType1BtEvent(NSObject* sender);
  void SelectType2BtEvent(NSObject* sender);
  void SelectType3BtEvent(NSObject* sender);
  void AddPhoto1BtEvent(NSObject* sender);
  void DeletePhotoBtEvent(NSObject* sender);
  void SubmitBtEvent(NSObject* sender);

  static std::vector<uint8_t> getDataWithString(const std::string& text);
  static int32_t getRandomNumber_to(int32_t from, int32_t to);
  // The JPEG bytes of a photo as uploaded: at most 1080 points on its longer
  // side, re-encoded at half the quality while larger than kMaxPhotoBytes.
  using JpegEncoder = std::function<std::vector<uint8_t>(const std::shared_ptr<NSImage>& image, double quality)>;
  static std::vector<uint8_t> imageTo1080(const std::shared_ptr<NSImage>& image, const JpegEncoder& encode = {});
  static std::string Token(int32_t typeId, const std::string& ts);
  static std::vector<uint8_t> MultipartBody(int32_t typeId, const std::string& content, const std::string& ts,
                                            const std::string& token, const std::vector<std::vector<uint8_t>>& photos);

  int32_t nSelectType() const { return nSelectType_; }
  const std::vector<std::shared_ptr<NSImage>>& SelectImageArr() const { return SelectImageArr_; }

 private:
  void ShowPhotos();
  void HandleUploadReply(const std::optional<std::vector<uint8_t>>& data);

  int32_t nSelectType_ = 1;
  std::vector<std::shared_ptr<NSImage>> SelectImageArr_;
};

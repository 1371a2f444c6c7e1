// Serves video bytes held in memory to the media player: the player's asset
// gets an address of a scheme of its own ("streaming"), so the media layer
// asks this loader for the content information and for byte ranges, which
// it answers from the data. Requests it cannot finish yet stay pending until
// they are finished or cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AVAssetResourceLoader.h"

// What the loader's owner may hear; nothing is sent to it.
class VideoURLConnectionDelegate {
 public:
  virtual ~VideoURLConnectionDelegate() = default;
};

class VideoURLConnection : public NSObject, public AVAssetResourceLoaderDelegate {
 public:
  std::weak_ptr<VideoURLConnectionDelegate> delegate;

  void SetData(std::shared_ptr<const std::vector<uint8_t>> data);
  std::shared_ptr<const std::vector<uint8_t>> VideoData() const { return VideoData_; }
  const std::string& mimeType() const { return mimeType_; }
  uint64_t offset() const { return offset_; }
  uint64_t downLoadingOffset() const { return downLoadingOffset_; }
  const std::vector<std::shared_ptr<AVAssetResourceLoadingRequest>>& pendingRequests() const {
    return pendingRequests_;
  }

  // The address with its scheme replaced by "streaming" (kept relative).
  static std::string getSchemeVideoURL(const std::string& url);

  bool resourceLoader_shouldWaitForLoadingOfRequestedResource(
      AVAssetResourceLoader* loader, const std::shared_ptr<AVAssetResourceLoadingRequest>& request) override;
  void resourceLoader_didCancelLoadingRequest(AVAssetResourceLoader* loader,
                                              const std::shared_ptr<AVAssetResourceLoadingRequest>& request) override;

  void processPendingRequests();
  void fillInContentInformation(AVAssetResourceLoadingContentInformationRequest* information);
  // Gives what the data holds of the request; true when it holds all of it.
  bool LoadingDataForRequest(AVAssetResourceLoadingDataRequest* request);

 private:
  std::shared_ptr<const std::vector<uint8_t>> VideoData_;
  std::string mimeType_;
  uint64_t offset_ = 0;
  uint64_t downLoadingOffset_ = 0;
  std::vector<std::shared_ptr<AVAssetResourceLoadingRequest>> pendingRequests_;
};

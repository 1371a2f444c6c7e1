// Assets whose bytes the application serves itself: an asset made for a
// URL of a scheme of the application's own gets its bytes through its
// resource loader, which hands loading requests (content information, and
// byte ranges) to a delegate on the delegate's queue. The delegate answers
// with content information and data, finishes a request when everything
// asked for is given, and hears of requests the asset no longer needs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AVAsset.h"

class AVAssetResourceLoader;

class AVAssetResourceLoadingContentInformationRequest {
 public:
  const std::string& contentType() const { return contentType_; }
  void setContentType(const std::string& type) { contentType_ = type; }
  int64_t contentLength() const { return contentLength_; }
  void setContentLength(int64_t length) { contentLength_ = length; }
  bool isByteRangeAccessSupported() const { return byteRanges_; }
  void setByteRangeAccessSupported(bool on) { byteRanges_ = on; }

 private:
  std::string contentType_;
  int64_t contentLength_ = 0;
  bool byteRanges_ = false;
};

class AVAssetResourceLoadingDataRequest {
 public:
  AVAssetResourceLoadingDataRequest(int64_t offset, int64_t length) : offset_(offset), length_(length) {}
  int64_t requestedOffset() const { return offset_; }
  int64_t requestedLength() const { return length_; }
  // Where the next bytes given go: the requested offset plus what was given.
  int64_t currentOffset() const;
  void respondWithData(const uint8_t* bytes, size_t n);
  // What was given so far.
  std::vector<uint8_t> Received() const;

 private:
  mutable std::mutex lock_;
  int64_t offset_, length_;
  std::vector<uint8_t> received_;
};

class AVAssetResourceLoadingRequest : public NSObject {
 public:
  AVAssetResourceLoadingRequest(bool contentInformation, int64_t offset, int64_t length);
  // nullptr when the request asks no content information.
  std::shared_ptr<AVAssetResourceLoadingContentInformationRequest> contentInformationRequest() const {
    return information_;
  }
  std::shared_ptr<AVAssetResourceLoadingDataRequest> dataRequest() const { return data_; }
  void finishLoading();
  bool isFinished() const;
  bool isCancelled() const;
  void Cancel();

 private:
  mutable std::mutex lock_;
  std::shared_ptr<AVAssetResourceLoadingContentInformationRequest> information_;
  std::shared_ptr<AVAssetResourceLoadingDataRequest> data_;
  bool finished_ = false, cancelled_ = false;
};

class AVAssetResourceLoaderDelegate {
 public:
  virtual ~AVAssetResourceLoaderDelegate() = default;
  // true: the delegate takes the request (now or later).
  virtual bool resourceLoader_shouldWaitForLoadingOfRequestedResource(
      AVAssetResourceLoader* loader, const std::shared_ptr<AVAssetResourceLoadingRequest>& request) = 0;
  virtual void resourceLoader_didCancelLoadingRequest(AVAssetResourceLoader*,
                                                      const std::shared_ptr<AVAssetResourceLoadingRequest>&) {}
};

class AVAssetResourceLoader : public NSObject {
 public:
  std::shared_ptr<AVAssetResourceLoaderDelegate> delegate() const;
  // The delegate is held weakly and called on the queue.
  void setDelegate_queue(const std::shared_ptr<AVAssetResourceLoaderDelegate>& delegate, dispatch_queue_t queue);

  // The asset's side. The resource's length (content information), and up
  // to n bytes at an offset; a request left unfinished after its answer is
  // cancelled. Nothing (nullopt, 0) without a delegate or an answer.
  std::optional<uint64_t> ContentLength();
  size_t Read(uint64_t offset, uint8_t* buffer, size_t n);

 private:
  // Hands the request to the delegate on its queue; false when refused.
  bool Ask(const std::shared_ptr<AVAssetResourceLoadingRequest>& request);
  void CancelUnfinished(const std::shared_ptr<AVAssetResourceLoadingRequest>& request);
  mutable std::mutex lock_;
  std::weak_ptr<AVAssetResourceLoaderDelegate> delegate_;
  dispatch_queue_t queue_;
};

class AVURLAsset : public AVAsset {
 public:
  static std::shared_ptr<AVURLAsset> URLAssetWithURL_options(const std::string& url);
  explicit AVURLAsset(std::string url);
  const std::string& URL() const { return url_; }
  std::shared_ptr<AVAssetResourceLoader> resourceLoader() const { return loader_; }

 protected:
  std::unique_ptr<zk::media::MediaFile> OpenMedia() override;

 private:
  std::string url_;
  std::shared_ptr<AVAssetResourceLoader> loader_ = std::make_shared<AVAssetResourceLoader>();
};

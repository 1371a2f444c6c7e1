/*
 * Turns media reads into loading requests answered by a delegate. Each read builds a request,
 * hands it to the delegate synchronously on the delegate's queue, takes whatever bytes the
 * delegate supplied before answering, and then cancels the request if the delegate left it
 * unfinished, telling the delegate so. The content length is fetched the same way, with a two-byte
 * request that also asks for content information. AVURLAsset opens file URLs directly and any
 * other address through such a reader.
 */
#include "platform/media/AVAssetResourceLoader.h"

#include <algorithm>
#include <cstring>

#include "platform/media/MediaFile.h"

int64_t AVAssetResourceLoadingDataRequest::currentOffset() const {
  std::lock_guard<std::mutex> g(lock_);
  // Start of the requested range plus the bytes received so far: offset 100 with 40 bytes given
  // yields 140.
  return offset_ + static_cast<int64_t>(received_.size());
}

void AVAssetResourceLoadingDataRequest::respondWithData(const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  received_.insert(received_.end(), bytes, bytes + n);
}

std::vector<uint8_t> AVAssetResourceLoadingDataRequest::Received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

AVAssetResourceLoadingRequest::AVAssetResourceLoadingRequest(bool contentInformation, int64_t offset, int64_t length)
    : data_(std::make_shared<AVAssetResourceLoadingDataRequest>(offset, length)) {
  if (contentInformation) information_ = std::make_shared<AVAssetResourceLoadingContentInformationRequest>();
}

void AVAssetResourceLoadingRequest::finishLoading() {
  std::lock_guard<std::mutex> g(lock_);
  // A cancelled request can no longer be finished.
  if (!cancelled_) finished_ = true;
}

bool AVAssetResourceLoadingRequest::isFinished() const {
  std::lock_guard<std::mutex> g(lock_);
  return finished_;
}

bool AVAssetResourceLoadingRequest::isCancelled() const {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_;
}

void AVAssetResourceLoadingRequest::Cancel() {
  std::lock_guard<std::mutex> g(lock_);
  cancelled_ = true;
}

std::shared_ptr<AVAssetResourceLoaderDelegate> AVAssetResourceLoader::delegate() const {
  std::lock_guard<std::mutex> g(lock_);
  return delegate_.lock();
}

void AVAssetResourceLoader::setDelegate_queue(const std::shared_ptr<AVAssetResourceLoaderDelegate>& delegate,
                                              dispatch_queue_t queue) {
  std::lock_guard<std::mutex> g(lock_);
  delegate_ = delegate;
  // A null queue means the main queue.
  queue_ = queue ? queue : DispatchQueue::Main();
}

bool AVAssetResourceLoader::Ask(const std::shared_ptr<AVAssetResourceLoadingRequest>& request) {
  std::shared_ptr<AVAssetResourceLoaderDelegate> d;
  dispatch_queue_t queue;
  {
    std::lock_guard<std::mutex> g(lock_);
    d = delegate_.lock();
    queue = queue_;
  }
  if (!d) return false;
  bool taken = false;
  auto self = this;
  // Captures by reference, which holds because both ways of running it finish before Ask returns.
  auto ask = [&] { taken = d->resourceLoader_shouldWaitForLoadingOfRequestedResource(self, request); };
  // Already on the delegate's queue (the player reads on the main thread):
  // asked in place.
  if (!queue || queue->isCurrent()) ask();
  else dispatch_sync(queue, ask);
  return taken;
}

void AVAssetResourceLoader::CancelUnfinished(const std::shared_ptr<AVAssetResourceLoadingRequest>& request) {
  // Finished requests are left alone; others are marked cancelled before the delegate hears of it.
  if (request->isFinished()) return;
  request->Cancel();
  std::shared_ptr<AVAssetResourceLoaderDelegate> d;
  dispatch_queue_t queue;
  {
    std::lock_guard<std::mutex> g(lock_);
    d = delegate_.lock();
    queue = queue_;
  }
  if (!d) return;
  auto tell = [&] { d->resourceLoader_didCancelLoadingRequest(this, request); };
  if (!queue || queue->isCurrent()) tell();
  else dispatch_sync(queue, tell);
}

std::optional<uint64_t> AVAssetResourceLoader::ContentLength() {
  // As the platform does: the content information with the first two bytes.
  auto request = std::make_shared<AVAssetResourceLoadingRequest>(true, 0, 2);
  if (!Ask(request)) return std::nullopt;
  const int64_t length = request->contentInformationRequest()->contentLength();
  CancelUnfinished(request);
  // A length of 0 or below counts as unknown, so a URL asset whose delegate gives none does not
  // open.
  if (length <= 0) return std::nullopt;
  return static_cast<uint64_t>(length);
}

size_t AVAssetResourceLoader::Read(uint64_t offset, uint8_t* buffer, size_t n) {
  auto request = std::make_shared<AVAssetResourceLoadingRequest>(false, static_cast<int64_t>(offset),
                                                                 static_cast<int64_t>(n));
  if (!Ask(request)) return 0;
  // What the delegate gave by its answer; a request it keeps waiting (one
  // that reaches past the end of what it has) is not needed any more.
  const std::vector<uint8_t> got = request->dataRequest()->Received();
  CancelUnfinished(request);
  // At most n bytes are copied even if the delegate gave more: with n 4096, 1000 received copies
  // 1000 and 5000 received copies 4096.
  const size_t k = std::min(n, got.size());
  if (k) std::memcpy(buffer, got.data(), k);
  return k;
}

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURL_options(const std::string& url) {
  return std::make_shared<AVURLAsset>(url);
}

AVURLAsset::AVURLAsset(std::string url) : AVAsset(std::string(), nullptr), url_(std::move(url)) {}

std::unique_ptr<zk::media::MediaFile> AVURLAsset::OpenMedia() {
  // A local file opens as it is; any other address through the loader.
  if (url_.rfind("file://", 0) == 0) return zk::media::MediaFile::OpenPath(url_.substr(7));
  auto loader = loader_;
  const auto length = loader->ContentLength();
  // The length is asked once before opening; without it the media does not open.
  if (!length) return nullptr;
  return zk::media::MediaFile::OpenReader(
      [loader](uint64_t offset, uint8_t* buffer, size_t n) { return loader->Read(offset, buffer, n); }, *length);
}

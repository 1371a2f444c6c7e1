/*
 * Answers the media player's resource-loader callbacks from one byte buffer held in memory.
 * SetData installs the buffer and marks all of it as available. Each request that arrives through
 * resourceLoader_shouldWaitForLoadingOfRequestedResource is queued, and processPendingRequests
 * then fills in the content information and serves the requested bytes. Requests that are fully
 * served are finished and dropped from the queue, and a cancelled request is removed from it.
 * getSchemeVideoURL builds the address whose own scheme makes the media layer send its loading
 * requests here.
 */
#include "ui/preview/VideoURLConnection.h"

#include <algorithm>

namespace {
// The uniform type identifier of a MIME type, for the types served here.
std::string TypeIdentifierForMIMEType(const std::string& mime) {
  // SetData always sets "video/mp4", so in this file the first mapping is the one used; any other
  // type falls back to "public.data".
  if (mime == "video/mp4") return "public.mpeg-4";
  if (mime == "video/quicktime") return "com.apple.quicktime-movie";
  return "public.data";
}
}  // namespace

// offset_ is the start of the available window and downLoadingOffset_ is its length, not its end,
// so the bytes [0, size) count as available. Null data gives an empty window.
void VideoURLConnection::SetData(std::shared_ptr<const std::vector<uint8_t>> data) {
  VideoData_ = std::move(data);
  offset_ = 0;
  downLoadingOffset_ = VideoData_ ? VideoData_->size() : 0;
  mimeType_ = "video/mp4";
}

std::string VideoURLConnection::getSchemeVideoURL(const std::string& url) {
  // The scheme is what comes before the first ":" when no "/", "?" or "#"
  // comes first; a relative address gets the scheme put in front.
  const size_t colon = url.find(':');
  const size_t other = url.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && (other == std::string::npos || colon < other))
    return "streaming" + url.substr(colon);
  return "streaming:" + url;
}

bool VideoURLConnection::resourceLoader_shouldWaitForLoadingOfRequestedResource(
    AVAssetResourceLoader*, const std::shared_ptr<AVAssetResourceLoadingRequest>& request) {
  // Returning true tells the loader this object will answer; because all data is in memory, most
  // requests are finished by the call just below.
  pendingRequests_.push_back(request);
  processPendingRequests();
  return true;
}

void VideoURLConnection::resourceLoader_didCancelLoadingRequest(
    AVAssetResourceLoader*, const std::shared_ptr<AVAssetResourceLoadingRequest>& request) {
  pendingRequests_.erase(std::remove(pendingRequests_.begin(), pendingRequests_.end(), request),
                         pendingRequests_.end());
}

void VideoURLConnection::processPendingRequests() {
  // Finished requests are erased after the loop because erasing inside the range-for would
  // invalidate its iterators.
  std::vector<std::shared_ptr<AVAssetResourceLoadingRequest>> done;
  for (const auto& request : pendingRequests_) {
    if (auto information = request->contentInformationRequest()) fillInContentInformation(information.get());
    if (LoadingDataForRequest(request->dataRequest().get())) {
      request->finishLoading();
      done.push_back(request);
    }
  }
  for (const auto& request : done)
    pendingRequests_.erase(std::remove(pendingRequests_.begin(), pendingRequests_.end(), request),
                           pendingRequests_.end());
}

void VideoURLConnection::fillInContentInformation(AVAssetResourceLoadingContentInformationRequest* information) {
  if (!information) return;
  information->setContentType(TypeIdentifierForMIMEType(mimeType_));
  information->setByteRangeAccessSupported(true);
  information->setContentLength(VideoData_ ? static_cast<int64_t>(VideoData_->size()) : 0);
}

bool VideoURLConnection::LoadingDataForRequest(AVAssetResourceLoadingDataRequest* request) {
  if (!request) return false;
  // A non-zero current offset means earlier responses already moved the request forward, so
  // serving resumes there.
  const int64_t start = request->currentOffset() != 0 ? request->currentOffset() : request->requestedOffset();
  if (!VideoData_) return false;
  const auto first = static_cast<int64_t>(offset_), available = static_cast<int64_t>(offset_ + downLoadingOffset_);
  // Example: 1000 bytes at offset 0 give available 1000. A start of 1200 fails; offset 900 with
  // length 200 responds with 100 bytes and returns false, so the request stays pending.
  if (start > available || start < first) return false;
  const int64_t n = std::min<int64_t>(request->requestedLength(), available - start);
  if (n > 0) request->respondWithData(VideoData_->data() + (start - first), static_cast<size_t>(n));
  return available >= start + request->requestedLength();
}

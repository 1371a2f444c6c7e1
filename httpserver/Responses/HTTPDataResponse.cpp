/*
 * Serves an in-memory byte buffer in pieces. Each read copies up to the requested length from the
 * current offset and then advances the offset. A null buffer counts as empty.
 */
#include "httpserver/Responses/HTTPDataResponse.h"

#include <algorithm>

HTTPDataResponse::HTTPDataResponse(HTTPBytes data) : data_(std::move(data)) {}

uint64_t HTTPDataResponse::contentLength() { return data_ ? data_->size() : 0; }

HTTPBytes HTTPDataResponse::readDataOfLength(uint64_t length) {
  const uint64_t size = contentLength();
  // A position set beyond the data reads nothing.
  if (offset_ >= size) return nullptr;
  // For example, asking for 10 bytes at offset 95 of a 100-byte buffer copies 5 bytes and moves
  // the offset to 100.
  const uint64_t m = std::min<uint64_t>(length, size - offset_);
  auto piece = std::make_shared<std::vector<uint8_t>>(data_->begin() + static_cast<ptrdiff_t>(offset_),
                                                      data_->begin() + static_cast<ptrdiff_t>(offset_ + m));
  offset_ += m;
  return piece;
}

bool HTTPDataResponse::isDone() { return offset_ == contentLength(); }

// A text template served with its placeholders replaced on the fly: a key
// between two separators ("%%USER%%" with separator "%%") becomes the text
// of the dictionary's entry for it. The length is not known in advance, so
// the reply is chunked.
#pragma once

#include "httpserver/Responses/HTTPAsyncFileResponse.h"

class HTTPDynamicFileResponse : public HTTPAsyncFileResponse {
 public:
  using ReplacementDictionary = std::map<std::string, std::string>;

  // Null when the file cannot be used or the separator is empty.
  static std::shared_ptr<HTTPDynamicFileResponse> initWithFilePath_forConnection_separator_replacementDictionary(
      const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection,
      const std::string& separator, ReplacementDictionary dict);
  HTTPDynamicFileResponse(std::string path, uint64_t length, std::weak_ptr<HTTPResponseOwner> connection,
                          std::string separator, ReplacementDictionary dict);

  bool isChunked() override { return true; }
  uint64_t contentLength() override { return 0; }
  void setOffset(uint64_t) override {}
  bool isDone() override;

 protected:
  void processReadBuffer() override;

 private:
  std::vector<uint8_t> separator_;
  ReplacementDictionary replacementDict_;
};

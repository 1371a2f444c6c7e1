// The found-file batch: the JSON text the scan service returns, an object
// whose "FileList" array holds one object per found file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::scan {

// Records of a deleted-file or formatted-scan reply, in array order. An empty
// text, a text that does not parse, a top level that is not an object or a
// "FileList" that is not an array yield none; elements that are not objects
// are passed over and the rest of the batch is read.
std::vector<std::shared_ptr<NSDeletedFileModel>> ReadDeletedFileBatch(const std::string& text);
// Records of a deep-scan reply, with the same rules.
std::vector<std::shared_ptr<NSDeepScanFileModel>> ReadDeepScanFileBatch(const std::string& text);

}  // namespace zk::scan

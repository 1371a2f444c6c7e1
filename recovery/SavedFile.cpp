/*
 * Turns what a copy's target recorded into a SaveFailure, and a SavedFile back into log text. A
 * stop has priority, then write, finish and open errors. Only when the report holds none of these
 * does the copy's own text decide: kStopped, or else an unreadable source.
 */
#include "recovery/SavedFile.h"

#include <cerrno>

#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"

namespace zk::recovery {

namespace {

bool DiskFullError(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }
// Unlike RecoveryTarget's list, this one includes ENOENT, which the target records for an empty
// path.
bool NameError(int e) { return e == EINVAL || e == ENAMETOOLONG || e == EILSEQ || e == EEXIST || e == ENOENT; }

}  // namespace

SaveFailure FailureOfError(int e, bool naming) {
  if (DiskFullError(e)) return SaveFailure::DiskFull;
  // naming makes any error other than a full disk a refused name. Example: EIO from renaming gives
  // NameRefused, while EIO from a write gives NotWritten.
  if (naming || NameError(e)) return SaveFailure::NameRefused;
  return SaveFailure::NotWritten;
}

SaveFailure Classify(const std::optional<std::string>& text, const TargetReport* seen) {
  if (!text || text->empty()) return SaveFailure::None;
  if (seen) {
    if (seen->stopped) return SaveFailure::Stopped;
    if (seen->writeError) return FailureOfError(seen->writeError, false);
    if (seen->finishError) return FailureOfError(seen->finishError, seen->nameRefused);
    if (seen->openError) return FailureOfError(seen->openError, false);
  }
  if (*text == kStopped) return SaveFailure::Stopped;
  return SaveFailure::Unreadable;
}

std::string LogText(const SavedFile& r) {
  switch (r.failure) {
    case SaveFailure::DiskFull: return kDiskFull;
    case SaveFailure::NameRefused: return kNameRefused;
    case SaveFailure::NotWritten: return kWriteFailed;
    // Also covers Unreadable and Stopped: the engine's own text, or kReadFailed when it is empty.
    default: return r.text.empty() ? std::string(kReadFailed) : r.text;
  }
}

}  // namespace zk::recovery

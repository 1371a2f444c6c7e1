// The end of one recovered file, as the recovery tells it apart: written
// (and whether the scan's estimate says it may be damaged), or why not.
#pragma once

#include <optional>
#include <string>

namespace zk::recovery {

struct TargetReport;

enum class SaveFailure { None, DiskFull, Unreadable, NameRefused, NotWritten, Stopped };

// The end of one file.
struct SavedFile {
  SaveFailure failure = SaveFailure::None;
  std::string text;  // the engine's own failure text, "" when saved
  std::string path;  // where it was saved (or was to be)
  bool damaged = false;  // saved, but the estimate says part of its space is used by other files
  bool ok() const { return failure == SaveFailure::None; }
};

// The failure an errno of the destination means (naming: it came from
// giving the file its name).
SaveFailure FailureOfError(int e, bool naming);
// Why a copy that answered text failed, from what its target saw (report
// may be null).
SaveFailure Classify(const std::optional<std::string>& text, const TargetReport* report);
// The log's text of a failed file: the destination's failure when it was
// the destination that failed, else the copy's own text.
std::string LogText(const SavedFile& r);

}  // namespace zk::recovery

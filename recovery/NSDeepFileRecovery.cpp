/*
 * Copies a deep-scan hit, a byte range of the raw device, into a new file, on a detached thread or
 * on the caller's own. The asynchronous entry carries the caller's stop and flush scopes over to
 * its thread and runs SaveDeepFileNow there. SaveDeepFileNow checks the range, opens a reader on
 * it and hands it to the writer. The writer moves the range into a RecoveryTarget one window at a
 * time, reports progress after each window, and calls the completion once with nullopt or a
 * failure text.
 */
#include "recovery/NSDeepFileRecovery.h"

#include <limits>
#include <thread>

#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"

using zk::recovery::RecoveryTarget;

void NSDeepFileRecovery::SaveDeepFile_SavePath_handlerProgress_handler(
    std::shared_ptr<NSDeepScanFileModel> record, const std::string& savePath,
    ProgressBlock progress, CompletionBlock handler) {
  // self keeps this object alive on the detached thread after the caller lets go; shared_from_this
  // needs a shared_ptr owner.
  auto self = shared_from_this();
  // The caller's stop and flush rules go along to the copying thread, and the
  // copy's completion there can read what its target saw.
  const std::atomic<bool>* stop = RecoveryTarget::CurrentStop();
  const bool unsynced = RecoveryTarget::ScopedUnsynced::Current();
  std::thread([self, record = std::move(record), savePath, progress = std::move(progress),
               handler = std::move(handler), stop, unsynced] {
    RecoveryTarget::ScopedStop stopScope(stop);
    RecoveryTarget::ScopedUnsynced syncScope(unsynced);
    // The report lives on the copying thread for the whole copy, so a completion run there can
    // read what its target saw through TargetReport::Current.
    zk::recovery::TargetReport report;
    self->SaveDeepFileNow(record, savePath, progress, handler);
  }).detach();
}

void NSDeepFileRecovery::SaveDeepFileNow(const std::shared_ptr<NSDeepScanFileModel>& record,
                                         const std::string& savePath,
                                         const ProgressBlock& progress,
                                         const CompletionBlock& handler) {
  auto fail = [&](const char* text) {
    if (handler) handler(std::string(text));
  };
  if (!record) return fail(zk::recovery::kReadFailed);
  const uint64_t base = record->Base(), offset = record->Offset();
  const uint64_t window = record->ReadBlockSize();
  const uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A start or a window that does not fit the reader's signed values can name
  // no byte of a device.
  if (base > kMax || offset > kMax - base || window > kMax)
    return fail(zk::recovery::kReadFailed);
  CDiskMappingPointer reader(record->VolumeName(), static_cast<int64_t>(base + offset), 0,
                             static_cast<int64_t>(window), record->ScanBlockSize());
  if (reader.m_Error != CDiskMappingPointer::kReady) return fail(zk::recovery::kReadFailed);
  WriteFileData_DataSize_SavePath_handlerProgress_handler(reader, record->FileSize(), savePath,
                                                          progress, handler);
}

void NSDeepFileRecovery::WriteFileData_DataSize_SavePath_handlerProgress_handler(
    CDiskMappingPointer& reader, uint64_t size, const std::string& savePath,
    const ProgressBlock& progress, const CompletionBlock& handler) {
  auto report = [&](uint64_t done) {
    if (progress) progress(size, done);
  };
  // On a failure text the target is closed without Finish, so it is never given its name; on
  // success a failed Finish still turns the result into kReadFailed.
  auto finish = [&](RecoveryTarget& target, const char* text) {
    // Written means on the medium: a failed flush or close is a failed copy.
    if (text) target.Close();
    else if (!target.Finish()) text = zk::recovery::kReadFailed;
    if (!handler) return;
    if (text) handler(std::string(text));
    else handler(std::nullopt);
  };

  RecoveryTarget target(savePath);
  if (!target.IsOpen()) {
    if (handler) handler(std::string(zk::recovery::kOpenFailed));
    return;
  }
  report(0);
  const uint64_t w = static_cast<uint64_t>(reader.m_ReadBlockBytes);
  // When the window is wider than the file, the whole file is taken in one read. When size equals
  // the window, the loop below does not run and the rest step takes everything.
  if (w > size) {
    const uint8_t* p = reader.Take(static_cast<int64_t>(size));
    if (!p || !target.WriteAt(p, size, 0)) return finish(target, zk::recovery::kReadFailed);
    report(size);
    return finish(target, nullptr);
  }
  uint64_t o = 0;
  // The strict less-than leaves the last piece, up to a full window, to the rest step. For
  // example, with size 10 and window 4 the loop writes bytes 0–4 and 4–8, stops at o = 8, and the
  // rest step writes 2 bytes.
  while (o + w < size) {
    // Marks the current byte as the start, so SeekFromStart(w) moves past the window just taken;
    // if that fails without moving, an absolute seek to the same byte is tried.
    reader.m_StartBase = reader.m_Base;
    reader.m_StartPos = reader.m_Pos;
    const uint8_t* p = reader.Take(static_cast<int64_t>(w));
    if (!p || !target.WriteAt(p, w, o)) return finish(target, zk::recovery::kReadFailed);
    if (!reader.SeekFromStart(static_cast<int64_t>(w)) && reader.m_Base == reader.m_StartBase &&
        reader.m_Pos == reader.m_StartPos)
      reader.SeekTo(reader.m_StartBase + reader.m_StartPos + static_cast<int64_t>(w));
    o += w;
    report(o);
    // The stop is only checked between windows, so a file read in one take is never stopped here.
    if (isStopSave_) return finish(target, zk::recovery::kStopped);
  }
  const uint64_t rest = size - o;
  if (rest > 0) {
    const uint8_t* p = reader.Take(static_cast<int64_t>(rest));
    if (!p || !target.WriteAt(p, rest, o)) return finish(target, zk::recovery::kReadFailed);
  }
  report(size);
  finish(target, nullptr);
}

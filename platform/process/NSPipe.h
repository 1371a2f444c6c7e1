// A one-way pipe: what is written to fileHandleForWriting is read from
// fileHandleForReading. Both ends close themselves when released.
#pragma once

#include <memory>

#include "platform/process/NSFileHandle.h"

class NSPipe {
 public:
  // nullptr when the system has no descriptors left.
  static std::shared_ptr<NSPipe> pipe();

  const std::shared_ptr<NSFileHandle>& fileHandleForReading() const { return reading_; }
  const std::shared_ptr<NSFileHandle>& fileHandleForWriting() const { return writing_; }

  NSPipe(std::shared_ptr<NSFileHandle> reading, std::shared_ptr<NSFileHandle> writing)
      : reading_(std::move(reading)), writing_(std::move(writing)) {}

 private:
  std::shared_ptr<NSFileHandle> reading_;
  std::shared_ptr<NSFileHandle> writing_;
};

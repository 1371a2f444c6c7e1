// The exception-port registrations that were in force before: as objects,
// and as a fixed-size record that crash-time code may read without
// allocating.
#pragma once

#include <memory>
#include <vector>

#include "crashreporter/capture/ZKCrashMachExceptionPort.h"
#include "crashreporter/capture/zkcrash_mach_exception.h"

class ZKCrashMachExceptionPortSet {
 public:
  using Ref = std::shared_ptr<ZKCrashMachExceptionPortSet>;

  // More than EXC_TYPES_COUNT registrations stop the process. The record
  // lists them in order and holds no references of its own.
  static Ref initWithSet(std::vector<ZKCrashMachExceptionPort::Ref> set);
  // Takes over the send right of each entry's port that a fetch or swap
  // handed over. A count above EXC_TYPES_COUNT stops the process.
  static Ref initWithAsyncSafeRepresentation(const zkcrash_mach_exception_port_set& record);

  const std::vector<ZKCrashMachExceptionPort::Ref>& set() const { return _state_set; }
  zkcrash_mach_exception_port_set asyncSafeRepresentation() const { return _asyncSafeRepresentation; }
  std::vector<ZKCrashMachExceptionPort::Ref>::const_iterator begin() const { return _state_set.begin(); }
  std::vector<ZKCrashMachExceptionPort::Ref>::const_iterator end() const { return _state_set.end(); }

 private:
  ZKCrashMachExceptionPortSet() = default;
  std::vector<ZKCrashMachExceptionPort::Ref> _state_set;
  zkcrash_mach_exception_port_set _asyncSafeRepresentation{};
};

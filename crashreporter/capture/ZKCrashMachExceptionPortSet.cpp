/*
 * Builds ZKCrashMachExceptionPortSet from either port objects or a kernel-filled record, keeping
 * both forms in step: _state_set owns the port objects and their send-right references, while the
 * plain record mirrors them for code that cannot allocate. The record's ports stay alive through
 * the objects in _state_set, so a copy of the record is only meaningful while its set lives.
 */
#include "crashreporter/capture/ZKCrashMachExceptionPortSet.h"

#include <syslog.h>

#include <cstring>

#include "crashreporter/async/zkcrash_async.h"

ZKCrashMachExceptionPortSet::Ref ZKCrashMachExceptionPortSet::initWithSet(
    std::vector<ZKCrashMachExceptionPort::Ref> set) {
  // The check runs before any write, so the fixed arrays of EXC_TYPES_COUNT entries are never
  // indexed past their end.
  if (set.size() > EXC_TYPES_COUNT) {
    char message[128];
    zkcrash_async_format(message, sizeof(message), "Set size of %lu exceeds EXC_TYPES_COUNT (%lu)",
                         static_cast<unsigned long>(set.size()), static_cast<unsigned long>(EXC_TYPES_COUNT));
    zkcrash_async_assert_fail(message, "initWithSet", "ZKCrashMachExceptionPortSet.cpp", __LINE__);
  }
  Ref r(new ZKCrashMachExceptionPortSet());
  std::memset(&r->_asyncSafeRepresentation, 0, sizeof(r->_asyncSafeRepresentation));
  uint32_t i = 0;
  // Entries keep vector order, so entry i of the record and element i of set describe the same
  // port.
  for (const auto& port : set) {
    r->_asyncSafeRepresentation.ports[i] = port->server_port();
    r->_asyncSafeRepresentation.masks[i] = port->mask();
    r->_asyncSafeRepresentation.behaviors[i] = port->behavior();
    r->_asyncSafeRepresentation.flavors[i] = port->flavor();
    ++i;
  }
  r->_asyncSafeRepresentation.count = i;
  r->_state_set = std::move(set);
  return r;
}

ZKCrashMachExceptionPortSet::Ref ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(
    const zkcrash_mach_exception_port_set& record) {
  if (record.count > EXC_TYPES_COUNT) {
    char message[128];
    zkcrash_async_format(message, sizeof(message), "Count of %lu exceeds EXC_TYPES_COUNT (%lu)",
                         static_cast<unsigned long>(record.count), static_cast<unsigned long>(EXC_TYPES_COUNT));
    zkcrash_async_assert_fail(message, "initWithAsyncSafeRepresentation", "ZKCrashMachExceptionPortSet.cpp",
                              __LINE__);
  }
  Ref r(new ZKCrashMachExceptionPortSet());
  r->_state_set.reserve(record.count);
  // Per entry, the factory adds one reference and the decrement below removes the one the kernel
  // handed over, so a port that appears in two entries ends with two references, one held by each
  // object.
  for (uint32_t i = 0; i < record.count; ++i) {
    r->_state_set.push_back(ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(
        record.ports[i], record.masks[i], record.behaviors[i], record.flavors[i]));
    // The object holds its own reference now; the one handed over goes.
    if (MACH_PORT_VALID(record.ports[i])) {
      kern_return_t kr = mach_port_mod_refs(mach_task_self(), record.ports[i], MACH_PORT_RIGHT_SEND, -1);
      if (kr != KERN_SUCCESS)
        syslog(LOG_INFO, "[ZKCrashReporter] Unexpected error decrementing mach port reference: %d", kr);
    }
  }
  // The record is copied as given, so asyncSafeRepresentation returns the same entries, in the
  // same order, that built the objects.
  r->_asyncSafeRepresentation = record;
  return r;
}

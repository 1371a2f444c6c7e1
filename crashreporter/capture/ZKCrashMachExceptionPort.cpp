/*
 * Wraps one exception-port registration and moves registrations between the kernel and
 * ZKCrashMachExceptionPortSet. The factory takes its own send-right reference on the port and the
 * destructor drops it, so each object keeps its port alive for as long as it lives. The fetch and
 * swap calls fill a zeroed record whose count starts at the array capacity, then pass that record
 * to the set, which takes over the send rights the kernel handed back.
 */
#include "crashreporter/capture/ZKCrashMachExceptionPort.h"

#include <syslog.h>

#include <cstring>

#include "crashreporter/capture/ZKCrashMachExceptionPortSet.h"

// Invalid ports (MACH_PORT_NULL or dead) are stored as given but get no extra reference, and the
// destructor skips them by the same test, so increments and decrements stay paired.
ZKCrashMachExceptionPort::Ref ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(
    mach_port_t port, exception_mask_t mask, exception_behavior_t behavior, thread_state_flavor_t flavor) {
  Ref r(new ZKCrashMachExceptionPort());
  r->_mask = mask;
  r->_port = port;
  r->_behavior = behavior;
  r->_flavor = flavor;
  if (MACH_PORT_VALID(port)) {
    // A failed increment is only logged; the object is still returned, and its destructor will
    // still try to decrement.
    kern_return_t kr = mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_SEND, 1);
    if (kr != KERN_SUCCESS)
      syslog(LOG_INFO, "[ZKCrashReporter] Unexpected error incrementing mach port reference: %d", kr);
  }
  return r;
}

ZKCrashMachExceptionPort::~ZKCrashMachExceptionPort() {
  if (!MACH_PORT_VALID(_port)) return;
  kern_return_t kr = mach_port_mod_refs(mach_task_self(), _port, MACH_PORT_RIGHT_SEND, -1);
  if (kr != KERN_SUCCESS)
    syslog(LOG_INFO, "[ZKCrashReporter] Unexpected error decrementing mach port reference: %d", kr);
}

namespace {

// count goes in as the capacity of each array and comes back as the number of entries the kernel
// filled; starting it at EXC_TYPES_COUNT lets one entry per exception type fit, and the memset
// leaves unfilled slots zero.
zkcrash_mach_exception_port_set empty_record() {
  zkcrash_mach_exception_port_set record;
  std::memset(&record, 0, sizeof(record));
  record.count = EXC_TYPES_COUNT;
  return record;
}

}  // namespace

std::shared_ptr<ZKCrashMachExceptionPortSet> ZKCrashMachExceptionPort::exceptionPortsForTask_mask_error(
    task_t task, exception_mask_t mask, ZKCrashErrorRef* error) {
  zkcrash_mach_exception_port_set record = empty_record();
  // The send rights in the returned ports now belong to this task; the set built from the record
  // takes them over, and on failure nothing is returned so no set is built.
  kern_return_t kr = task_get_exception_ports(task, mask, record.masks, &record.count, record.ports, record.behaviors,
                                              record.flavors);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to fetch mach exception ports");
    return nullptr;
  }
  return ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(record);
}

std::shared_ptr<ZKCrashMachExceptionPortSet> ZKCrashMachExceptionPort::exceptionPortsForThread_mask_error(
    thread_t thread, exception_mask_t mask, ZKCrashErrorRef* error) {
  zkcrash_mach_exception_port_set record = empty_record();
  kern_return_t kr = thread_get_exception_ports(thread, mask, record.masks, &record.count, record.ports,
                                                record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to fetch mach exception ports");
    return nullptr;
  }
  return ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(record);
}

bool ZKCrashMachExceptionPort::registerForTask_previousPortSet_error(
    task_t task, std::shared_ptr<ZKCrashMachExceptionPortSet>* previous, ZKCrashErrorRef* error) {
  zkcrash_mach_exception_port_set record = empty_record();
  // Installs this object's port, mask, behavior and flavor and reports the registrations it
  // replaced, in a single kernel call.
  kern_return_t kr = task_swap_exception_ports(task, _mask, _port, _behavior, _flavor, record.masks, &record.count,
                                               record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to swap mach exception ports");
    return false;
  }
  auto set = ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(record);
  // Without previous, the set is still built and then dropped at return, which releases the send
  // rights the swap handed back.
  if (previous != nullptr) *previous = std::move(set);
  return true;
}

bool ZKCrashMachExceptionPort::registerForThread_previousPortSet_error(
    thread_t thread, std::shared_ptr<ZKCrashMachExceptionPortSet>* previous, ZKCrashErrorRef* error) {
  zkcrash_mach_exception_port_set record = empty_record();
  kern_return_t kr = thread_swap_exception_ports(thread, _mask, _port, _behavior, _flavor, record.masks,
                                                 &record.count, record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to swap mach exception ports");
    return false;
  }
  auto set = ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(record);
  if (previous != nullptr) *previous = std::move(set);
  return true;
}

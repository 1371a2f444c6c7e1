// One exception-port registration (port, mask, behavior, flavor) that can
// be fetched from or swapped into a task or a thread. The object owns one
// send-right reference of its port.
#pragma once

#include <memory>

#include "crashreporter/report/ZKCrashReporterError.h"
#include "platform/mach/zk_mach_exc.h"

class ZKCrashMachExceptionPortSet;

class ZKCrashMachExceptionPort {
 public:
  using Ref = std::shared_ptr<ZKCrashMachExceptionPort>;

  static Ref initWithServerPort_mask_behavior_flavor(mach_port_t port, exception_mask_t mask,
                                                     exception_behavior_t behavior, thread_state_flavor_t flavor);
  ~ZKCrashMachExceptionPort();
  ZKCrashMachExceptionPort(const ZKCrashMachExceptionPort&) = delete;
  ZKCrashMachExceptionPort& operator=(const ZKCrashMachExceptionPort&) = delete;

  exception_mask_t mask() const { return _mask; }
  mach_port_t server_port() const { return _port; }
  exception_behavior_t behavior() const { return _behavior; }
  thread_state_flavor_t flavor() const { return _flavor; }

  // The registrations in force for the mask; nullptr with a Mach error.
  static std::shared_ptr<ZKCrashMachExceptionPortSet> exceptionPortsForTask_mask_error(task_t task,
                                                                                      exception_mask_t mask,
                                                                                      ZKCrashErrorRef* error);
  static std::shared_ptr<ZKCrashMachExceptionPortSet> exceptionPortsForThread_mask_error(thread_t thread,
                                                                                        exception_mask_t mask,
                                                                                        ZKCrashErrorRef* error);

  // Installs this registration; the replaced ones go to *previous when
  // given. false with a Mach error.
  bool registerForTask_previousPortSet_error(task_t task, std::shared_ptr<ZKCrashMachExceptionPortSet>* previous,
                                             ZKCrashErrorRef* error);
  bool registerForThread_previousPortSet_error(thread_t thread,
                                               std::shared_ptr<ZKCrashMachExceptionPortSet>* previous,
                                               ZKCrashErrorRef* error);

 private:
  ZKCrashMachExceptionPort() = default;
  exception_mask_t _mask = 0;
  mach_port_t _port = MACH_PORT_NULL;
  exception_behavior_t _behavior = 0;
  thread_state_flavor_t _flavor = 0;
};

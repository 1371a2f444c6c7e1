// An IOKit-shaped interface to in-process services: matching by class name,
// iterators, user-client connections and structure calls.
//
// Services are published by loaded kernel-extension bundles (KextManager.h):
// every "IOClass" of a loaded bundle's personalities for which a service
// class is registered here becomes one matchable service. Each connection
// gets its own user client from the class's factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/iokit/PowerAssertion.h"  // IOReturn and its first codes
#include "platform/mach/zk_mach.h"          // mach_port_t, mach_task_self

using io_object_t = uint32_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_connect_t = io_object_t;
using task_port_t = task_t;

inline constexpr IOReturn kIOReturnNoDevice = int32_t(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPrivileged = int32_t(0xE00002C1);
inline constexpr IOReturn kIOReturnNotOpen = int32_t(0xE00002CD);
inline constexpr IOReturn kIOReturnIOError = int32_t(0xE00002CA);
inline constexpr IOReturn kIOReturnUnsupported = int32_t(0xE00002C7);
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr mach_port_t kIOMainPortDefault = 0;

// A matching dictionary for a class name.
zk::PlistValue IOServiceMatching(const char* className);
kern_return_t IOServiceGetMatchingServices(mach_port_t port, const zk::PlistValue& matching,
                                           io_iterator_t* iterator);
// The next service of the iterator; 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOConnectCallStructMethod(io_connect_t connect, uint32_t selector, const void* input,
                                        size_t inputSize, void* output, size_t* outputSize);
// Waits until no registration is in progress (at once here).
kern_return_t IOKitWaitQuiet(mach_port_t port, const void* waitTime);

namespace zk {

// One user-client connection's handler of structure calls.
class IOUserClient {
 public:
  virtual ~IOUserClient() = default;
  virtual IOReturn ExternalMethod(uint32_t selector, const void* input, size_t inputSize, void* output,
                                  size_t* outputSize) = 0;
};

// Registers the class that answers connections to services of that name.
void IORegisterServiceClass(const std::string& className, std::function<std::unique_ptr<IOUserClient>()> factory);
// Publishes or withdraws the services of a class (KextManager does this).
void IOPublishService(const std::string& className);
void IOWithdrawService(const std::string& className);
bool IOServiceClassRegistered(const std::string& className);

// Test hooks: make IOServiceOpen answer an error (kIOReturnSuccess: normal);
// count the structure calls per selector; the most calls seen in progress at once.
void IOSetServiceOpenResult(IOReturn result);
uint64_t IOStructCallCount(uint32_t selector);
int IOMaxConcurrentStructCalls();
void IOResetForTesting();

}  // namespace zk

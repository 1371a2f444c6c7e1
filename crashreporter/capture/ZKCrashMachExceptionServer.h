// Receives the task's Mach exception messages on a port of its own and
// hands each one to a callback on a dedicated detached thread, then
// replies with the callback's return code. The faulting thread waits for
// that reply while the callback runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "crashreporter/capture/ZKCrashMachExceptionPort.h"
#include "crashreporter/report/ZKCrashReporterError.h"
#include "platform/mach/zk_mach_exc.h"

typedef kern_return_t (*ZKCrashMachExceptionServerCallback)(task_t task, thread_t thread,
                                                            exception_type_t exception_type,
                                                            mach_exception_data_t code,
                                                            mach_msg_type_number_t code_count, void* context);

struct zkcrash_exception_server_context {
  mach_port_t server_thread;
  mach_port_t server_port;
  mach_port_t notify_port;
  mach_port_t port_set;
  ZKCrashMachExceptionServerCallback callback;
  void* context;
  pthread_mutex_t lock;
  pthread_cond_t server_cond;
  std::atomic<bool> stop_requested;
  bool stopped;       // under lock: the stop handshake finished
  bool thread_ended;  // under lock: the thread ended on its own (no handshake will come)
  bool thread_made;
};

// Wire layout of the 64-bit-code exception request and of the reply.
namespace zkcrash_exc_wire {
constexpr size_t kThreadPort = 28;
constexpr size_t kTaskPort = 40;
constexpr size_t kExceptionType = 60;
constexpr size_t kCodeCount = 64;
constexpr size_t kCodes = 68;
constexpr size_t kMinRequestSize = 84;  // two codes
constexpr size_t kReplySize = 36;
constexpr size_t kReplyReturnCode = 32;
constexpr mach_msg_id_t kStopMessageId = static_cast<mach_msg_id_t>(0xdeadbeef);
}  // namespace zkcrash_exc_wire

class ZKCrashMachExceptionServer {
 public:
  using Ref = std::shared_ptr<ZKCrashMachExceptionServer>;

  static Ref initWithCallBack_context_error(ZKCrashMachExceptionServerCallback callback, void* context,
                                            ZKCrashErrorRef* error);
  // Stops the thread (the stop handshake) and releases the ports.
  ~ZKCrashMachExceptionServer();
  ZKCrashMachExceptionServer(const ZKCrashMachExceptionServer&) = delete;
  ZKCrashMachExceptionServer& operator=(const ZKCrashMachExceptionServer&) = delete;

  mach_port_t serverThread() const;
  // A new send right for the server port (the caller owns it), or
  // MACH_PORT_NULL with a Mach error.
  mach_port_t copySendRightForServerAndReturningError(ZKCrashErrorRef* error);
  // A registration of the server port for the mask, with behavior
  // EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES and x86_THREAD_STATE.
  ZKCrashMachExceptionPort::Ref exceptionPortWithMask_error(exception_mask_t mask, ZKCrashErrorRef* error);

  // Tests: the server's ports.
  const zkcrash_exception_server_context* contextForTesting() const { return _serverContext; }

 private:
  ZKCrashMachExceptionServer() = default;
  zkcrash_exception_server_context* _serverContext = nullptr;
};

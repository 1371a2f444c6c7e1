/*
 * Runs a detached thread that receives Mach exception requests on a port set, checks each
 * request's size, passes its task, thread, exception type and 64-bit codes to the registered
 * callback, and replies with the callback's result. Construction builds the shared context in
 * order: mutex and condition, server and notify receive rights, a no-senders request, the port
 * set, then the thread, whose kernel id init waits for. The context's flags, guarded by its lock
 * and condition, drive the stop handshake: the destructor sets stop_requested, sends a stop
 * message to the notify port and waits for stopped or thread_ended before freeing the context.
 */
#include "crashreporter/capture/ZKCrashMachExceptionServer.h"

#include <errno.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crashreporter/async/zkcrash_async.h"

namespace {

using namespace zkcrash_exc_wire;

// memcpy reads a field at any byte offset, so wire fields need no alignment; T must be trivially
// copyable.
template <typename T>
T read_at(const uint8_t* msg, size_t at) {
  T v;
  std::memcpy(&v, msg + at, sizeof(T));
  return v;
}

// Formats into a stack buffer and writes straight to fd 2, so reporting a failed allocation needs
// no allocation of its own.
void write_stderr(const char* format, unsigned value) {
  char line[128];
  size_t n = zkcrash_async_format(line, sizeof(line), format, value);
  zkcrash_async_write_fully(2, line, n);
}

// Builds a MIG-style reply in a stack buffer: header, the NDR record after the 24-byte header,
// then the return code at kReplyReturnCode, and sends it without waiting for anything back.
kern_return_t exception_server_reply(const mach_msg_header_t* request, kern_return_t code) {
  alignas(8) uint8_t reply[kReplySize];
  mach_msg_header_t h;
  // The reply goes to the request's reply port with the disposition the request gave it, and asks
  // for no reply of its own.
  h.msgh_bits = MACH_MSGH_BITS_REMOTE(request->msgh_bits);
  h.msgh_size = kReplySize;
  h.msgh_remote_port = request->msgh_remote_port;
  h.msgh_local_port = MACH_PORT_NULL;
  h.msgh_voucher_port = 0;
  // By MIG convention a reply's id is the request's id plus 100.
  h.msgh_id = request->msgh_id + 100;
  std::memcpy(reply, &h, sizeof(h));
  std::memcpy(reply + 24, &NDR_record, sizeof(NDR_record));
  std::memcpy(reply + kReplyReturnCode, &code, sizeof(code));
  return mach_msg(reinterpret_cast<mach_msg_header_t*>(reply), MACH_SEND_MSG, kReplySize, 0, MACH_PORT_NULL,
                  MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
}

// The thread ended without the stop handshake: whoever releases the
// server must not wait for it.
void end_abnormally(zkcrash_exception_server_context* ctx) {
  pthread_mutex_lock(&ctx->lock);
  ctx->thread_ended = true;
  pthread_cond_broadcast(&ctx->server_cond);
  pthread_mutex_unlock(&ctx->lock);
}

// Publishes its kernel thread id before anything else, so init can return even if the later
// allocation fails; every exit path sets either stopped or thread_ended.
void* exception_server_thread(void* arg) {
  auto* ctx = static_cast<zkcrash_exception_server_context*>(arg);
  pthread_mutex_lock(&ctx->lock);
  ctx->server_thread = static_cast<mach_port_t>(syscall(SYS_gettid));
  pthread_cond_broadcast(&ctx->server_cond);
  pthread_mutex_unlock(&ctx->lock);

  // Rounds up to whole pages: with 4096-byte pages the mask is 4095, so a minimum size of 100
  // becomes 4096 and 5000 becomes 8192.
  mach_vm_size_t size = (kMinRequestSize + vm_page_mask) & ~vm_page_mask;
  mach_vm_address_t buffer = 0;
  kern_return_t kr = vm_allocate(mach_task_self(), &buffer, size, VM_FLAGS_ANYWHERE);
  if (kr != KERN_SUCCESS) {
    write_stderr("Unexpected error in vm_allocate(): %x\n", static_cast<unsigned>(kr));
    end_abnormally(ctx);
    return nullptr;
  }
  for (;;) {
    auto* request = reinterpret_cast<mach_msg_header_t*>(buffer);
    // The header is reset each round because the previous message overwrote it.
    request->msgh_local_port = ctx->port_set;
    request->msgh_size = static_cast<mach_msg_size_t>(size);
    kr = mach_msg(request, MACH_RCV_MSG | MACH_RCV_LARGE, 0, static_cast<mach_msg_size_t>(size), ctx->port_set,
                  MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
    // With MACH_RCV_LARGE an oversized message stays queued and msgh_size reports its size, so the
    // buffer is regrown and the next pass receives the same message.
    if (kr == MACH_RCV_TOO_LARGE) {
      mach_vm_size_t needed = (request->msgh_size + vm_page_mask) & ~vm_page_mask;
      vm_deallocate(mach_task_self(), buffer, size);
      size = needed;
      buffer = 0;
      kr = vm_allocate(mach_task_self(), &buffer, size, VM_FLAGS_ANYWHERE);
      if (kr != KERN_SUCCESS) {
        write_stderr("Unexpected error in vm_allocate(): 0x%x\n", static_cast<unsigned>(kr));
        end_abnormally(ctx);
        return nullptr;
      }
      continue;
    }
    // Nothing was received, so there is no one to reply to; the loop simply waits again.
    if (kr != MACH_MSG_SUCCESS) {
      ZKCRASH_ASYNC_LOG_AS("exception_server_thread", "Unexpected error in mach_msg(): 0x%x",
                           static_cast<unsigned>(kr));
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    if (request->msgh_local_port == ctx->notify_port) {
      // The no-senders notification needs no reply and does not stop the server.
      if (request->msgh_id == MACH_NOTIFY_NO_SENDERS) continue;
      // The stop id counts only after the destructor has set stop_requested; otherwise the message
      // is handled like a request and gets the size check and a reply.
      if (request->msgh_id == kStopMessageId && ctx->stop_requested.load()) {
        pthread_mutex_lock(&ctx->lock);
        ctx->stopped = true;
        pthread_cond_broadcast(&ctx->server_cond);
        pthread_mutex_unlock(&ctx->lock);
        // Only the buffer is freed here; the context belongs to the destructor, which is waiting
        // on server_cond.
        vm_deallocate(mach_task_self(), buffer, size);
        return nullptr;
      }
    }
    // A request must hold the codes its count announces; a shorter one
    // would have the callback read past the message.
    kern_return_t result;
    const uint64_t msg_size = request->msgh_size;
    // The count is read only once the message is long enough to contain it; otherwise it reads 0
    // and the size check rejects the message.
    const uint32_t count = msg_size >= kMinRequestSize ? read_at<uint32_t>(bytes, kCodeCount) : 0;
    // The 64-bit product cannot overflow: with count 2 the message must hold at least kCodes + 16
    // bytes, or it is answered with KERN_FAILURE and the callback is not called.
    if (msg_size < kMinRequestSize || msg_size < kCodes + uint64_t(count) * 8) {
      ZKCRASH_ASYNC_LOG_AS("exception_server_thread", "Unexpected message size of %llu",
                           static_cast<unsigned long long>(msg_size));
      result = KERN_FAILURE;
    } else {
      // The codes sit 4 bytes past an 8-byte boundary; moved down over
      // the count (already read) they are aligned for the callback.
      std::memmove(reinterpret_cast<void*>(buffer + kCodeCount), reinterpret_cast<const void*>(buffer + kCodes),
                   size_t(count) * 8);
      auto* codes = reinterpret_cast<mach_exception_data_t>(buffer + kCodeCount);
      // The callback's return value becomes the reply's return code, which tells the sender
      // whether the exception was handled.
      result = ctx->callback(read_at<mach_port_t>(bytes, kTaskPort), read_at<mach_port_t>(bytes, kThreadPort),
                             read_at<exception_type_t>(bytes, kExceptionType), codes, count, ctx->context);
    }
    // Every received request is answered, rejected ones included, so its sender is not left
    // waiting.
    kr = exception_server_reply(request, result);
    if (kr != MACH_MSG_SUCCESS)
      ZKCRASH_ASYNC_LOG_AS("exception_server_thread", "Unexpected failure replying to Mach exception message: 0x%x",
                           static_cast<unsigned>(kr));
  }
}

// Each right is released only when its field is not MACH_PORT_NULL, so a context whose setup
// failed partway releases just what it allocated.
void release_ports(zkcrash_exception_server_context* ctx) {
  const task_t self = mach_task_self();
  // The notify port's own send right, then every receive right and the
  // set; dropping a receive right destroys what is still queued on it.
  if (ctx->notify_port != MACH_PORT_NULL) mach_port_deallocate(self, ctx->notify_port);
  if (ctx->server_port != MACH_PORT_NULL) mach_port_mod_refs(self, ctx->server_port, MACH_PORT_RIGHT_RECEIVE, -1);
  if (ctx->notify_port != MACH_PORT_NULL) mach_port_mod_refs(self, ctx->notify_port, MACH_PORT_RIGHT_RECEIVE, -1);
  if (ctx->port_set != MACH_PORT_NULL) mach_port_mod_refs(self, ctx->port_set, MACH_PORT_RIGHT_PORT_SET, -1);
}

// The context was placement-constructed in calloc memory, so it is destroyed explicitly and then
// freed; ports go first, then the condition and the mutex.
void free_context(zkcrash_exception_server_context* ctx) {
  release_ports(ctx);
  pthread_cond_destroy(&ctx->server_cond);
  pthread_mutex_destroy(&ctx->lock);
  ctx->~zkcrash_exception_server_context();
  free(ctx);
}

}  // namespace

// After _serverContext is set, every failure just returns nullptr: the only Ref is dropped and the
// destructor frees the context, stopping no thread because thread_made is still false.
ZKCrashMachExceptionServer::Ref ZKCrashMachExceptionServer::initWithCallBack_context_error(
    ZKCrashMachExceptionServerCallback callback, void* context, ZKCrashErrorRef* error) {
  void* memory = calloc(1, sizeof(zkcrash_exception_server_context));
  if (memory == nullptr) {
    zkcrash_set_posix_error(error, ENOMEM, "Failed to allocate the exception server's context");
    return nullptr;
  }
  auto* ctx = new (memory) zkcrash_exception_server_context();
  ctx->callback = callback;
  ctx->context = context;

  int err = pthread_mutex_init(&ctx->lock, nullptr);
  if (err != 0) {
    zkcrash_set_posix_error(error, err, "Mutex initialization failed");
    free(ctx);
    return nullptr;
  }
  err = pthread_cond_init(&ctx->server_cond, nullptr);
  if (err != 0) {
    zkcrash_set_posix_error(error, err, "Condition initialization failed");
    pthread_mutex_destroy(&ctx->lock);
    free(ctx);
    return nullptr;
  }
  Ref server(new ZKCrashMachExceptionServer());
  server->_serverContext = ctx;  // from here on, the destructor releases what exists

  const task_t self = mach_task_self();
  // The notify port is allocated only when the server port succeeded, so one check covers both.
  kern_return_t kr = mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &ctx->server_port);
  if (kr == KERN_SUCCESS) kr = mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &ctx->notify_port);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to allocate exception server's port");
    return nullptr;
  }
  // This send right lets the destructor send the stop message to the notify port with COPY_SEND.
  kr = mach_port_insert_right(self, ctx->notify_port, ctx->notify_port, MACH_MSG_TYPE_MAKE_SEND);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to add send right to exception server's port");
    return nullptr;
  }
  mach_port_t previous = MACH_PORT_NULL;
  // When no send rights to the server port remain, the kernel delivers MACH_NOTIFY_NO_SENDERS to
  // the notify port through a send-once right; any previously registered port is not used.
  kr = mach_port_request_notification(self, ctx->server_port, MACH_NOTIFY_NO_SENDERS, 1, ctx->notify_port,
                                      MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to request MACH_NOTIFY_NO_SENDERS on the exception server's port");
    return nullptr;
  }
  // Moving both receive rights into one set lets the thread block in a single mach_msg on
  // exception requests and control messages alike.
  kr = mach_port_allocate(self, MACH_PORT_RIGHT_PORT_SET, &ctx->port_set);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to allocate exception server's port set");
    return nullptr;
  }
  kr = mach_port_move_member(self, ctx->server_port, ctx->port_set);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to add exception server port to port set");
    return nullptr;
  }
  kr = mach_port_move_member(self, ctx->notify_port, ctx->port_set);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to add exception server notify port to port set");
    return nullptr;
  }

  pthread_attr_t attr;
  err = pthread_attr_init(&attr);
  if (err != 0) {
    zkcrash_set_posix_error(error, err, "Failed to initialize pthread_attr");
    return nullptr;
  }
  // Detached, the thread is never joined; its end is signalled through stopped or thread_ended
  // instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  err = pthread_create(&thread, &attr, exception_server_thread, ctx);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    zkcrash_set_posix_error(error, err, "Failed to create exception server thread");
    return nullptr;
  }
  // The thread's port is its kernel id, which it publishes itself.
  pthread_mutex_lock(&ctx->lock);
  // thread_made tells the destructor there is a thread to stop; it is set under the lock before
  // waiting for the thread to publish its id.
  ctx->thread_made = true;
  while (ctx->server_thread == MACH_PORT_NULL) pthread_cond_wait(&ctx->server_cond, &ctx->lock);
  pthread_mutex_unlock(&ctx->lock);
  return server;
}

ZKCrashMachExceptionServer::~ZKCrashMachExceptionServer() {
  zkcrash_exception_server_context* ctx = _serverContext;
  if (ctx == nullptr) return;
  pthread_mutex_lock(&ctx->lock);
  // If the thread already ended abnormally, no stop message is sent, because nothing would receive
  // it.
  const bool running = ctx->thread_made && !ctx->thread_ended;
  pthread_mutex_unlock(&ctx->lock);
  if (running) {
    bool expected = false;
    // The flag is set before the message is sent, so the thread accepts the stop id when it
    // arrives.
    ctx->stop_requested.compare_exchange_strong(expected, true);
    mach_msg_header_t stop;
    stop.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    stop.msgh_size = sizeof(stop);
    stop.msgh_remote_port = ctx->notify_port;
    stop.msgh_local_port = MACH_PORT_NULL;
    stop.msgh_voucher_port = 0;
    stop.msgh_id = kStopMessageId;
    kern_return_t kr = mach_msg(&stop, MACH_SEND_MSG, sizeof(stop), 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE,
                                MACH_PORT_NULL);
    if (kr != MACH_MSG_SUCCESS) {
      syslog(LOG_INFO, "[ZKCrashReporter] Unexpected error sending termination message to background thread: %d",
             kr);
      return;  // the thread may still use the context: it stays
    }
    pthread_mutex_lock(&ctx->lock);
    while (!ctx->stopped && !ctx->thread_ended) pthread_cond_wait(&ctx->server_cond, &ctx->lock);
    pthread_mutex_unlock(&ctx->lock);
  }
  free_context(ctx);
}

mach_port_t ZKCrashMachExceptionServer::serverThread() const {
  // Stops the process when there is no context instead of dereferencing null.
  if (_serverContext == nullptr) zkcrash_async_assert_fail("No handler registered!", "serverThread",
                                                          "ZKCrashMachExceptionServer.cpp", __LINE__);
  pthread_mutex_lock(&_serverContext->lock);
  mach_port_t thread = _serverContext->server_thread;
  pthread_mutex_unlock(&_serverContext->lock);
  return thread;
}

// The caller receives one new send-right reference and must release it; a failure returns
// MACH_PORT_NULL with the error set.
mach_port_t ZKCrashMachExceptionServer::copySendRightForServerAndReturningError(ZKCrashErrorRef* error) {
  pthread_mutex_lock(&_serverContext->lock);
  kern_return_t kr = mach_port_insert_right(mach_task_self(), _serverContext->server_port,
                                            _serverContext->server_port, MACH_MSG_TYPE_MAKE_SEND);
  mach_port_t port = _serverContext->server_port;
  pthread_mutex_unlock(&_serverContext->lock);
  if (kr != KERN_SUCCESS) {
    zkcrash_set_mach_error(error, kr, "Failed to insert Mach send right");
    return MACH_PORT_NULL;
  }
  return port;
}

ZKCrashMachExceptionPort::Ref ZKCrashMachExceptionServer::exceptionPortWithMask_error(exception_mask_t mask,
                                                                                   ZKCrashErrorRef* error) {
  // The port object takes its own reference in its factory, so the one copied here is released
  // after construction, leaving the object as the holder.
  mach_port_t port = copySendRightForServerAndReturningError(error);
  if (!MACH_PORT_VALID(port)) return nullptr;
  auto result = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(
      port, mask, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, x86_THREAD_STATE);
  mach_port_deallocate(mach_task_self(), port);
  return result;
}

// A program that enables the crash reporter in its Mach-exception mode and
// then crashes the way its second argument asks. Run by the Mach capture
// tests as a child process:
//
//   zk_mach_crash_helper <base path> <mode>
//
// Modes: segv_maperr, int3, threads (a fault while a second thread
// waits), earlier_success (an exception handler registered before the
// reporter makes a read-only page writable and answers KERN_SUCCESS; the
// faulting write then goes through and the program prints "survived" and
// exits 0), handoff (the start-up crash unit in Mach mode: hands a pending
// report to <base>/logs, prints "crash <file name>" and "enabled <0|1>",
// exits 0).
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "crashreporter/capture/ZKCrashReporter.h"
#include "crashreporter/capture/ZKCrashUnit.h"
#include "platform/mach/zk_mach_exc.h"

extern "C" {
__attribute__((noinline)) void zk_mach_crash_site(const char* mode);
}

namespace {

std::string g_base;
mach_port_t g_earlier = MACH_PORT_NULL;
void* g_page = nullptr;

void* waiting_thread(void*) {
  for (;;) pause();
  return nullptr;
}

// The handler that had the exceptions before the reporter.
void* earlier_server(void*) {
  alignas(8) uint8_t buf[4096];
  for (;;) {
    auto* h = reinterpret_cast<mach_msg_header_t*>(buf);
    if (mach_msg(h, MACH_RCV_MSG, 0, sizeof(buf), g_earlier, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL) !=
        MACH_MSG_SUCCESS)
      continue;
    int32_t type = 0;
    int64_t codes[2] = {0, 0};
    memcpy(&type, buf + 60, 4);
    memcpy(codes, buf + 68, 16);
    mprotect(g_page, 4096, PROT_READ | PROT_WRITE);
    printf("earlier id=%d type=%d code=%lld\n", h->msgh_id, type, static_cast<long long>(codes[0]));
    fflush(stdout);
    alignas(8) uint8_t reply[36] = {};
    mach_msg_header_t r = {MACH_MSGH_BITS_REMOTE(h->msgh_bits), 36, h->msgh_remote_port, MACH_PORT_NULL, 0,
                           h->msgh_id + 100};
    memcpy(reply, &r, sizeof(r));
    memcpy(reply + 24, &NDR_record, 8);
    mach_msg(reinterpret_cast<mach_msg_header_t*>(reply), MACH_SEND_MSG, 36, 0, MACH_PORT_NULL,
             MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  }
  return nullptr;
}

ZKCrashReporterConfig::Ref mach_config() {
  return ZKCrashReporterConfig::
      initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
          ZKCrashReporterSignalHandlerTypeMach, ZKCrashReporterSymbolicationStrategyAll, true, g_base);
}

}  // namespace

void zk_mach_crash_site(const char* mode) {
  std::string m = mode;
  if (m == "segv_maperr") {
    *reinterpret_cast<volatile int*>(16) = 1;
  } else if (m == "int3") {
    __asm__ volatile("int3");
  } else if (m == "threads") {
    pthread_t t;
    pthread_create(&t, nullptr, waiting_thread, nullptr);
    usleep(50000);
    *reinterpret_cast<volatile int*>(16) = 1;
  } else if (m == "earlier_success") {
    *static_cast<volatile int*>(g_page) = 1;
  }
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  g_base = argv[1];
  const std::string mode = argv[2];

  if (mode == "handoff") {
    zk::CrashUnitHooks hooks;
    hooks.config = mach_config();
    hooks.logFolder = g_base + "/logs";
    hooks.outputIsTerminal = false;
    hooks.crashText = [](const std::string&, const std::string& name, const std::string&) {
      printf("crash %s\n", name.c_str());
    };
    auto reporter = zk::InstallCrashUnit(hooks);
    printf("enabled %d\n", reporter != nullptr ? 1 : 0);
    return 0;
  }

  if (mode == "earlier_success") {
    g_page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const task_t self = mach_task_self();
    if (mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &g_earlier) != KERN_SUCCESS ||
        mach_port_insert_right(self, g_earlier, g_earlier, MACH_MSG_TYPE_MAKE_SEND) != KERN_SUCCESS ||
        task_set_exception_ports(self, EXC_MASK_BAD_ACCESS, g_earlier, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES,
                                 x86_THREAD_STATE) != KERN_SUCCESS)
      return 6;
    pthread_t t;
    pthread_create(&t, nullptr, earlier_server, nullptr);
  }

  // Named after the process, as the crash unit's reporter is.
  auto reporter = ZKCrashReporter::initWithConfiguration(mach_config());
  ZKCrashErrorRef error;
  if (!reporter->enableCrashReporterAndReturnError(&error)) {
    fprintf(stderr, "enable failed: %s\n", error ? error->localizedDescription.value_or("").c_str() : "");
    return 4;
  }
  zk_mach_crash_site(argv[2]);
  printf("survived\n");
  return 0;
}

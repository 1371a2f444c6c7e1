// A program that enables the crash reporter and then crashes the way its
// second argument asks. Run by the capture tests as a child process:
//
//   zk_crash_helper <base path> <mode> [options...]
//
// Modes: segv_maperr, segv_accerr, bus_adrerr, intdiv, ud2, int3, abort,
// out_of_range, stack_overflow, deep (a 600-frame-deep fault), threads (a
// fault while a second thread waits), none (enable and exit 0),
// enable_twice (prints the second enable's error code), live (writes a
// live report to <base>/live.bin and exits 0), chain_unhandled (raises
// SIGUSR1 at a callback that handles nothing; use with nohandler).
// Options: "nohandler" skips enabling; "sigign" installs SIG_IGN for
// SIGTRAP before enabling.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crashreporter/capture/ZKCrashReporter.h"
#include "crashreporter/capture/ZKCrashSignalHandler.h"

extern "C" {
__attribute__((noinline)) void zk_crash_site(const char* mode);
__attribute__((noinline)) void zk_crash_level1(const char* mode);
__attribute__((noinline)) void zk_crash_level2(const char* mode);
__attribute__((noinline)) int zk_crash_recurse(volatile int depth);
__attribute__((noinline)) int zk_crash_deep(int depth);
}

static std::string g_base;

int zk_crash_recurse(volatile int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  return zk_crash_recurse(depth + 1) + pad[0];
}

int zk_crash_deep(int depth) {
  if (depth == 0) {
    *reinterpret_cast<volatile int*>(16) = 1;
    return 0;
  }
  return zk_crash_deep(depth - 1) + 1;
}

static bool unhandled_callback(int, siginfo_t*, void*, void*, signal_callback_link*) { return false; }

static void* waiting_thread(void*) {
  for (;;) pause();
  return nullptr;
}

void zk_crash_site(const char* mode) {
  std::string m = mode;
  if (m == "segv_maperr") {
    *reinterpret_cast<volatile int*>(16) = 1;
  } else if (m == "segv_accerr") {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  } else if (m == "bus_adrerr") {
    std::string path = g_base + "/truncated";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (ftruncate(fd, 4096) != 0) _exit(3);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (ftruncate(fd, 0) != 0) _exit(3);
    volatile int v = *static_cast<volatile int*>(page);
    (void)v;
  } else if (m == "intdiv") {
    // In assembly: a sanitizer's division check must not get there first.
    int eax = 10, edx = 0, zero = 0;
    __asm__ volatile("idivl %2" : "+a"(eax), "+d"(edx) : "r"(zero));
  } else if (m == "ud2") {
    __builtin_trap();
  } else if (m == "int3") {
    __asm__ volatile("int3");
  } else if (m == "abort") {
    abort();
  } else if (m == "out_of_range") {
    std::vector<int> v;
    volatile int x = v.at(5);
    (void)x;
  } else if (m == "stack_overflow") {
    zk_crash_recurse(0);
  } else if (m == "deep") {
    zk_crash_deep(600);
  } else if (m == "threads") {
    pthread_t t;
    pthread_create(&t, nullptr, waiting_thread, nullptr);
    usleep(50000);
    *reinterpret_cast<volatile int*>(16) = 1;
  }
}

void zk_crash_level1(const char* mode) {
  zk_crash_site(mode);
  __asm__ volatile("");  // keeps the call from becoming a tail call
}

void zk_crash_level2(const char* mode) {
  zk_crash_level1(mode);
  __asm__ volatile("");
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  g_base = argv[1];
  const std::string mode = argv[2];
  bool enable = true;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "nohandler") == 0) enable = false;
    if (strcmp(argv[i], "sigign") == 0) signal(SIGTRAP, SIG_IGN);
  }
  auto config = ZKCrashReporterConfig::
      initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
          ZKCrashReporterSignalHandlerTypeBSD, ZKCrashReporterSymbolicationStrategyAll, true, g_base);
  auto reporter = ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
      std::string("com.zemvok/crash-helper"), std::string("1.0"), std::string("1.0.0"), config);
  if (enable) {
    ZKCrashErrorRef error;
    if (!reporter->enableCrashReporterAndReturnError(&error)) {
      fprintf(stderr, "enable failed: %s\n", error ? error->localizedDescription.value_or("").c_str() : "");
      return 4;
    }
  }
  if (mode == "none") return 0;
  if (mode == "chain_unhandled") {
    // A callback that handles nothing, over a default action: the signal
    // must end the process rather than come back to the handler.
    ZKCrashErrorRef error;
    ZKCrashSignalHandler::sharedHandler()->registerHandlerForSignal_callback_context_error(
        SIGUSR1, unhandled_callback, nullptr, &error);
    raise(SIGUSR1);
    return 0;
  }
  if (mode == "enable_twice") {
    ZKCrashErrorRef error;
    auto second = ZKCrashReporter::initWithConfiguration(config);
    bool ok = second->enableCrashReporterAndReturnError(&error);
    printf("%d %ld\n", ok ? 1 : 0, error ? error->code : -1L);
    return 0;
  }
  if (mode == "live") {
    ZKCrashErrorRef error;
    auto data = reporter->generateLiveReportAndReturnError(&error);
    if (!data) return 5;
    std::ofstream(g_base + "/live.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    return 0;
  }
  zk_crash_level2(argv[2]);
  return 0;  // a mode that did not crash
}

// Writes the committed fixture crash report: a SIGSEGV of the application
// that came in as a Mach EXC_BAD_ACCESS after an uncaught exception was
// recorded, with two threads, symbolicated and bare frames, a frame outside
// every image, and an image list holding a duplicate base, a zero-sized
// image and an image based at 0.
//
//   cmake --build <build> --target zk_report_fixture
//   <build>/crashreporter/zk_report_fixture tests/crashreporter/fixtures/report/zemvok-segv.zkcrash

#include <cstdio>

#include "crashreporter/report/tools/ReportBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  using namespace zkreport;
  // Starts from the builder's defaults and then sets each shown field explicitly, so the log
  // contents follow from this function.
  Report r;
  r.reportUuid = std::vector<uint8_t>{0x3f, 0x2a, 0x9c, 0x41, 0x07, 0xd5, 0x4e, 0x8b,
                                      0xa1, 0x66, 0x0c, 0x5e, 0xf2, 0x19, 0x84, 0xd7};
  r.operatingSystem = 0;
  r.osVersion = "10.15.7";
  r.osBuild = "19H2";
  r.architecture = 1;
  r.timestamp = 1765530000;  // 2025-12-12 09:00:00 UTC
  r.model = "MacBookPro16,1";
  r.cpuType = 0x1000007;
  r.cpuSubtype = 8;
  r.processorCount = 8;
  r.logicalProcessorCount = 16;
  r.identifier = "com.zemvok.datarecovery";
  r.version = "512";
  r.marketingVersion = "3.2.1";
  r.processName = "Zemvok";
  r.processId = 4242;
  r.processPath = "/Applications/Zemvok.app/Contents/MacOS/Zemvok";
  r.parentProcessName = "launchd";
  r.parentProcessId = 1;
  r.native = true;
  r.startTime = 1765529400;

  const uint64_t app = 0x10a3c2000, kernel = 0x7fff6b0d1000, dyld = 0x7fff6af93000,
                 foundation = 0x7fff34a1b000;
  Thread crashed;
  crashed.crashed = true;
  const char* names[] = {"rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9",
                         "r10", "r11", "r12", "r13", "r14", "r15", "rflags", "cs", "fs", "gs"};
  // There are 21 names and 21 registers. Each value is 0x1000 times its index plus 0x2b, so rax at
  // index 3 gets 0x302b, before the first three values are replaced below.
  for (int i = 0; i < 21; i++) crashed.registers.push_back({names[i], 0x1000ull * i + 0x2b});
  // rip equals the pc of the crashed thread's first frame, app + 0x1f3a.
  crashed.registers[0].second = app + 0x1f3a;
  crashed.registers[1].second = 0x7ffee3b5c6f0;
  crashed.registers[2].second = 0x7ffee3b5c6c0;
  // The second frame lies inside the app image (offset 0x24d1 of size 0x6f000) but has no symbol.
  // The last, 0x7fff00001234, lies in no image's base-to-base+size range: it is above libzero's
  // end at 0x1000 and below every other base.
  crashed.frames = {
      {app + 0x1f3a, std::make_pair(std::string("-[NSRecvoeryFileWindow RecvoeryFile:]"), app + 0x1e80)},
      {app + 0x24d1, std::nullopt},
      {foundation + 0x5c2e, std::make_pair(std::string("___NSThread__start__"), foundation + 0x5b10)},
      {kernel + 0x2f3e, std::make_pair(std::string("_pthread_start"), kernel + 0x2e70)},
      {0x7fff00001234, std::nullopt},
  };
  Thread idle;
  // The _start frame sits one byte past its symbol's start address.
  idle.frames = {
      {kernel + 0x1a2, std::make_pair(std::string("_mach_msg_trap"), kernel + 0x198)},
      {dyld + 0x3cc9, std::make_pair(std::string("_start"), dyld + 0x3cc8)},
  };
  // idle comes first, so packReport numbers it 0 and the crashed thread 1.
  r.threads = {idle, crashed};

  auto uuid = [](uint8_t seed) {
    std::vector<uint8_t> u(16);
    // Each byte is seed times 17 plus 29 per index, wrapped to 8 bits. For seed 1 the last byte is
    // 17 + 15*29 = 452, stored as 196.
    for (int i = 0; i < 16; i++) u[i] = static_cast<uint8_t>(seed * 17 + i * 29);
    return u;
  };
  // The fifth entry repeats the kernel image exactly, and libempty has size 0 with no uuid or code
  // type. libzero is based at 0, and libdyld has no uuid.
  r.images = {
      {app, 0x6f000, "/Applications/Zemvok.app/Contents/MacOS/Zemvok", uuid(1),
       std::make_pair(0x1000007ull, 3ull)},
      {kernel, 0x2d000, "/usr/lib/system/libsystem_kernel.dylib", uuid(2),
       std::make_pair(0x1000007ull, 3ull)},
      {dyld, 0x4000, "/usr/lib/system/libdyld.dylib", std::nullopt, std::make_pair(0x1000007ull, 3ull)},
      {foundation, 0x350000, "/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation",
       uuid(3), std::make_pair(0x1000007ull, 0x80000003ull)},
      {kernel, 0x2d000, "/usr/lib/system/libsystem_kernel.dylib", uuid(2),
       std::make_pair(0x1000007ull, 3ull)},
      {0x7fff20000000, 0, "/usr/lib/libempty.dylib", std::nullopt, std::nullopt},
      {0, 0x1000, "/usr/lib/libzero.dylib", std::nullopt, std::make_pair(0x1000007ull, 3ull)},
  };

  r.exception = Report::Exception{
      "NSInvalidArgumentException",
      "-[__NSCFString objectForKey:]: unrecognized selector sent to instance 0x600000c04000",
      {{foundation + 0x1200, std::make_pair(std::string("_objc_exception_throw"), foundation + 0x11f0)},
       {app + 0x1f00, std::make_pair(std::string("-[NSRecvoeryFileWindow RecvoeryFile:]"), app + 0x1e80)}}};
  r.signalName = "SIGSEGV";
  r.signalCode = "SEGV_MAPERR";
  r.signalAddress = 0x18;
  // The second Mach code equals signalAddress, 0x18.
  r.mach = Report::Mach{1, {1, 0x18}};
  r.customData = std::vector<uint8_t>{'c', 'h', 'a', 'n', 'n', 'e', 'l', '=', '7'};

  std::vector<uint8_t> bytes = reportFile(r);
  FILE* f = std::fopen(argv[1], "wb");
  // A failure to open, write or close is reported through perror on the output path and exit
  // status 1. A wrong argument count already exited with 2.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

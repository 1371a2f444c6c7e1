// Builds crash report files in the order and shape the crash log writer
// produces them, through the same field encoder: every nested message is
// measured with a NULL output first, then written. Used by the fixture
// tool and by the tests; not part of the library.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crashreporter/report/zkcrash_report_format.h"
#include "crashreporter/report/zkcrash_writer_pack.h"

namespace zkreport {

// One backtrace entry; without a symbol only the program counter is written.
struct Frame {
  uint64_t pc = 0;
  std::optional<std::pair<std::string, uint64_t>> symbol;  // name, start address
};

// Thread numbers are not stored here; packReport uses the thread's index in Report::threads
// instead.
struct Thread {
  bool crashed = false;
  std::vector<std::pair<std::string, uint64_t>> registers;  // written before the frames
  std::vector<Frame> frames;
};

// Fields left nullopt are omitted from the image message.
struct Image {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  std::optional<std::vector<uint8_t>> uuid;
  std::optional<std::pair<uint64_t, uint64_t>> codeType;  // CPU type, subtype (Mach encoding)
};

// Inputs for packReport. Every optional left nullopt, and every sub-message whose has flag is
// false, is left out of the file. All remaining fields are always written, even when zero or
// empty.
struct Report {
  std::optional<std::vector<uint8_t>> reportUuid = std::vector<uint8_t>(16, 0);
  bool userRequested = false;

  bool hasSystemInfo = true;
  std::optional<uint32_t> operatingSystem = 0;  // MAC_OS_X
  std::string osVersion = "10.15.7";
  std::optional<std::string> osBuild = std::string("19H2");
  std::optional<uint32_t> architecture = 1;  // X86_64
  int64_t timestamp = 0;

  bool hasMachineInfo = true;
  std::optional<std::string> model;
  uint64_t cpuType = 0x1000007, cpuSubtype = 3;
  uint32_t processorCount = 4, logicalProcessorCount = 8;

  std::string identifier = "com.zemvok.datarecovery";
  std::string version = "1";
  std::optional<std::string> marketingVersion;

  bool hasProcessInfo = true;
  std::optional<std::string> processName;
  uint32_t processId = 0;
  std::optional<std::string> processPath;
  std::optional<std::string> parentProcessName;
  uint32_t parentProcessId = 0;
  bool native = true;
  uint64_t startTime = 0;

  std::vector<Thread> threads;
  std::vector<Image> images;

  struct Exception {
    std::string name, reason;
    std::vector<Frame> frames;
  };
  std::optional<Exception> exception;

  std::string signalName = "SIGSEGV", signalCode = "SEGV_MAPERR";
  uint64_t signalAddress = 0;
  struct Mach {
    uint64_t type = 0;
    std::vector<uint64_t> codes;
  };
  std::optional<Mach> mach;

  std::optional<std::vector<uint8_t>> customData;
};

using Out = const zkcrash_writer_output*;
using Body = std::function<size_t(Out)>;

// Output that appends every written chunk to the vector behind bytes. The callback always returns
// true, so no write through it reports failure. The vector must outlive every use of the returned
// output.
inline zkcrash_writer_output vectorOutput(std::vector<uint8_t>* bytes) {
  return zkcrash_writer_output{
      [](void* ctx, const void* data, size_t length) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        v->insert(v->end(), p, p + length);
        return true;
      },
      bytes};
}

// A message-typed field: measure the body, write tag and size, write the body.
inline size_t packMessage(Out out, uint32_t field, const Body& body) {
  // The first call, with a NULL output, only measures. The body must produce the same bytes both
  // times, since this size is written ahead of what the second call emits.
  uint32_t size = static_cast<uint32_t>(body(nullptr));
  // With a NULL out this returns the byte count without writing. An enclosing packMessage relies
  // on that when it measures this message as part of its own body.
  size_t n = zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_MESSAGE, &size);
  // Skipped when measuring, so in that mode the body runs once. A nested body therefore runs three
  // times in all: once for the outer measurement, then once to measure and once to write when the
  // outer body is written.
  if (out != nullptr) body(out);
  // Tag-and-length bytes plus the body; for example, a body that measures 12 bytes gives n + 12.
  return n + size;
}

inline size_t packU64(Out out, uint32_t field, uint64_t v) {
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_UINT64, &v);
}
inline size_t packU32(Out out, uint32_t field, uint32_t v) {
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_UINT32, &v);
}
inline size_t packEnum(Out out, uint32_t field, uint32_t v) {
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_ENUM, &v);
}
inline size_t packBool(Out out, uint32_t field, bool v) {
  // The value is handed over as a single byte holding 0 or 1.
  uint8_t b = v ? 1 : 0;
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_BOOL, &b);
}
inline size_t packString(Out out, uint32_t field, const std::string& s) {
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_STRING, s.c_str());
}
inline size_t packBytes(Out out, uint32_t field, const std::vector<uint8_t>& b) {
  // The bytes are referenced, not copied, so b must stay alive for the call; an empty vector gives
  // a zero-length field.
  zkcrash_writer_bytes bytes{b.size(), b.data()};
  return zkcrash_writer_pack(out, field, ZKCRASH_PROTOBUF_C_TYPE_BYTES, &bytes);
}

inline size_t packProcessor(Out out, uint32_t field, uint64_t type, uint64_t subtype) {
  return packMessage(out, field, [&](Out o) {
    // The encoding field is always the Mach one, so type and subtype go out exactly as given.
    return packEnum(o, ZKCRASH_REPORT_PROCESSOR_ENCODING_ID, ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH) +
           packU64(o, ZKCRASH_REPORT_PROCESSOR_TYPE_ID, type) +
           packU64(o, ZKCRASH_REPORT_PROCESSOR_SUBTYPE_ID, subtype);
  });
}

inline size_t packFrame(Out out, uint32_t field, const Frame& frame) {
  return packMessage(out, field, [&](Out o) {
    // The pc is always written, even when it is 0.
    size_t n = packU64(o, ZKCRASH_REPORT_STACKFRAME_PC_ID, frame.pc);
    if (frame.symbol) {
      n += packMessage(o, ZKCRASH_REPORT_STACKFRAME_SYMBOL_ID, [&](Out s) {
        return packString(s, ZKCRASH_REPORT_SYMBOL_NAME_ID, frame.symbol->first) +
               packU64(s, ZKCRASH_REPORT_SYMBOL_START_ADDRESS_ID, frame.symbol->second);
      });
    }
    return n;
  });
}

// The report body, fields in the writer's order: 9, 1, 8, 2, 7, every 3,
// every 4, 5, 6, 10.
inline size_t packReport(Out out, const Report& r) {
  size_t n = 0;
  // Report info is always written, with userRequested always present and the uuid only when set.
  n += packMessage(out, ZKCRASH_REPORT_REPORT_INFO_ID, [&](Out o) {
    size_t k = packBool(o, ZKCRASH_REPORT_REPORT_INFO_USER_REQUESTED_ID, r.userRequested);
    if (r.reportUuid) k += packBytes(o, ZKCRASH_REPORT_REPORT_INFO_UUID_ID, *r.reportUuid);
    return k;
  });
  if (r.hasSystemInfo) {
    n += packMessage(out, ZKCRASH_REPORT_SYSTEM_INFO_ID, [&](Out o) {
      size_t k = 0;
      if (r.operatingSystem) k += packEnum(o, ZKCRASH_REPORT_SYSINFO_OS_TYPE_ID, *r.operatingSystem);
      k += packString(o, ZKCRASH_REPORT_SYSINFO_OS_VERSION_ID, r.osVersion);
      if (r.osBuild) k += packString(o, ZKCRASH_REPORT_SYSINFO_OS_BUILD_ID, *r.osBuild);
      if (r.architecture)
        k += packEnum(o, ZKCRASH_REPORT_SYSINFO_ARCHITECTURE_TYPE_ID, *r.architecture);
      // The timestamp is the one signed field, written as INT64 from a local copy.
      int64_t ts = r.timestamp;
      k += zkcrash_writer_pack(o, ZKCRASH_REPORT_SYSINFO_TIMESTAMP_ID, ZKCRASH_PROTOBUF_C_TYPE_INT64, &ts);
      return k;
    });
  }
  if (r.hasMachineInfo) {
    n += packMessage(out, ZKCRASH_REPORT_MACHINE_INFO_ID, [&](Out o) {
      size_t k = 0;
      if (r.model) k += packString(o, ZKCRASH_REPORT_MACHINE_INFO_MODEL_ID, *r.model);
      // Machine info always carries a processor sub-message, even when model is absent.
      k += packProcessor(o, ZKCRASH_REPORT_MACHINE_INFO_PROCESSOR_ID, r.cpuType, r.cpuSubtype);
      k += packU32(o, ZKCRASH_REPORT_MACHINE_INFO_PROCESSOR_COUNT_ID, r.processorCount);
      k += packU32(o, ZKCRASH_REPORT_MACHINE_INFO_LOGICAL_PROCESSOR_COUNT_ID, r.logicalProcessorCount);
      return k;
    });
  }
  // App info has no has flag, so it is always written, with the marketing version only when set.
  n += packMessage(out, ZKCRASH_REPORT_APP_INFO_ID, [&](Out o) {
    size_t k = packString(o, ZKCRASH_REPORT_APP_INFO_APP_IDENTIFIER_ID, r.identifier) +
               packString(o, ZKCRASH_REPORT_APP_INFO_APP_VERSION_ID, r.version);
    if (r.marketingVersion)
      k += packString(o, ZKCRASH_REPORT_APP_INFO_APP_MARKETING_VERSION_ID, *r.marketingVersion);
    return k;
  });
  if (r.hasProcessInfo) {
    n += packMessage(out, ZKCRASH_REPORT_PROCESS_INFO_ID, [&](Out o) {
      size_t k = 0;
      if (r.processName) k += packString(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_NAME_ID, *r.processName);
      k += packU32(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_ID_ID, r.processId);
      if (r.processPath) k += packString(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_PATH_ID, *r.processPath);
      if (r.parentProcessName)
        k += packString(o, ZKCRASH_REPORT_PROCESS_INFO_PARENT_PROCESS_NAME_ID, *r.parentProcessName);
      k += packU32(o, ZKCRASH_REPORT_PROCESS_INFO_PARENT_PROCESS_ID_ID, r.parentProcessId);
      k += packBool(o, ZKCRASH_REPORT_PROCESS_INFO_NATIVE_ID, r.native);
      k += packU64(o, ZKCRASH_REPORT_PROCESS_INFO_START_TIME_ID, r.startTime);
      return k;
    });
  }
  for (size_t t = 0; t < r.threads.size(); t++) {
    const Thread& thread = r.threads[t];
    n += packMessage(out, ZKCRASH_REPORT_THREAD_ID, [&](Out o) {
      // The thread number is the index t, so the order of r.threads decides it: the first thread
      // is 0, the next 1.
      size_t k = packU32(o, ZKCRASH_REPORT_THREAD_THREAD_NUMBER_ID, static_cast<uint32_t>(t)) +
                 packBool(o, ZKCRASH_REPORT_THREAD_CRASHED_ID, thread.crashed);
      for (const auto& reg : thread.registers) {
        k += packMessage(o, ZKCRASH_REPORT_THREAD_REGISTERS_ID, [&](Out g) {
          return packString(g, ZKCRASH_REPORT_THREAD_REGISTER_NAME_ID, reg.first) +
                 packU64(g, ZKCRASH_REPORT_THREAD_REGISTER_VALUE_ID, reg.second);
        });
      }
      // Frames follow all registers, in vector order.
      for (const auto& frame : thread.frames) k += packFrame(o, ZKCRASH_REPORT_THREAD_FRAMES_ID, frame);
      return k;
    });
  }
  for (const Image& image : r.images) {
    n += packMessage(out, ZKCRASH_REPORT_BINARY_IMAGE_ID, [&](Out o) {
      // Size comes first, then base address, then name; uuid and code type follow only when set.
      size_t k = packU64(o, ZKCRASH_REPORT_BINARY_IMAGE_SIZE_ID, image.size) +
                 packU64(o, ZKCRASH_REPORT_BINARY_IMAGE_ADDR_ID, image.base) +
                 packString(o, ZKCRASH_REPORT_BINARY_IMAGE_NAME_ID, image.name);
      if (image.uuid) k += packBytes(o, ZKCRASH_REPORT_BINARY_IMAGE_UUID_ID, *image.uuid);
      if (image.codeType)
        k += packProcessor(o, ZKCRASH_REPORT_BINARY_IMAGE_CODE_TYPE_ID, image.codeType->first,
                           image.codeType->second);
      return k;
    });
  }
  // The exception message and its frames are written only when exception is set.
  if (r.exception) {
    n += packMessage(out, ZKCRASH_REPORT_EXCEPTION_ID, [&](Out o) {
      size_t k = packString(o, ZKCRASH_REPORT_EXCEPTION_NAME_ID, r.exception->name) +
                 packString(o, ZKCRASH_REPORT_EXCEPTION_REASON_ID, r.exception->reason);
      for (const auto& frame : r.exception->frames)
        k += packFrame(o, ZKCRASH_REPORT_EXCEPTION_FRAME_ID, frame);
      return k;
    });
  }
  // The signal message is always written. The Mach sub-message goes in only when mach is set, with
  // one repeated codes field per code, in order.
  n += packMessage(out, ZKCRASH_REPORT_SIGNAL_ID, [&](Out o) {
    size_t k = packString(o, ZKCRASH_REPORT_SIGNAL_NAME_ID, r.signalName) +
               packString(o, ZKCRASH_REPORT_SIGNAL_CODE_ID, r.signalCode) +
               packU64(o, ZKCRASH_REPORT_SIGNAL_ADDRESS_ID, r.signalAddress);
    if (r.mach) {
      k += packMessage(o, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_ID, [&](Out m) {
        size_t c = packU64(m, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_TYPE_ID, r.mach->type);
        for (uint64_t code : r.mach->codes)
          c += packU64(m, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_CODES_ID, code);
        return c;
      });
    }
    return k;
  });
  // Custom data is a bytes field of the report itself rather than a sub-message, and it comes
  // last.
  if (r.customData) n += packBytes(out, ZKCRASH_REPORT_CUSTOM_DATA_ID, *r.customData);
  return n;
}

// A whole report file: the header and the body.
inline std::vector<uint8_t> reportFile(const Report& r) {
  // The vector is first sized to the header, so the header is filled in place. The body, appended
  // by vectorOutput, then starts right after it at offset ZKCRASH_REPORT_FILE_HEADER_SIZE.
  std::vector<uint8_t> bytes(ZKCRASH_REPORT_FILE_HEADER_SIZE);
  zkcrash_report_file_header(bytes.data());
  zkcrash_writer_output out = vectorOutput(&bytes);
  // The returned length is not used: the written bytes are already in the vector.
  packReport(&out, r);
  return bytes;
}

}  // namespace zkreport

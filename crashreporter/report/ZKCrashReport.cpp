/*
 * Turns a serialized crash report into an immutable ZKCrashReport. decodeCrashData_error checks
 * the file header and unpacks the payload into a Message owned by MessagePtr, which frees it when
 * initWithData_error returns. initWithData_error then runs the extract*_error helpers in a fixed
 * order. Each helper checks its required fields and builds one info object; on the first problem
 * it sets error through zkcrash_report_set_error and returns nullptr or nullopt, and the whole
 * report is refused. Machine info is read before system info so its processor can be reused there,
 * and its processor also decides the mask applied to every stack frame's pc.
 */
#include "crashreporter/report/ZKCrashReport.h"

#include <cstdio>
#include <cstring>

#include "crashreporter/report/zkcrash_report_format.h"

namespace {

constexpr long kInvalid = ZKCrashReporterErrorCrashReportInvalid;
constexpr uint64_t kNoMask = ~0ULL;
constexpr uint64_t kArm64ePcMask = 0xfffffffffULL;  // the low 36 bits
constexpr size_t kMaxMachExceptionCodes = 255;

// Records kInvalid with text and returns nullptr, which converts to whatever shared_ptr the caller
// returns.
std::nullptr_t refuse(ZKCrashErrorRef* error, const char* text) {
  zkcrash_report_set_error(error, kInvalid, text);
  return nullptr;
}

// Keeps a missing field (null) distinct from an empty string.
std::optional<std::string> optionalText(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

}  // namespace

// Frees with the default allocator (nullptr), matching the nullptr allocator passed to unpack.
void ZKCrashReport::MessageDeleter::operator()(Message* m) const {
  zkcrash__crash_report__free_unpacked(m, nullptr);
}

ZKCrashReport::ZKCrashReport(std::shared_ptr<const ZKCrashReportSystemInfo> systemInfo,
                             std::shared_ptr<const ZKCrashReportMachineInfo> machineInfo,
                             std::shared_ptr<const ZKCrashReportApplicationInfo> applicationInfo,
                             std::shared_ptr<const ZKCrashReportProcessInfo> processInfo,
                             std::shared_ptr<const ZKCrashReportSignalInfo> signalInfo,
                             std::shared_ptr<const ZKCrashReportMachExceptionInfo> machExceptionInfo,
                             std::vector<ZKCrashReportThreadInfoRef> threads,
                             std::vector<ZKCrashReportBinaryImageInfoRef> images,
                             std::shared_ptr<const ZKCrashReportExceptionInfo> exceptionInfo,
                             std::optional<std::vector<uint8_t>> customData,
                             std::optional<std::array<uint8_t, 16>> uuid)
    : systemInfo_(std::move(systemInfo)),
      machineInfo_(std::move(machineInfo)),
      applicationInfo_(std::move(applicationInfo)),
      processInfo_(std::move(processInfo)),
      signalInfo_(std::move(signalInfo)),
      machExceptionInfo_(std::move(machExceptionInfo)),
      threads_(std::move(threads)),
      images_(std::move(images)),
      exceptionInfo_(std::move(exceptionInfo)),
      customData_(std::move(customData)),
      uuid_(uuid) {}

ZKCrashReport::MessagePtr ZKCrashReport::decodeCrashData_error(const uint8_t* data, size_t length,
                                                               ZKCrashErrorRef* error) {
  // The length must exceed the header, so a file holding only a header is refused as truncated.
  if (length <= ZKCRASH_REPORT_FILE_HEADER_SIZE) {
    zkcrash_report_set_error(error, kInvalid, "Could not decode truncated crash log");
    return nullptr;
  }
  if (std::memcmp(data, ZKCRASH_REPORT_FILE_MAGIC, ZKCRASH_REPORT_FILE_MAGIC_SIZE) != 0) {
    zkcrash_report_set_error(error, kInvalid, "Could not decode invalid crash log header");
    return nullptr;
  }
  // The version byte sits directly after the magic.
  uint8_t version = data[ZKCRASH_REPORT_FILE_MAGIC_SIZE];
  if (version != ZKCRASH_REPORT_FILE_VERSION) {
    // The buffer holds the fixed text and any version number; snprintf truncates rather than
    // overflowing.
    char text[96];
    std::snprintf(text, sizeof text, "Could not decode unsupported crash report version: %d",
                  static_cast<int>(version));
    zkcrash_report_set_error(error, kInvalid, text);
    return nullptr;
  }
  // Only the bytes after the header are handed to the unpacker.
  Message* message = zkcrash__crash_report__unpack(nullptr, length - ZKCRASH_REPORT_FILE_HEADER_SIZE,
                                                   data + ZKCRASH_REPORT_FILE_HEADER_SIZE);
  if (message == nullptr) {
    zkcrash_report_set_error(error, kInvalid, "An unknown error occured decoding the crash report");
    return nullptr;
  }
  return MessagePtr(message);
}

ZKCrashReportProcessorInfoRef ZKCrashReport::extractProcessorInfo_error(
    const Zkcrash__CrashReport__Processor* processor, ZKCrashErrorRef* error) {
  if (processor == nullptr)
    return refuse(error, "Crash report is missing processor info section");
  // Only the processor section's presence is checked; encoding, type and subtype are taken as
  // stored.
  return std::make_shared<ZKCrashReportProcessorInfo>(static_cast<int32_t>(processor->encoding),
                                                      processor->type, processor->subtype);
}

// Fallback used when no machine processor is available. Only the six listed architectures get a
// type and subtype; any other value refuses the report.
ZKCrashReportProcessorInfoRef ZKCrashReport::synthesizeProcessorInfoFromArchitecture_error(
    int architecture, ZKCrashErrorRef* error) {
  uint64_t type, subtype;
  switch (architecture) {
    case ZKCRASH_REPORT_ARCH_X86_32: type = 7; subtype = 3; break;
    case ZKCRASH_REPORT_ARCH_X86_64: type = 0x1000007; subtype = 3; break;
    case ZKCRASH_REPORT_ARCH_ARMV6: type = 12; subtype = 6; break;
    case ZKCRASH_REPORT_ARCH_PPC: type = 18; subtype = 0; break;
    case ZKCRASH_REPORT_ARCH_PPC64: type = 0x1000012; subtype = 0; break;
    case ZKCRASH_REPORT_ARCH_ARMV7: type = 12; subtype = 9; break;
    default:
      return refuse(error, "Crash report has an unknown architecture");
  }
  return std::make_shared<ZKCrashReportProcessorInfo>(ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH,
                                                      type, subtype);
}

// os_version is required and os_build is optional. A caller-supplied processorInfo takes
// precedence over one synthesized from architecture. A timestamp of 0 is treated as absent, and a
// missing operating_system becomes ZKCRASH_REPORT_OS_UNKNOWN.
std::shared_ptr<const ZKCrashReportSystemInfo> ZKCrashReport::extractSystemInfo_processorInfo_error(
    const Zkcrash__CrashReport__SystemInfo* systemInfo, ZKCrashReportProcessorInfoRef processorInfo,
    ZKCrashErrorRef* error) {
  if (systemInfo == nullptr)
    return refuse(error, "Crash report is missing System Information section");
  if (systemInfo->os_version == nullptr)
    return refuse(error, "Crash report is missing System Information OS version field");
  if (processorInfo == nullptr) {
    processorInfo = synthesizeProcessorInfoFromArchitecture_error(systemInfo->architecture, error);
    if (processorInfo == nullptr) return nullptr;
  }
  std::optional<ZKCrashDate> timestamp;
  if (systemInfo->timestamp != 0) timestamp = ZKCrashDate(std::chrono::seconds(systemInfo->timestamp));
  int32_t os = systemInfo->has_operating_system ? static_cast<int32_t>(systemInfo->operating_system)
                                                : ZKCRASH_REPORT_OS_UNKNOWN;
  return std::make_shared<ZKCrashReportSystemInfo>(
      os, systemInfo->os_version, optionalText(systemInfo->os_build),
      static_cast<int32_t>(systemInfo->architecture), std::move(processorInfo), timestamp);
}

// The processor subsection is required here even though the machine section itself is optional in
// the report.
std::shared_ptr<const ZKCrashReportMachineInfo> ZKCrashReport::extractMachineInfo_error(
    const Zkcrash__CrashReport__MachineInfo* machineInfo, ZKCrashErrorRef* error) {
  if (machineInfo == nullptr)
    return refuse(error, "Crash report is missing Machine Information section");
  auto processor = extractProcessorInfo_error(machineInfo->processor, error);
  if (processor == nullptr) return nullptr;
  return std::make_shared<ZKCrashReportMachineInfo>(optionalText(machineInfo->model),
                                                    std::move(processor),
                                                    machineInfo->processor_count,
                                                    machineInfo->logical_processor_count);
}

// identifier and version are required; marketing_version may be absent.
std::shared_ptr<const ZKCrashReportApplicationInfo> ZKCrashReport::extractApplicationInfo_error(
    const Zkcrash__CrashReport__ApplicationInfo* applicationInfo, ZKCrashErrorRef* error) {
  if (applicationInfo == nullptr)
    return refuse(error, "Crash report is missing Application Information section");
  if (applicationInfo->identifier == nullptr)
    return refuse(error, "Crash report is missing Application Information app identifier field");
  if (applicationInfo->version == nullptr)
    return refuse(error, "Crash report is missing Application Information app version field");
  return std::make_shared<ZKCrashReportApplicationInfo>(
      applicationInfo->identifier, applicationInfo->version,
      optionalText(applicationInfo->marketing_version));
}

// Only the section itself is required; the start time is used only when has_start_time is set, and
// any nonzero native counts as true.
std::shared_ptr<const ZKCrashReportProcessInfo> ZKCrashReport::extractProcessInfo_error(
    const Zkcrash__CrashReport__ProcessInfo* processInfo, ZKCrashErrorRef* error) {
  if (processInfo == nullptr)
    return refuse(error, "Crash report is missing Process Information section");
  std::optional<ZKCrashDate> start;
  if (processInfo->has_start_time)
    start = ZKCrashDate(std::chrono::seconds(static_cast<int64_t>(processInfo->start_time)));
  return std::make_shared<ZKCrashReportProcessInfo>(
      optionalText(processInfo->process_name), processInfo->process_id,
      optionalText(processInfo->process_path), start,
      optionalText(processInfo->parent_process_name), processInfo->parent_process_id,
      processInfo->native != 0);
}

ZKCrashReportSymbolInfoRef ZKCrashReport::extractSymbolInfo_error(
    const Zkcrash__CrashReport__Symbol* symbol, ZKCrashErrorRef* error) {
  // A symbol without its (required) name can only be built by hand; it is
  // refused like a missing symbol rather than read through a null pointer.
  if (symbol == nullptr || symbol->name == nullptr)
    return refuse(error, "Crash report is missing symbol information");
  return std::make_shared<ZKCrashReportSymbolInfo>(
      symbol->name, symbol->start_address, symbol->has_end_address ? symbol->end_address : 0);
}

// A frame may have no symbol, but a symbol that is present and fails to parse refuses the frame.
ZKCrashReportStackFrameInfoRef ZKCrashReport::extractStackFrameInfo_error(
    const Zkcrash__CrashReport__Thread__StackFrame* frame, uint64_t pcMask, ZKCrashErrorRef* error) {
  if (frame == nullptr) return refuse(error, "Crash report is missing stack frame information");
  ZKCrashReportSymbolInfoRef symbol;
  if (frame->symbol != nullptr) {
    symbol = extractSymbolInfo_error(frame->symbol, error);
    if (symbol == nullptr) return nullptr;
  }
  // With the arm64e mask, pc 0x8f2a000100abcdef becomes 0x100abcdef.
  return std::make_shared<ZKCrashReportStackFrameInfo>(frame->pc & pcMask, std::move(symbol));
}

// At least one thread is required. A null thread, a failing frame or a nameless register aborts
// the whole list, so no partial list is ever returned.
std::optional<std::vector<ZKCrashReportThreadInfoRef>> ZKCrashReport::extractThreadInfo_error(
    const Message* report, uint64_t pcMask, ZKCrashErrorRef* error) {
  if (report->n_threads == 0) {
    zkcrash_report_set_error(error, kInvalid, "Crash report is missing thread state information");
    return std::nullopt;
  }
  std::vector<ZKCrashReportThreadInfoRef> threads;
  threads.reserve(report->n_threads);
  for (size_t i = 0; i < report->n_threads; i++) {
    const Zkcrash__CrashReport__Thread* thread = report->threads[i];
    if (thread == nullptr) {
      zkcrash_report_set_error(error, kInvalid, "Crash report is missing thread state information");
      return std::nullopt;
    }
    std::vector<ZKCrashReportStackFrameInfoRef> frames;
    frames.reserve(thread->n_frames);
    for (size_t f = 0; f < thread->n_frames; f++) {
      auto frame = extractStackFrameInfo_error(thread->frames[f], pcMask, error);
      if (frame == nullptr) return std::nullopt;
      frames.push_back(std::move(frame));
    }
    std::vector<ZKCrashReportRegisterInfoRef> registers;
    registers.reserve(thread->n_registers);
    for (size_t r = 0; r < thread->n_registers; r++) {
      const Zkcrash__CrashReport__Thread__RegisterValue* reg = thread->registers[r];
      if (reg == nullptr || reg->name == nullptr) {
        zkcrash_report_set_error(error, kInvalid, "Missing register name in register value");
        return std::nullopt;
      }
      registers.push_back(std::make_shared<ZKCrashReportRegisterInfo>(reg->name, reg->value));
    }
    threads.push_back(std::make_shared<ZKCrashReportThreadInfo>(
        thread->thread_number, std::move(frames), thread->crashed != 0, std::move(registers)));
  }
  return threads;
}

// At least one image is required. A zero-length or null UUID becomes nullopt, and code_type is
// optional but must parse if present.
std::optional<std::vector<ZKCrashReportBinaryImageInfoRef>> ZKCrashReport::extractImageInfo_error(
    const Message* report, ZKCrashErrorRef* error) {
  if (report->n_binary_images == 0) {
    zkcrash_report_set_error(error, kInvalid, "Crash report is missing binary image information");
    return std::nullopt;
  }
  std::vector<ZKCrashReportBinaryImageInfoRef> images;
  images.reserve(report->n_binary_images);
  for (size_t i = 0; i < report->n_binary_images; i++) {
    const Zkcrash__CrashReport__BinaryImage* image = report->binary_images[i];
    if (image == nullptr || image->name == nullptr) {
      zkcrash_report_set_error(error, kInvalid, "Missing image name in image record");
      return std::nullopt;
    }
    ZKCrashReportProcessorInfoRef codeType;
    if (image->code_type != nullptr) {
      codeType = extractProcessorInfo_error(image->code_type, error);
      if (codeType == nullptr) return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> uuid;
    if (image->uuid.len > 0 && image->uuid.data != nullptr)
      uuid = std::vector<uint8_t>(image->uuid.data, image->uuid.data + image->uuid.len);
    images.push_back(std::make_shared<ZKCrashReportBinaryImageInfo>(
        std::move(codeType), image->base_address, image->size, image->name, uuid));
  }
  return images;
}

// name and reason are required. No frames gives nullopt rather than an empty vector, and any
// failing frame refuses the whole exception.
std::shared_ptr<const ZKCrashReportExceptionInfo> ZKCrashReport::extractExceptionInfo_error(
    const Zkcrash__CrashReport__Exception* exception, uint64_t pcMask, ZKCrashErrorRef* error) {
  if (exception == nullptr)
    return refuse(error, "Crash report is missing Exception Information section");
  if (exception->name == nullptr)
    return refuse(error, "Crash report is missing exception name field");
  if (exception->reason == nullptr)
    return refuse(error, "Crash report is missing exception reason field");
  std::optional<std::vector<ZKCrashReportStackFrameInfoRef>> frames;
  if (exception->n_frames > 0) {
    frames.emplace();
    frames->reserve(exception->n_frames);
    for (size_t f = 0; f < exception->n_frames; f++) {
      auto frame = extractStackFrameInfo_error(exception->frames[f], pcMask, error);
      if (frame == nullptr) return nullptr;
      frames->push_back(std::move(frame));
    }
  }
  return std::make_shared<ZKCrashReportExceptionInfo>(exception->name, exception->reason,
                                                      std::move(frames));
}

std::shared_ptr<const ZKCrashReportSignalInfo> ZKCrashReport::extractSignalInfo_error(
    const Zkcrash__CrashReport__Signal* signal, ZKCrashErrorRef* error) {
  if (signal == nullptr)
    return refuse(error, "Crash report is missing Signal Information section");
  if (signal->name == nullptr) return refuse(error, "Crash report is missing signal name field");
  if (signal->code == nullptr) return refuse(error, "Crash report is missing signal code field");
  return std::make_shared<ZKCrashReportSignalInfo>(signal->name, signal->code, signal->address);
}

std::shared_ptr<const ZKCrashReportMachExceptionInfo> ZKCrashReport::extractMachExceptionInfo_error(
    const Zkcrash__CrashReport__Signal__MachException* machException, ZKCrashErrorRef* error) {
  if (machException == nullptr)
    return refuse(error, "Crash report is missing Mach Exception Information section");
  // At most 255 codes are accepted; 256 refuses the section.
  if (machException->n_codes > kMaxMachExceptionCodes)
    return refuse(error, "Crash report includes too many Mach Exception codes");
  std::vector<uint64_t> codes(machException->codes, machException->codes + machException->n_codes);
  return std::make_shared<ZKCrashReportMachExceptionInfo>(machException->type, std::move(codes));
}

// Only processor type 0x100000c with subtype 2 gets the 36-bit mask; a missing machine or
// processor leaves pcs unmasked.
uint64_t ZKCrashReport::instructionPointerMask(const ZKCrashReportMachineInfo* machineInfo) {
  if (machineInfo != nullptr && machineInfo->processorInfo() != nullptr &&
      machineInfo->processorInfo()->type() == 0x100000c &&
      machineInfo->processorInfo()->subtype() == 2)
    return kArm64ePcMask;
  return kNoMask;
}

ZKCrashReport::Ref ZKCrashReport::initWithData_error(const uint8_t* data, size_t length,
                                                     ZKCrashErrorRef* error) {
  MessagePtr message = decodeCrashData_error(data, length, error);
  if (message == nullptr) return nullptr;
  const Message* m = message.get();
  std::shared_ptr<ZKCrashReport> report(new ZKCrashReport());

  // The UUID is optional, but if present it must be exactly 16 bytes.
  if (m->report_info != nullptr && m->report_info->has_uuid) {
    if (m->report_info->uuid.len != 16) {
      zkcrash_report_set_error(error, kInvalid, "Report UUID value is not a standard 16 bytes");
      return nullptr;
    }
    std::array<uint8_t, 16> uuid;
    std::memcpy(uuid.data(), m->report_info->uuid.data, 16);
    report->uuid_ = uuid;
  }
  if (m->machine_info != nullptr) {
    report->machineInfo_ = extractMachineInfo_error(m->machine_info, error);
    if (report->machineInfo_ == nullptr) return nullptr;
  }
  // The machine's processor, when there is one, is passed on so that system info does not
  // synthesize one from the architecture.
  report->systemInfo_ = extractSystemInfo_processorInfo_error(
      m->system_info, report->machineInfo_ ? report->machineInfo_->processorInfo() : nullptr, error);
  if (report->systemInfo_ == nullptr) return nullptr;
  report->applicationInfo_ = extractApplicationInfo_error(m->application_info, error);
  if (report->applicationInfo_ == nullptr) return nullptr;
  if (m->process_info != nullptr) {
    report->processInfo_ = extractProcessInfo_error(m->process_info, error);
    if (report->processInfo_ == nullptr) return nullptr;
  }
  report->signalInfo_ = extractSignalInfo_error(m->signal, error);
  if (report->signalInfo_ == nullptr) return nullptr;
  // m->signal is known to be non-null here, because extractSignalInfo_error refuses a missing
  // section.
  if (m->signal->mach_exception != nullptr) {
    report->machExceptionInfo_ = extractMachExceptionInfo_error(m->signal->mach_exception, error);
    if (report->machExceptionInfo_ == nullptr) return nullptr;
  }
  // The mask depends on the machine info read above, so threads and the exception are read only
  // after it.
  uint64_t pcMask = instructionPointerMask(report->machineInfo_.get());
  auto threads = extractThreadInfo_error(m, pcMask, error);
  if (!threads) return nullptr;
  report->threads_ = std::move(*threads);
  auto images = extractImageInfo_error(m, error);
  if (!images) return nullptr;
  report->images_ = std::move(*images);
  if (m->exception != nullptr) {
    report->exceptionInfo_ = extractExceptionInfo_error(m->exception, pcMask, error);
    if (report->exceptionInfo_ == nullptr) return nullptr;
  }
  // Custom data is kept whenever has_custom_data is set, even when it is empty.
  if (m->has_custom_data)
    report->customData_ =
        std::vector<uint8_t>(m->custom_data.data, m->custom_data.data + m->custom_data.len);
  return report;
}

// Returns the first image whose range [base, base + size) holds the address. Comparing address -
// base avoids overflow in base + size. Example: base 0x1000 with size 0x200 matches 0x11ff but not
// 0x1200, and a size of 0 never matches.
ZKCrashReportBinaryImageInfoRef ZKCrashReport::imageForAddress(uint64_t address) const {
  for (const auto& image : images_) {
    uint64_t base = image->imageBaseAddress();
    if (address >= base && address - base < image->imageSize()) return image;
  }
  return nullptr;
}

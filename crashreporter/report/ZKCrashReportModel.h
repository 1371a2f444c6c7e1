// The decoded crash report: small immutable values that the report reader
// fills and the text formatter reads. Objects are shared, never copied;
// "or nil" values are std::optional (or a null pointer for objects).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ZKCrashDate = std::chrono::sys_seconds;  // seconds since 1970, UTC

// The processor as a type encoding, type and subtype. The formatter reads type and subtype as Mach
// CPU values only when the encoding is 1, and masks the subtype to its low 24 bits before naming
// it.
class ZKCrashReportProcessorInfo {
 public:
  ZKCrashReportProcessorInfo(int32_t typeEncoding, uint64_t type, uint64_t subtype)
      : typeEncoding_(typeEncoding), type_(type), subtype_(subtype) {}
  int32_t typeEncoding() const { return typeEncoding_; }  // 0 unknown, 1 Mach
  uint64_t type() const { return type_; }
  uint64_t subtype() const { return subtype_; }

 private:
  int32_t typeEncoding_;
  // Compared against Mach CPU type constants such as 12 and 0x100000c; each 64-bit type is its
  // base type with the flag 0x1000000 added.
  uint64_t type_;
  // May carry flag bits in its top eight bits; for example 0x80000002 masks to 2, which the
  // formatter names arm64e on an ARM-64 type.
  uint64_t subtype_;
};
using ZKCrashReportProcessorInfoRef = std::shared_ptr<const ZKCrashReportProcessorInfo>;

// The operating system, its version and build, the recorded architecture, the host processor and
// the report time. The formatter requires this object and prints the version as name, version,
// then the build in parentheses.
class ZKCrashReportSystemInfo {
 public:
  ZKCrashReportSystemInfo(int32_t operatingSystem, std::string operatingSystemVersion,
                          std::optional<std::string> operatingSystemBuild, int32_t architecture,
                          ZKCrashReportProcessorInfoRef processorInfo,
                          std::optional<ZKCrashDate> timestamp)
      : operatingSystem_(operatingSystem),
        osVersion_(std::move(operatingSystemVersion)),
        osBuild_(std::move(operatingSystemBuild)),
        architecture_(architecture),
        timestamp_(timestamp),
        processorInfo_(std::move(processorInfo)) {}
  // Leaves the build unset and the processor null; a null processor makes the formatter fall back
  // to "Unknown" as the code type unless some image names one.
  ZKCrashReportSystemInfo(int32_t operatingSystem, std::string operatingSystemVersion,
                          int32_t architecture, std::optional<ZKCrashDate> timestamp)
      : ZKCrashReportSystemInfo(operatingSystem, std::move(operatingSystemVersion), std::nullopt,
                                architecture, nullptr, timestamp) {}
  ZKCrashReportSystemInfo(int32_t operatingSystem, std::string operatingSystemVersion,
                          std::optional<std::string> operatingSystemBuild, int32_t architecture,
                          std::optional<ZKCrashDate> timestamp)
      : ZKCrashReportSystemInfo(operatingSystem, std::move(operatingSystemVersion),
                                std::move(operatingSystemBuild), architecture, nullptr,
                                timestamp) {}

  int32_t operatingSystem() const { return operatingSystem_; }
  const std::string& operatingSystemVersion() const { return osVersion_; }
  const std::optional<std::string>& operatingSystemBuild() const { return osBuild_; }
  int32_t architecture() const { return architecture_; }
  const std::optional<ZKCrashDate>& timestamp() const { return timestamp_; }
  const ZKCrashReportProcessorInfoRef& processorInfo() const { return processorInfo_; }

 private:
  // One of the ZKCRASH_REPORT_OS_ values. The iPhone simulator prints as Mac OS X and any unlisted
  // value prints as "Unknown (n)"; a leading underscore is stripped from symbol names only for the
  // four listed systems.
  int32_t operatingSystem_;
  std::string osVersion_;
  std::optional<std::string> osBuild_;
  int32_t architecture_;
  // Whole seconds; nullopt prints as "(null)" on the Date/Time line, otherwise the time is shown
  // in UTC with a fixed +0000 offset.
  std::optional<ZKCrashDate> timestamp_;
  ZKCrashReportProcessorInfoRef processorInfo_;
};

class ZKCrashReportMachineInfo {
 public:
  ZKCrashReportMachineInfo(std::optional<std::string> modelName,
                           ZKCrashReportProcessorInfoRef processorInfo, uint64_t processorCount,
                           uint64_t logicalProcessorCount)
      : modelName_(std::move(modelName)),
        processorInfo_(std::move(processorInfo)),
        processorCount_(processorCount),
        logicalProcessorCount_(logicalProcessorCount) {}
  const std::optional<std::string>& modelName() const { return modelName_; }
  const ZKCrashReportProcessorInfoRef& processorInfo() const { return processorInfo_; }
  uint64_t processorCount() const { return processorCount_; }
  uint64_t logicalProcessorCount() const { return logicalProcessorCount_; }

 private:
  std::optional<std::string> modelName_;
  // When this is a Mach ARM type after masking to the low 24 bits, the register dump shows r12 as
  // ip; ARM-64 (0x100000c) also masks to 12 and counts.
  ZKCrashReportProcessorInfoRef processorInfo_;
  uint64_t processorCount_;
  uint64_t logicalProcessorCount_;
};

// Bundle identifier and versions; the formatter requires this object.
class ZKCrashReportApplicationInfo {
 public:
  ZKCrashReportApplicationInfo(std::string applicationIdentifier, std::string applicationVersion,
                               std::optional<std::string> applicationMarketingVersion)
      : applicationIdentifier_(std::move(applicationIdentifier)),
        applicationVersion_(std::move(applicationVersion)),
        applicationMarketingVersion_(std::move(applicationMarketingVersion)) {}
  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::string& applicationVersion() const { return applicationVersion_; }
  const std::optional<std::string>& applicationMarketingVersion() const {
    return applicationMarketingVersion_;
  }

 private:
  std::string applicationIdentifier_;
  std::string applicationVersion_;
  // When set, the Version line reads "marketing (version)", for example "2.1 (340)"; otherwise it
  // shows the plain version.
  std::optional<std::string> applicationMarketingVersion_;
};

class ZKCrashReportProcessInfo {
 public:
  ZKCrashReportProcessInfo(std::optional<std::string> processName, uint64_t processID,
                           std::optional<std::string> processPath,
                           std::optional<ZKCrashDate> processStartTime,
                           std::optional<std::string> parentProcessName, uint64_t parentProcessID,
                           bool native)
      : processName_(std::move(processName)),
        processID_(processID),
        processPath_(std::move(processPath)),
        processStartTime_(processStartTime),
        parentProcessName_(std::move(parentProcessName)),
        parentProcessID_(parentProcessID),
        native_(native) {}
  const std::optional<std::string>& processName() const { return processName_; }
  uint64_t processID() const { return processID_; }
  const std::optional<std::string>& processPath() const { return processPath_; }
  const std::optional<ZKCrashDate>& processStartTime() const { return processStartTime_; }
  const std::optional<std::string>& parentProcessName() const { return parentProcessName_; }
  uint64_t parentProcessID() const { return parentProcessID_; }
  bool native() const { return native_; }

 private:
  std::optional<std::string> processName_;
  uint64_t processID_;
  // Besides filling the Path line, compared by exact string match with each image's full name to
  // mark the main image with "+" in Binary Images.
  std::optional<std::string> processPath_;
  std::optional<ZKCrashDate> processStartTime_;
  std::optional<std::string> parentProcessName_;
  uint64_t parentProcessID_;
  bool native_;
};

// The signal that ended the process, printed as Exception Type, Exception Codes and the faulting
// address in hex; the formatter requires this object.
class ZKCrashReportSignalInfo {
 public:
  ZKCrashReportSignalInfo(std::string name, std::string code, uint64_t address)
      : name_(std::move(name)), code_(std::move(code)), address_(address) {}
  const std::string& name() const { return name_; }
  const std::string& code() const { return code_; }
  uint64_t address() const { return address_; }

 private:
  std::string name_;
  std::string code_;
  uint64_t address_;
};

class ZKCrashReportMachExceptionInfo {
 public:
  ZKCrashReportMachExceptionInfo(uint64_t type, std::vector<uint64_t> codes)
      : type_(type), codes_(std::move(codes)) {}
  uint64_t type() const { return type_; }
  const std::vector<uint64_t>& codes() const { return codes_; }

 private:
  uint64_t type_;
  std::vector<uint64_t> codes_;
};

// A symbol that covers a frame; the frame's text gives the offset of its instruction pointer from
// startAddress.
class ZKCrashReportSymbolInfo {
 public:
  ZKCrashReportSymbolInfo(std::string symbolName, uint64_t startAddress, uint64_t endAddress)
      : symbolName_(std::move(symbolName)), startAddress_(startAddress), endAddress_(endAddress) {}
  const std::string& symbolName() const { return symbolName_; }
  uint64_t startAddress() const { return startAddress_; }
  uint64_t endAddress() const { return endAddress_; }  // 0 when unknown

 private:
  // A leading underscore is dropped before printing on the four known systems, but only when the
  // name is longer than one character, so a lone "_" stays.
  std::string symbolName_;
  // The offset from here is printed signed, so an instruction pointer below the start shows as a
  // negative number.
  uint64_t startAddress_;
  uint64_t endAddress_;
};
using ZKCrashReportSymbolInfoRef = std::shared_ptr<const ZKCrashReportSymbolInfo>;

class ZKCrashReportStackFrameInfo {
 public:
  ZKCrashReportStackFrameInfo(uint64_t instructionPointer, ZKCrashReportSymbolInfoRef symbolInfo)
      : instructionPointer_(instructionPointer), symbolInfo_(std::move(symbolInfo)) {}
  uint64_t instructionPointer() const { return instructionPointer_; }
  const ZKCrashReportSymbolInfoRef& symbolInfo() const { return symbolInfo_; }

 private:
  // Used as given to find the containing image; the model itself does no masking.
  uint64_t instructionPointer_;
  // Null makes the frame print as image base plus offset instead of a symbol.
  ZKCrashReportSymbolInfoRef symbolInfo_;
};
using ZKCrashReportStackFrameInfoRef = std::shared_ptr<const ZKCrashReportStackFrameInfo>;

class ZKCrashReportRegisterInfo {
 public:
  ZKCrashReportRegisterInfo(std::string registerName, uint64_t registerValue)
      : registerName_(std::move(registerName)), registerValue_(registerValue) {}
  const std::string& registerName() const { return registerName_; }
  uint64_t registerValue() const { return registerValue_; }

 private:
  std::string registerName_;
  // Printed as 16 hex digits for a 64-bit code type and as 8 otherwise.
  uint64_t registerValue_;
};
using ZKCrashReportRegisterInfoRef = std::shared_ptr<const ZKCrashReportRegisterInfo>;

// A thread's frames in listed order, whether it crashed, and its registers.
class ZKCrashReportThreadInfo {
 public:
  ZKCrashReportThreadInfo(int64_t threadNumber, std::vector<ZKCrashReportStackFrameInfoRef> stackFrames,
                          bool crashed, std::vector<ZKCrashReportRegisterInfoRef> registers)
      : threadNumber_(threadNumber),
        stackFrames_(std::move(stackFrames)),
        crashed_(crashed),
        registers_(std::move(registers)) {}
  int64_t threadNumber() const { return threadNumber_; }
  const std::vector<ZKCrashReportStackFrameInfoRef>& stackFrames() const { return stackFrames_; }
  bool crashed() const { return crashed_; }
  const std::vector<ZKCrashReportRegisterInfoRef>& registers() const { return registers_; }

 private:
  int64_t threadNumber_;
  std::vector<ZKCrashReportStackFrameInfoRef> stackFrames_;
  // The first crashed thread in list order is named on the Crashed Thread line; when several are
  // marked crashed, each one gets the "Crashed" heading.
  bool crashed_;
  // Kept in order; the dump prints them four per row.
  std::vector<ZKCrashReportRegisterInfoRef> registers_;
};
using ZKCrashReportThreadInfoRef = std::shared_ptr<const ZKCrashReportThreadInfo>;

class ZKCrashReportBinaryImageInfo {
 public:
  // uuid: the raw bytes, or nullopt; kept as lower-case hexadecimal text.
  ZKCrashReportBinaryImageInfo(ZKCrashReportProcessorInfoRef codeType, uint64_t baseAddress,
                               uint64_t size, std::string name,
                               const std::optional<std::vector<uint8_t>>& uuid);
  const ZKCrashReportProcessorInfoRef& codeType() const { return processorInfo_; }
  uint64_t imageBaseAddress() const { return baseAddress_; }
  uint64_t imageSize() const { return imageSize_; }
  const std::string& imageName() const { return imageName_; }
  bool hasImageUUID() const { return hasImageUUID_; }
  const std::optional<std::string>& imageUUID() const { return imageUUID_; }

 private:
  ZKCrashReportProcessorInfoRef processorInfo_;
  // Images are listed sorted by this value; repeated bases after the first, and a base of 0, are
  // left out of the list.
  uint64_t baseAddress_;
  // A size of 0 is treated as 1 when printing the end address, so the range shows as base - base.
  uint64_t imageSize_;
  // The full path; frames and the image list show only its last component, and the full path is
  // printed at the end of the image's line.
  std::string imageName_;
  // Set only together with imageUUID_, so hasImageUUID() is true exactly when imageUUID() holds
  // text; an empty byte vector still sets it.
  bool hasImageUUID_ = false;
  std::optional<std::string> imageUUID_;
};
using ZKCrashReportBinaryImageInfoRef = std::shared_ptr<const ZKCrashReportBinaryImageInfo>;

class ZKCrashReportExceptionInfo {
 public:
  ZKCrashReportExceptionInfo(std::string exceptionName, std::string reason,
                             std::optional<std::vector<ZKCrashReportStackFrameInfoRef>> stackFrames)
      : name_(std::move(exceptionName)),
        reason_(std::move(reason)),
        stackFrames_(std::move(stackFrames)) {}
  // Records no frames, which the text treats the same as an empty list, with no Last Exception
  // Backtrace section.
  ZKCrashReportExceptionInfo(std::string exceptionName, std::string reason)
      : ZKCrashReportExceptionInfo(std::move(exceptionName), std::move(reason), std::nullopt) {}
  const std::string& exceptionName() const { return name_; }
  const std::string& exceptionReason() const { return reason_; }
  // nullopt when the exception carried no frames.
  const std::optional<std::vector<ZKCrashReportStackFrameInfoRef>>& stackFrames() const {
    return stackFrames_;
  }

 private:
  std::string name_;
  std::string reason_;
  std::optional<std::vector<ZKCrashReportStackFrameInfoRef>> stackFrames_;
};

// Decodes one crash report file into the report model.
//
// The header is checked, the message is unpacked with protobuf-c through the
// descriptors generated from zkcrash_report.proto, and the sections are
// converted one by one; the first missing piece refuses the whole report
// with an error of code 2 (invalid crash report). No partial report is ever
// returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crashreporter/report/ZKCrashReportModel.h"
#include "crashreporter/report/ZKCrashReporterError.h"
#include "crashreporter/report/zkcrash_report.pb-c.h"

class ZKCrashReport {
 public:
  using Ref = std::shared_ptr<const ZKCrashReport>;
  using Message = Zkcrash__CrashReport;

  // The decoded report, or nullptr with *error set (when error is given).
  static Ref initWithData_error(const uint8_t* data, size_t length, ZKCrashErrorRef* error);
  static Ref initWithData_error(const std::vector<uint8_t>& data, ZKCrashErrorRef* error) {
    return initWithData_error(data.data(), data.size(), error);
  }

  const std::shared_ptr<const ZKCrashReportSystemInfo>& systemInfo() const { return systemInfo_; }
  bool hasMachineInfo() const { return machineInfo_ != nullptr; }
  const std::shared_ptr<const ZKCrashReportMachineInfo>& machineInfo() const { return machineInfo_; }
  const std::shared_ptr<const ZKCrashReportApplicationInfo>& applicationInfo() const {
    return applicationInfo_;
  }
  bool hasProcessInfo() const { return processInfo_ != nullptr; }
  const std::shared_ptr<const ZKCrashReportProcessInfo>& processInfo() const { return processInfo_; }
  const std::shared_ptr<const ZKCrashReportSignalInfo>& signalInfo() const { return signalInfo_; }
  const std::shared_ptr<const ZKCrashReportMachExceptionInfo>& machExceptionInfo() const {
    return machExceptionInfo_;
  }
  const std::vector<ZKCrashReportThreadInfoRef>& threads() const { return threads_; }
  const std::vector<ZKCrashReportBinaryImageInfoRef>& images() const { return images_; }
  bool hasExceptionInfo() const { return exceptionInfo_ != nullptr; }
  const std::shared_ptr<const ZKCrashReportExceptionInfo>& exceptionInfo() const {
    return exceptionInfo_;
  }
  const std::optional<std::vector<uint8_t>>& customData() const { return customData_; }
  // The report's own identifier.
  const std::optional<std::array<uint8_t, 16>>& uuidRef() const { return uuid_; }

  // The first image, in report order, with base <= address < base + size.
  ZKCrashReportBinaryImageInfoRef imageForAddress(uint64_t address) const;

  // Builds a report from model values directly (reports made in code).
  ZKCrashReport(std::shared_ptr<const ZKCrashReportSystemInfo> systemInfo,
                std::shared_ptr<const ZKCrashReportMachineInfo> machineInfo,
                std::shared_ptr<const ZKCrashReportApplicationInfo> applicationInfo,
                std::shared_ptr<const ZKCrashReportProcessInfo> processInfo,
                std::shared_ptr<const ZKCrashReportSignalInfo> signalInfo,
                std::shared_ptr<const ZKCrashReportMachExceptionInfo> machExceptionInfo,
                std::vector<ZKCrashReportThreadInfoRef> threads,
                std::vector<ZKCrashReportBinaryImageInfoRef> images,
                std::shared_ptr<const ZKCrashReportExceptionInfo> exceptionInfo,
                std::optional<std::vector<uint8_t>> customData,
                std::optional<std::array<uint8_t, 16>> uuid);

  // --- The decoding steps, one per section. Each takes its part of the
  // unpacked message (which may be absent) and returns the model value or
  // nullptr with *error set. pcMask is applied to every instruction pointer.
  struct MessageDeleter {
    void operator()(Message* m) const;
  };
  using MessagePtr = std::unique_ptr<Message, MessageDeleter>;

  static MessagePtr decodeCrashData_error(const uint8_t* data, size_t length, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportSystemInfo> extractSystemInfo_processorInfo_error(
      const Zkcrash__CrashReport__SystemInfo* systemInfo,
      ZKCrashReportProcessorInfoRef processorInfo, ZKCrashErrorRef* error);
  static ZKCrashReportProcessorInfoRef extractProcessorInfo_error(
      const Zkcrash__CrashReport__Processor* processor, ZKCrashErrorRef* error);
  static ZKCrashReportProcessorInfoRef synthesizeProcessorInfoFromArchitecture_error(
      int architecture, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportMachineInfo> extractMachineInfo_error(
      const Zkcrash__CrashReport__MachineInfo* machineInfo, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportApplicationInfo> extractApplicationInfo_error(
      const Zkcrash__CrashReport__ApplicationInfo* applicationInfo, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportProcessInfo> extractProcessInfo_error(
      const Zkcrash__CrashReport__ProcessInfo* processInfo, ZKCrashErrorRef* error);
  static ZKCrashReportSymbolInfoRef extractSymbolInfo_error(
      const Zkcrash__CrashReport__Symbol* symbol, ZKCrashErrorRef* error);
  static ZKCrashReportStackFrameInfoRef extractStackFrameInfo_error(
      const Zkcrash__CrashReport__Thread__StackFrame* frame, uint64_t pcMask, ZKCrashErrorRef* error);
  static std::optional<std::vector<ZKCrashReportThreadInfoRef>> extractThreadInfo_error(
      const Message* report, uint64_t pcMask, ZKCrashErrorRef* error);
  static std::optional<std::vector<ZKCrashReportBinaryImageInfoRef>> extractImageInfo_error(
      const Message* report, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportExceptionInfo> extractExceptionInfo_error(
      const Zkcrash__CrashReport__Exception* exception, uint64_t pcMask, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportSignalInfo> extractSignalInfo_error(
      const Zkcrash__CrashReport__Signal* signal, ZKCrashErrorRef* error);
  static std::shared_ptr<const ZKCrashReportMachExceptionInfo> extractMachExceptionInfo_error(
      const Zkcrash__CrashReport__Signal__MachException* machException, ZKCrashErrorRef* error);

  // The instruction-pointer mask for a report's machine: pointer
  // authentication bits are cut for the arm64e processor.
  static uint64_t instructionPointerMask(const ZKCrashReportMachineInfo* machineInfo);

 private:
  ZKCrashReport() = default;

  std::shared_ptr<const ZKCrashReportSystemInfo> systemInfo_;
  std::shared_ptr<const ZKCrashReportMachineInfo> machineInfo_;
  std::shared_ptr<const ZKCrashReportApplicationInfo> applicationInfo_;
  std::shared_ptr<const ZKCrashReportProcessInfo> processInfo_;
  std::shared_ptr<const ZKCrashReportSignalInfo> signalInfo_;
  std::shared_ptr<const ZKCrashReportMachExceptionInfo> machExceptionInfo_;
  std::vector<ZKCrashReportThreadInfoRef> threads_;
  std::vector<ZKCrashReportBinaryImageInfoRef> images_;
  std::shared_ptr<const ZKCrashReportExceptionInfo> exceptionInfo_;
  std::optional<std::vector<uint8_t>> customData_;
  std::optional<std::array<uint8_t, 16>> uuid_;
};

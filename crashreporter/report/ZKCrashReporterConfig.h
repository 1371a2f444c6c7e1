// The immutable set of choices a crash reporter is made with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Which crash-catching mechanism the reporter installs. The config stores it as a plain uint64_t,
// so a value outside these two is not rejected here.
enum ZKCrashReporterSignalHandlerType : uint64_t {
  ZKCrashReporterSignalHandlerTypeBSD = 0,   // the BSD signal handlers
  ZKCrashReporterSignalHandlerTypeMach = 1,  // the Mach exception server plus SIGABRT
};

// Bit flags that can be ORed together. All is the two single flags combined, value 3, and None (0)
// means no symbolication.
enum ZKCrashReporterSymbolicationStrategy : uint64_t {
  ZKCrashReporterSymbolicationStrategyNone = 0,
  ZKCrashReporterSymbolicationStrategySymbolTable = 1 << 0,
  ZKCrashReporterSymbolicationStrategyObjC = 1 << 1,
  ZKCrashReporterSymbolicationStrategyAll = (1 << 0) | (1 << 1),
};

// Instances exist only behind Ref, a shared pointer to const, because the constructor is private
// and every factory returns Ref. All fields are therefore fixed once built.
class ZKCrashReporterConfig {
 public:
  using Ref = std::shared_ptr<const ZKCrashReporterConfig>;

  // BSD signals, no symbolication, the uncaught-exception handler, the
  // user's caches directory.
  static Ref defaultConfiguration();
  static Ref init();
  // Uses BSD signals, no symbolication and the uncaught-exception handler, with the given path.
  static Ref initWithBasePath(std::optional<std::string> basePath);
  // Keeps the uncaught-exception handler on and leaves the path nullopt.
  static Ref initWithSignalHandlerType_symbolicationStrategy(uint64_t signalHandlerType,
                                                             uint64_t symbolicationStrategy);
  static Ref initWithSignalHandlerType_symbolicationStrategy_basePath(
      uint64_t signalHandlerType, uint64_t symbolicationStrategy,
      std::optional<std::string> basePath);
  // Takes all choices but the path, which is left nullopt.
  static Ref initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler(
      uint64_t signalHandlerType, uint64_t symbolicationStrategy,
      bool shouldRegisterUncaughtExceptionHandler);
  // The designated initialiser; the others end here.
  static Ref
  initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
      uint64_t signalHandlerType, uint64_t symbolicationStrategy,
      bool shouldRegisterUncaughtExceptionHandler, std::optional<std::string> basePath);

  // One of the ZKCrashReporterSignalHandlerType values, or whatever other number a caller passed.
  uint64_t signalHandlerType() const { return signalHandlerType_; }
  // A bit set of ZKCrashReporterSymbolicationStrategy flags, stored unchecked.
  uint64_t symbolicationStrategy() const { return symbolicationStrategy_; }
  bool shouldRegisterUncaughtExceptionHandler() const {
    return shouldRegisterUncaughtExceptionHandler_;
  }
  // nullopt: the user's caches directory.
  const std::optional<std::string>& basePath() const { return basePath_; }

 private:
  ZKCrashReporterConfig(uint64_t signalHandlerType, uint64_t symbolicationStrategy,
                        bool shouldRegisterUncaughtExceptionHandler,
                        std::optional<std::string> basePath)
      : signalHandlerType_(signalHandlerType),
        symbolicationStrategy_(symbolicationStrategy),
        shouldRegisterUncaughtExceptionHandler_(shouldRegisterUncaughtExceptionHandler),
        basePath_(std::move(basePath)) {}

  uint64_t signalHandlerType_;
  uint64_t symbolicationStrategy_;
  bool shouldRegisterUncaughtExceptionHandler_;
  std::optional<std::string> basePath_;
};

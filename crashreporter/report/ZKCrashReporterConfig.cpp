/*
 * Builds reporter configurations through a chain of factory functions. Each shorter form fills in
 * the arguments it lacks and forwards to a longer one, until the four-argument form allocates the
 * object. The defaults filled in along the way are the BSD signal handler, no symbolication,
 * registering the uncaught-exception handler, and a nullopt base path. Every form returns a shared
 * pointer to a const config, so a result can be shared but never changed.
 */
#include "crashreporter/report/ZKCrashReporterConfig.h"

using Ref = ZKCrashReporterConfig::Ref;

Ref ZKCrashReporterConfig::defaultConfiguration() { return init(); }

// defaultConfiguration and init give identical settings: both reach the designated initialiser
// with BSD, None, true and nullopt.
Ref ZKCrashReporterConfig::init() { return initWithBasePath(std::nullopt); }

Ref ZKCrashReporterConfig::initWithBasePath(std::optional<std::string> basePath) {
  return initWithSignalHandlerType_symbolicationStrategy_basePath(
      ZKCrashReporterSignalHandlerTypeBSD, ZKCrashReporterSymbolicationStrategyNone,
      std::move(basePath));
}

Ref ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy(
    uint64_t signalHandlerType, uint64_t symbolicationStrategy) {
  return initWithSignalHandlerType_symbolicationStrategy_basePath(
      signalHandlerType, symbolicationStrategy, std::nullopt);
}

Ref ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy_basePath(
    uint64_t signalHandlerType, uint64_t symbolicationStrategy,
    std::optional<std::string> basePath) {
  // Every form that does not take the flag passes true here.
  return initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
      signalHandlerType, symbolicationStrategy, true, std::move(basePath));
}

Ref ZKCrashReporterConfig::
    initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler(
        uint64_t signalHandlerType, uint64_t symbolicationStrategy,
        bool shouldRegisterUncaughtExceptionHandler) {
  return initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
      signalHandlerType, symbolicationStrategy, shouldRegisterUncaughtExceptionHandler,
      std::nullopt);
}

Ref ZKCrashReporterConfig::
    initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
        uint64_t signalHandlerType, uint64_t symbolicationStrategy,
        bool shouldRegisterUncaughtExceptionHandler, std::optional<std::string> basePath) {
  // The constructor is private, so this is the one place a config is created; the path is moved
  // into the object.
  return Ref(new ZKCrashReporterConfig(signalHandlerType, symbolicationStrategy,
                                       shouldRegisterUncaughtExceptionHandler,
                                       std::move(basePath)));
}

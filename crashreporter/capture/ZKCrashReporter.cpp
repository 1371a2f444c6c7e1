/*
 * The reporter's process-wide side: one handler context (a log writer plus the report path) and
 * one image list, shared by every capture path. Enabling runs at most once per process. It creates
 * the report directories and sets up the writer, then registers either BSD handlers for the
 * monitored signals or SIGABRT plus a plugged-in Mach exception server, and optionally a terminate
 * hook that records the C++ exception and aborts into the signal path. Crashes from both paths end
 * in write_report, which rewrites the live report file. Live reports use a fresh writer and a
 * temporary file that is read back and then deleted.
 */
#include "crashreporter/capture/ZKCrashReporter.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "crashreporter/capture/ZKCrashLogWriter.h"
#include "crashreporter/capture/ZKCrashReporterMach.h"
#include "crashreporter/capture/ZKCrashSignalHandler.h"
#include "crashreporter/capture/zkcrash_async_elf.h"
#include "platform/foundation/Paths.h"
#include "platform/mach/zk_elf_images.h"
#include "platform/mach/zk_thread.h"

namespace {

// Byte limit handed to zkcrash_async_file_init for every report file, crash or live: 262144 = 256
// × 1024.
constexpr uint64_t kReportLimit = 262144;
// In BSD mode all six are registered; in Mach mode only SIGABRT is, but the signal callback still
// resets all six to SIG_DFL.
constexpr int kMonitoredSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

// The context handed to the signal callback and to the Mach enabler, which passes it back through
// zkcrash_write_report.
struct zkcrash_handler_context {
  zkcrash_log_writer writer;
  // Kept as a plain C string so the crash path reads the path without touching std::string.
  char* path;  // NUL-terminated, made at enable time, never freed
};

// Its writer is set up only in enableCrashReporterAndReturnError; before that no handler holds a
// pointer to it.
zkcrash_handler_context g_context;
// Filled by the image callbacks and read by every report write, crash or live.
zkcrash_async_image_list g_images;
std::mutex g_enable_lock;
// Set under g_enable_lock before the directory, writer and handlers are set up, and never cleared,
// so an enable that fails later cannot be retried in this process.
bool g_enabled_once = false;
// Version 0 with no handler until setCrashCallbacks copies the caller's context and handleSignal
// in.
ZKCrashReporterCallbacks g_callbacks = {0, nullptr, nullptr};
// 0 until the first terminate; the compare-exchange lets only one caller record its exception.
std::atomic<uint8_t> g_uncaught_once{0};
// Read once, at enable time in Mach mode; nullptr there makes enabling fail with an
// operating-system error.
ZKCrashReporter::MachServerEnabler g_mach_enabler = zkcrash_enable_mach_exception_server;

// Each loaded ELF image is appended with its path, load bias and program headers.
void image_added(const zk_elf_image* image, void*) {
  zkcrash_nasync_image_list_append_elf(&g_images, image->path, image->load_bias, image->phdr, image->phnum);
}
// Images are removed by their header address.
void image_removed(uintptr_t header, void*) { zkcrash_nasync_image_list_remove(&g_images, header); }

// The process-wide image list, started on the reporter's first use.
void start_image_list() {
  // call_once keeps init and registration to a single run even when several reporters are built at
  // once; the list is initialised before registration, so no image callback reaches an
  // uninitialised list.
  static std::once_flag once;
  std::call_once(once, [] {
    zkcrash_nasync_image_list_init(&g_images, mach_task_self());
    zk_elf_images_register(image_added, image_removed, nullptr);
  });
}

// O_TRUNC replaces any report left at the path. The writer's own result is returned unless closing
// the writer, flushing or closing the file fails, which gives ZKCRASH_EINTERNAL instead.
zkcrash_error_t write_report(zkcrash_handler_context* ctx, thread_t crashed, zkcrash_async_thread_state* state,
                             zkcrash_log_signal_info* siginfo) {
  int fd = open(ctx->path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ZKCRASH_ASYNC_LOG_AS("zkcrash_write_report", "Could not open the crashlog output file: %s",
                         zkcrash_async_strerror(errno));
    return ZKCRASH_EINTERNAL;
  }
  zkcrash_async_file file;
  zkcrash_async_file_init(&file, fd, kReportLimit);
  zkcrash_error_t result = zkcrash_log_writer_write(&ctx->writer, crashed, &g_images, &file, siginfo, state);
  if (zkcrash_log_writer_close(&ctx->writer) != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("zkcrash_write_report", "Failed to close the log writer");
    // Failure paths still close the file so the descriptor is not left open.
    zkcrash_async_file_close(&file);
    return ZKCRASH_EINTERNAL;
  }
  if (!zkcrash_async_file_flush(&file)) {
    ZKCRASH_ASYNC_LOG_AS("zkcrash_write_report", "Failed to flush output file");
    zkcrash_async_file_close(&file);
    return ZKCRASH_EINTERNAL;
  }
  if (!zkcrash_async_file_close(&file)) {
    ZKCRASH_ASYNC_LOG_AS("zkcrash_write_report", "Failed to close output file");
    return ZKCRASH_EINTERNAL;
  }
  return result;
}

// Every path returns false; the user's callback runs only when the report was written.
bool signal_handler_callback(int signo, siginfo_t* info, void* uap, void* context, signal_callback_link*) {
  // A fault inside the reporter must end the process, not come back here.
  for (int s : kMonitoredSignals) {
    struct sigaction dfl;
    // Zeroed first so no stray flags or mask bits reach sigaction.
    zkcrash_async_memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(s, &dfl, nullptr);
  }
  zk_mcontext64 mcontext;
  // The ucontext's machine context becomes the thread state the writer reads for the crashed
  // thread.
  zk_mcontext64_from_ucontext(uap, &mcontext);
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_mcontext_init(&state, &mcontext);

  zkcrash_log_bsd_signal_info bsd;
  // Both the signal number and its code are converted to Darwin values before going into the
  // report.
  bsd.signo = zkcrash_darwin_signo(signo);
  bsd.code = zkcrash_darwin_signal_code(signo, info->si_code);
  bsd.address = info->si_addr;
  zkcrash_log_signal_info siginfo = {&bsd, nullptr};

  // The thread running the handler is passed as the crashed one.
  if (write_report(static_cast<zkcrash_handler_context*>(context), zk_mach_thread_self(), &state, &siginfo) !=
      ZKCRASH_ESUCCESS)
    return false;
  if (g_callbacks.handleSignal != nullptr) g_callbacks.handleSignal(info, uap, g_callbacks.context);
  return false;
}

// Uncaught C++ exceptions: record the type and what(), then abort, which
// reaches the signal callback with the exception in the report.
void uncaught_exception_handler() {
  // Only the first terminate records the exception; later ones, such as concurrent terminates, go
  // straight to abort.
  uint8_t expected = 0;
  if (g_uncaught_once.compare_exchange_strong(expected, 1)) {
    ZKCrashExceptionRecord record = ZKCrashExceptionRecord::recordOfException(std::current_exception());
    // Passes no call stack (nullptr, 0): the global writer gets only the name and reason.
    zkcrash_log_writer_set_exception(&g_context.writer, record.name.c_str(), record.reason.c_str(), nullptr, 0);
  }
  abort();
}

std::string process_name() {
  const char* n = program_invocation_short_name;
  // A null short name gives "", which the initializer treats as no process name.
  return n != nullptr ? n : "";
}

// Carries the writer, file and signal info through the thread-state callback's void* context.
struct LiveReportArgs {
  zkcrash_log_writer* writer;
  zkcrash_async_file* file;
  zkcrash_log_signal_info* siginfo;
};

zkcrash_error_t live_report_state_callback(zkcrash_async_thread_state* state, void* context) {
  auto* args = static_cast<LiveReportArgs*>(context);
  // Runs with the calling thread's captured state, naming that same thread as the crashed one.
  return zkcrash_log_writer_write(args->writer, zk_mach_thread_self(), &g_images, args->file, args->siginfo, state);
}

// Whether the thread is one of this process's threads now.
bool is_own_thread(thread_t thread) {
  if (thread == MACH_PORT_NULL) return false;
  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t count = 0;
  // task_threads fails closed: a failed query counts as not ours.
  if (task_threads(mach_task_self(), &threads, &count) != KERN_SUCCESS) return false;
  bool found = false;
  for (mach_msg_type_number_t i = 0; i < count && !found; ++i) found = threads[i] == thread;
  // The thread array is allocated in this task by task_threads and must be freed here, count ×
  // sizeof(thread_t) bytes.
  mach_vm_deallocate(mach_task_self(), reinterpret_cast<mach_vm_address_t>(threads), count * sizeof(thread_t));
  return found;
}

// Live reports are written one at a time: the writer parks every other
// thread, and two writers parking each other would both wait for ever.
std::mutex g_live_report_lock;

}  // namespace

ZKCrashReporter::Ref ZKCrashReporter::sharedReporter() {
  // A function-local static, so construction happens once on the first call; an exception thrown
  // by init() reaches that caller.
  static Ref shared = init();
  return shared;
}

ZKCrashReporter::Ref ZKCrashReporter::init() {
  return initWithConfiguration(ZKCrashReporterConfig::defaultConfiguration());
}

ZKCrashReporter::Ref ZKCrashReporter::initWithConfiguration(ZKCrashReporterConfig::Ref config) {
  return initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(std::nullopt, std::nullopt,
                                                                                    std::nullopt, std::move(config));
}

// Throws std::runtime_error when neither an identifier nor a process name is available.
ZKCrashReporter::Ref ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
    std::optional<std::string> identifier, std::optional<std::string> version,
    std::optional<std::string> marketingVersion, ZKCrashReporterConfig::Ref config) {
  // The image list is started before anything else, so it is populated before enable or any live
  // report can read it.
  start_image_list();
  if (!identifier || identifier->empty()) {
    std::string name = process_name();
    if (name.empty()) throw std::runtime_error("Can not determine process identifier or process name");
    syslog(LOG_WARNING, "[ZKCrashReporter] Warning -- bundle identifier, using process name %s", name.c_str());
    identifier = name;
  }
  if (!version) {
    syslog(LOG_WARNING, "[ZKCrashReporter] Warning -- bundle version unavailable");
    version = std::string();
  }
  Ref r(new ZKCrashReporter());
  // A null configuration falls back to the default one.
  r->config_ = config ? std::move(config) : ZKCrashReporterConfig::defaultConfiguration();
  r->applicationIdentifier_ = *identifier;
  r->applicationVersion_ = *version;
  r->applicationMarketingVersion_ = std::move(marketingVersion);
  std::string base = r->config_->basePath() ? *r->config_->basePath() : zk::paths::UserCachesFolder();
  std::string dirName = r->applicationIdentifier_;
  // Slashes become underscores so the identifier forms one path component: "a/b" gives
  // ".../com.zemvok.crashreporter.data/a_b".
  for (char& c : dirName)
    if (c == '/') c = '_';
  r->crashReportDirectory_ = base + "/com.zemvok.crashreporter.data/" + dirName;
  return r;
}

// The same file write_report fills at crash time; a pending report is this file left from an
// earlier run.
std::string ZKCrashReporter::crashReportPath() const { return crashReportDirectory_ + "/live_report.zkcrash"; }
std::string ZKCrashReporter::queuedCrashReportDirectory() const { return crashReportDirectory_ + "/queued_reports"; }

bool ZKCrashReporter::populateCrashReportDirectoryAndReturnError(ZKCrashErrorRef* error) const {
  namespace fs = std::filesystem;
  // Each existing directory is skipped; missing parents are created. Only a creation failure is
  // reported, since the permissions call's error code is not checked.
  for (const std::string& dir : {crashReportDirectory_, queuedCrashReportDirectory()}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) continue;
    fs::create_directories(dir, ec);
    if (ec) {
      zkcrash_set_posix_error(error, ec.value(), "Could not create the crash report directory " + dir);
      return false;
    }
    fs::permissions(dir, fs::perms(0755), ec);
  }
  return true;
}

bool ZKCrashReporter::hasPendingCrashReport() const {
  struct stat st;
  // Any successful stat counts, whatever kind of file sits at the path.
  return stat(crashReportPath().c_str(), &st) == 0;
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::loadPendingCrashReportDataAndReturnError(
    ZKCrashErrorRef* error) const {
  std::ifstream in(crashReportPath(), std::ios::binary);
  if (!in) {
    // Falls back to ENOENT when errno is 0, so the error always carries a non-zero code.
    zkcrash_set_posix_error(error, errno != 0 ? errno : ENOENT, "Could not read " + crashReportPath());
    return std::nullopt;
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ZKCrashReporter::purgePendingCrashReportAndReturnError(ZKCrashErrorRef* error) const {
  // Fails with errno, ENOENT for instance when there is no pending report.
  if (unlink(crashReportPath().c_str()) != 0) {
    zkcrash_set_posix_error(error, errno, "Could not remove " + crashReportPath());
    return false;
  }
  return true;
}

uint32_t ZKCrashReporter::mapToAsyncSymbolicationStrategy(uint64_t strategy) const {
  // Only the two low bits survive: 6 (0b110) maps to 2.
  return static_cast<uint32_t>(strategy & 3u);
}

// Writes the process-wide g_callbacks, refused only when this instance is enabled; a non-zero
// version trips the assertion.
bool ZKCrashReporter::setCrashCallbacks(const ZKCrashReporterCallbacks* callbacks) {
  if (enabled_) return false;
  if (callbacks->version != 0)
    zkcrash_async_assert_fail("callbacks->version == 0", "setCrashCallbacks", "ZKCrashReporter.cpp", __LINE__);
  g_callbacks.context = callbacks->context;
  g_callbacks.handleSignal = callbacks->handleSignal;
  return true;
}

// Replaces the stored data and points the crash writer at it; nullopt clears the writer's custom
// data.
void ZKCrashReporter::setCustomData(std::optional<std::vector<uint8_t>> data) {
  customData_ = std::move(data);
  if (customData_)
    zkcrash_log_writer_set_custom_data(&g_context.writer, customData_->data(), customData_->size());
  else
    zkcrash_log_writer_set_custom_data(&g_context.writer, nullptr, 0);
}

void ZKCrashReporter::setMachServerEnabler(MachServerEnabler enabler) { g_mach_enabler = enabler; }

bool ZKCrashReporter::enableCrashReporterAndReturnError(ZKCrashErrorRef* error) {
  {
    // The lock covers only the flag check and set; the rest of enabling runs outside it.
    std::lock_guard<std::mutex> guard(g_enable_lock);
    if (g_enabled_once) {
      zkcrash_set_error(error, ZKCrashReporterErrorAlreadyEnabled,
                        "A ZKCrashReporter instance has already been enabled", nullptr);
      return false;
    }
    g_enabled_once = true;
  }
  if (!populateCrashReportDirectoryAndReturnError(error)) return false;
  // Duplicated onto the heap so the crash path has a C string that outlives this call.
  g_context.path = strdup(crashReportPath().c_str());

  // The last argument is false for the crash writer, true for live reports.
  zkcrash_log_writer_init(&g_context.writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                          applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                          mapToAsyncSymbolicationStrategy(config_->symbolicationStrategy()), false);
  if (customData_) zkcrash_log_writer_set_custom_data(&g_context.writer, customData_->data(), customData_->size());

  ZKCrashSignalHandler* handler = ZKCrashSignalHandler::sharedHandler();
  switch (config_->signalHandlerType()) {
    case ZKCrashReporterSignalHandlerTypeBSD:
      for (int s : kMonitoredSignals)
        if (!handler->registerHandlerForSignal_callback_context_error(s, signal_handler_callback, &g_context, error))
          return false;
      break;
    // SIGABRT is registered before the enabler is called, as the enabler contract requires.
    case ZKCrashReporterSignalHandlerTypeMach:
      if (!handler->registerHandlerForSignal_callback_context_error(SIGABRT, signal_handler_callback, &g_context,
                                                                    error))
        return false;
      if (g_mach_enabler == nullptr) {
        zkcrash_set_error(error, ZKCrashReporterErrorOperatingSystem,
                          "Failed to instantiate the Mach exception server.", nullptr);
        return false;
      }
      if (!g_mach_enabler(&g_context, error)) return false;
      break;
    // Other handler types register nothing but still finish enabling.
    default:
      break;
  }
  if (config_->shouldRegisterUncaughtExceptionHandler()) std::set_terminate(uncaught_exception_handler);
  // Set only after every step succeeded, so a failed enable leaves setCrashCallbacks still allowed
  // on this instance.
  enabled_ = true;
  return true;
}

ZKCrashExceptionRecord ZKCrashExceptionRecord::recordOfException(const std::exception_ptr& exception) {
  ZKCrashExceptionRecord record;
  record.name = "std::exception";
  if (!exception) return record;
  try {
    // Rethrowing makes the exception current so its type and what() can be read.
    std::rethrow_exception(exception);
  } catch (...) {
    // A missing type leaves the default name "std::exception".
    if (std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      // A failed demangle falls back to the mangled name; free on nullptr does nothing.
      record.name = (status == 0 && demangled != nullptr) ? demangled : t->name();
      free(demangled);
    }
    try {
      // A second rethrow gives the reason only for std::exception types; anything else keeps an
      // empty reason.
      throw;
    } catch (const std::exception& ex) {
      record.reason = ex.what();
    } catch (...) {
    }
  }
  return record;
}

// Each form passes on its own return address, so that the report's signal
// address is the place in the application that asked for it.
std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReportWithThread_exception_error(
    thread_t thread, const ZKCrashExceptionRecord* exception, ZKCrashErrorRef* error) {
  return writeLiveReport(thread, exception, error, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReportWithThread_error(thread_t thread,
                                                                                        ZKCrashErrorRef* error) {
  return writeLiveReport(thread, nullptr, error, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReportWithThread(thread_t thread) {
  return writeLiveReport(thread, nullptr, nullptr, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReportWithException_error(
    const ZKCrashExceptionRecord* exception, ZKCrashErrorRef* error) {
  return writeLiveReport(zk_mach_thread_self(), exception, error, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReportAndReturnError(ZKCrashErrorRef* error) {
  return writeLiveReport(zk_mach_thread_self(), nullptr, error, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::generateLiveReport() {
  return writeLiveReport(zk_mach_thread_self(), nullptr, nullptr, __builtin_return_address(0));
}

std::optional<std::vector<uint8_t>> ZKCrashReporter::writeLiveReport(thread_t thread,
                                                                     const ZKCrashExceptionRecord* exception,
                                                                     ZKCrashErrorRef* error, void* callerAddress) {
  // The calling thread skips the membership check and is captured in place.
  const bool callingThread = thread == zk_mach_thread_self();
  // A thread that is not (or no longer) ours would give a report in which
  // no thread is marked: refuse it rather than pass that off as its report.
  if (!callingThread && !is_own_thread(thread)) {
    zkcrash_set_mach_error(error, KERN_INVALID_ARGUMENT, "The thread is not a thread of this process");
    return std::nullopt;
  }

  // An unset or empty TMPDIR falls back to /tmp: TMPDIR="/var/tmp" gives
  // "/var/tmp/live_crash_report.XXXXXX".
  const char* tmpdir = getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp") + "/live_crash_report.XXXXXX";
  // A mutable NUL-terminated copy, since mkostemp rewrites the X's in place.
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    zkcrash_set_posix_error(error, errno, "Failed to create temporary path");
    return std::nullopt;
  }
  // A writer of its own, so the crash-time writer in g_context is left untouched.
  zkcrash_log_writer writer;
  zkcrash_log_writer_init(&writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                          applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                          mapToAsyncSymbolicationStrategy(config_->symbolicationStrategy()), true);
  if (customData_) zkcrash_log_writer_set_custom_data(&writer, customData_->data(), customData_->size());
  if (exception != nullptr)
    zkcrash_log_writer_set_exception(&writer, exception->name.c_str(), exception->reason.c_str(),
                                     exception->callStackReturnAddresses.data(),
                                     exception->callStackReturnAddresses.size());
  zkcrash_async_file file;
  zkcrash_async_file_init(&file, fd, kReportLimit);

  // Code 2 with the caller's return address, so the report points at the requesting call site.
  zkcrash_log_bsd_signal_info bsd = {SIGTRAP, 2 /* TRAP_TRACE */, callerAddress};
  zkcrash_log_signal_info siginfo = {&bsd, nullptr};
  zkcrash_error_t err;
  {
    std::lock_guard<std::mutex> guard(g_live_report_lock);
    if (callingThread) {
      LiveReportArgs args = {&writer, &file, &siginfo};
      // The current thread's state is captured and handed to live_report_state_callback, which
      // writes the report.
      err = zkcrash_async_thread_state_current(live_report_state_callback, &args);
    } else {
      // No state is passed: the writer reads the other thread's state itself.
      err = zkcrash_log_writer_write(&writer, thread, &g_images, &file, &siginfo, nullptr);
    }
  }
  // The first error wins; a later close, flush or file-close failure is recorded only if nothing
  // failed before.
  if (zkcrash_log_writer_close(&writer) != ZKCRASH_ESUCCESS && err == ZKCRASH_ESUCCESS) err = ZKCRASH_EINTERNAL;
  // A report whose last bytes never reached the file is as broken as one
  // the writer could not finish.
  if (!zkcrash_async_file_flush(&file) && err == ZKCRASH_ESUCCESS) err = ZKCRASH_OUTPUT_ERR;
  if (!zkcrash_async_file_close(&file) && err == ZKCRASH_ESUCCESS) err = ZKCRASH_OUTPUT_ERR;

  std::optional<std::vector<uint8_t>> result;
  // Any write failure reaches the caller as ZKCrashReporterErrorUnknown; the exact error goes only
  // to syslog.
  if (err != ZKCRASH_ESUCCESS) {
    syslog(LOG_ERR, "[ZKCrashReporter] Write failed with error %s", zkcrash_error_string(err));
    zkcrash_set_error(error, ZKCrashReporterErrorUnknown, "Failed to write the crash report to disk", nullptr);
  } else {
    std::ifstream in(path.data(), std::ios::binary);
    if (!in)
      zkcrash_set_error(error, ZKCrashReporterErrorUnknown, "Unable to open live crash report for reading", nullptr);
    else
      result = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The writer is freed and the temporary file unlinked on every path after mkostemp succeeded,
  // failures included.
  zkcrash_log_writer_free(&writer);
  if (unlink(path.data()) != 0)
    syslog(LOG_ERR, "[ZKCrashReporter] Failure occured deleting live crash report: %s", strerror(errno));
  return result;
}

// The Mach exception callback writes through the same path as the signal
// callback and runs the same post-crash callback.
zkcrash_error_t zkcrash_write_report(void* handlerContext, thread_t crashed, zkcrash_async_thread_state* state,
                                     zkcrash_log_signal_info* siginfo) {
  // Casts back to the context given to the enabler, so Mach reports land in the same file as
  // signal reports.
  return write_report(static_cast<zkcrash_handler_context*>(handlerContext), crashed, state, siginfo);
}

// Returns the global itself, so the Mach callback sees the callbacks as they are at crash time.
const ZKCrashReporterCallbacks* zkcrash_reporter_crash_callbacks() { return &g_callbacks; }

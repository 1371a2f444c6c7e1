/*
 * Runs a tool with administrator rights through AuthorizationExecuteWithPrivileges, which it looks
 * up by name at run time. launch gets an authorization, builds a NULL-ended argv, runs the tool
 * from the task's working folder, and wraps the tool's output stream in a file handle. It then
 * starts a 0.1 s repeating timer. The end of the tool is seen either by waitUntilExit blocking in
 * waitpid or by the timer's non-blocking poll, which then stops the timer and posts
 * ZKPrivilegedTaskDidTerminateNotification. The launchedPrivilegedTask helpers do both steps and
 * block.
 */
#include "disk/ZKPrivilegedTask.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/foundation/Format.h"
#include "platform/security/Authorization.h"

namespace {

// Empty when getcwd fails, for example when the path is longer than PATH_MAX.
std::string CurrentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

// The working folder is the process's folder at construction time, not at launch.
ZKPrivilegedTask::ZKPrivilegedTask() : cwd_(CurrentFolder()) {}

ZKPrivilegedTask::ZKPrivilegedTask(std::string launchPath) : ZKPrivilegedTask() {
  launchPath_ = std::move(launchPath);
}

ZKPrivilegedTask::ZKPrivilegedTask(std::string launchPath, std::vector<std::string> arguments) : ZKPrivilegedTask() {
  launchPath_ = std::move(launchPath);
  arguments_ = std::move(arguments);
}

// The timer block holds a raw this, so it is invalidated here before the object goes away.
ZKPrivilegedTask::~ZKPrivilegedTask() {
  if (checkStatusTimer_) checkStatusTimer_->invalidate();
}

// launch's status is not returned. When launch fails pid_ stays 0, so waitUntilExit returns at
// once.
std::shared_ptr<ZKPrivilegedTask> ZKPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(const std::string& path) {
  auto task = std::make_shared<ZKPrivilegedTask>(path);
  task->launch();
  task->waitUntilExit();
  return task;
}

std::shared_ptr<ZKPrivilegedTask> ZKPrivilegedTask::launchedPrivilegedTaskWithLaunchPath_arguments(
    const std::string& path, const std::vector<std::string>& arguments) {
  auto task = std::make_shared<ZKPrivilegedTask>(path, arguments);
  task->launch();
  task->waitUntilExit();
  return task;
}

int32_t ZKPrivilegedTask::launch() {
  // Looked up by name among the loaded libraries once it is found, then remembered.
  static std::atomic<zk::AuthorizationExecuteFunction> remembered{nullptr};
  // The lookup runs on every launch, but the pointer is stored only once. A call made when the
  // symbol is not offered gets kNoPrivilegedExecution.
  void* offered = zk::SecurityFunctionNamed("AuthorizationExecuteWithPrivileges");
  if (!remembered && offered) remembered = reinterpret_cast<zk::AuthorizationExecuteFunction>(offered);
  zk::AuthorizationExecuteFunction fn = offered ? remembered.load() : nullptr;
  if (!fn) return kNoPrivilegedExecution;

  AuthorizationRef auth = nullptr;
  OSStatus err = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &auth);
  if (err != errAuthorizationSuccess) return err;
  std::string tool = launchPath_;
  // The right's value points into a local copy of the path, which stays valid for the whole rights
  // request.
  AuthorizationItem item{"system.privilege.admin", tool.size(), tool.data(), 0};
  AuthorizationRights rights{1, &item};
  // These flags may show the password prompt here, before anything runs, so a refusal comes back
  // as the status of AuthorizationCopyRights.
  const AuthorizationFlags flags =
      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;
  err = AuthorizationCopyRights(auth, &rights, nullptr, flags, nullptr);
  if (err != errAuthorizationSuccess) {
    AuthorizationFree(auth, kAuthorizationFlagDefaults);
    return err;
  }

  // Each argument becomes its own mutable NUL-terminated buffer, and all of them are filled before
  // argv takes their addresses. argv ends with nullptr.
  std::vector<std::vector<char>> copies;
  std::vector<char*> argv;
  for (const auto& a : arguments_) {
    copies.emplace_back(a.begin(), a.end());
    copies.back().push_back('\0');
  }
  for (auto& c : copies) argv.push_back(c.data());
  argv.push_back(nullptr);

  FILE* output = nullptr;
  // The tool inherits the process's working folder, so the process changes into cwd_ for the call
  // and back afterwards. This affects the whole process during that time, and chdir failures are
  // ignored.
  const std::string previous = CurrentFolder();
  if (!cwd_.empty()) (void)::chdir(cwd_.c_str());
  err = fn(auth, launchPath_.c_str(), kAuthorizationFlagDefaults, argv.data(), &output);
  if (!previous.empty()) (void)::chdir(previous.c_str());
  AuthorizationFree(auth, kAuthorizationFlagDefaults);
  if (err != errAuthorizationSuccess) return err;

  isRunning_ = true;
  // The duplicated descriptor outlives fclose and is owned by the file handle, which closes it on
  // release.
  const int fd = ::dup(::fileno(output));
  ::fclose(output);
  outputFileHandle_ = NSFileHandle::initWithFileDescriptor_closeOnDealloc(fd, true);
  // pid_ is taken from F_GETOWN on the output descriptor.
  pid_ = ::fcntl(fd, F_GETOWN);
  // The timer never outlives the task: the destructor invalidates it.
  checkStatusTimer_ =
      NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.1, true, [this](NSTimer&) { _checkTaskStatus(); });
  return 0;
}

void ZKPrivilegedTask::waitUntilExit() {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r;
  // Retries only on EINTR. terminationStatus_ keeps the raw waitpid status word and is set only
  // when this pid was the one collected.
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) terminationStatus_ = status;
  isRunning_ = false;
}

void ZKPrivilegedTask::_checkTaskStatus() {
  int status = 0;
  // With no pid, r is -1, so the task is treated as ended and the notification still posts.
  const pid_t r = pid_ > 0 ? ::waitpid(pid_, &status, WNOHANG) : -1;
  // 0 from WNOHANG means the tool is still running, so the poll simply waits for the next tick.
  if (r == 0) return;
  // Ended now, or already collected by waitUntilExit (no child left to wait
  // for): the status stays what was collected.
  if (r == pid_) terminationStatus_ = status;
  isRunning_ = false;
  if (checkStatusTimer_) {
    checkStatusTimer_->invalidate();
    checkStatusTimer_.reset();
  }
  // Sent once, since the timer is stopped just above. The notification's object is the raw task
  // pointer.
  NSNotificationCenter::defaultCenter()->postNotificationName_object(ZKPrivilegedTaskDidTerminateNotification, this);
}

std::string ZKPrivilegedTask::description() const {
  std::string s = zk::Format("<ZKPrivilegedTask: %p>", static_cast<const void*>(this));
  s += " " + launchPath_;
  for (const auto& a : arguments_) s += zk::Format(" %@", a);
  return s;
}

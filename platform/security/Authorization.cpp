/*
 * Implements authorization refs as one flag that records whether rights were granted, and grants
 * them only when ProcessHasAdministratorRights says yes, so no prompt is ever shown. A ref comes
 * from AuthorizationCreate and may be upgraded by AuthorizationCopyRights. It must be authorized
 * before AuthorizationExecuteWithPrivileges will start a tool, and AuthorizationFree releases it.
 * Two atomics let tests override the root check and hide the execution function from
 * SecurityFunctionNamed.
 */
#include "platform/security/Authorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

extern char** environ;

struct AuthorizationOpaqueRef {
  bool authorized = false;
};

namespace {
// The value -1 defers to the effective user id; 0 and 1 are forced answers set by
// SetAdministratorRightsForTesting.
std::atomic<int> g_rights{-1};  // -1: ask the system
std::atomic<bool> g_offered{true};
}  // namespace

namespace zk {

bool ProcessHasAdministratorRights() {
  const int forced = g_rights.load();
  if (forced >= 0) return forced == 1;
  return ::geteuid() == 0;
}

void SetAdministratorRightsForTesting(std::optional<bool> rights) { g_rights = rights ? (*rights ? 1 : 0) : -1; }

void SetPrivilegedExecutionOfferedForTesting(bool offered) { g_offered = offered; }

void* SecurityFunctionNamed(const char* name) {
  if (name && std::strcmp(name, "AuthorizationExecuteWithPrivileges") == 0 && g_offered)
    return reinterpret_cast<void*>(&AuthorizationExecuteWithPrivileges);
  return nullptr;
}

}  // namespace zk

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment*,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
  if (!authorization) return errAuthorizationInvalidRef;
  auto* ref = new AuthorizationOpaqueRef();
  if (rights && rights->count > 0) {
    // Asking for any right needs both the extend-rights flag and root. On denial the new ref is
    // deleted and *authorization is left untouched.
    if (!(flags & kAuthorizationFlagExtendRights) || !zk::ProcessHasAdministratorRights()) {
      delete ref;
      return errAuthorizationDenied;
    }
    ref->authorized = true;
  }
  *authorization = ref;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
  if (!authorization) return errAuthorizationInvalidRef;
  if (authorizedRights) *authorizedRights = nullptr;
  if (!rights || rights->count == 0) return errAuthorizationSuccess;
  if (rights->count > 0 && !rights->items) return errAuthorizationInvalidSet;
  if (!(flags & kAuthorizationFlagExtendRights)) return errAuthorizationDenied;
  // Without root the result depends only on the interaction flag: errAuthorizationCanceled when
  // interaction was allowed, errAuthorizationInteractionNotAllowed otherwise.
  if (!zk::ProcessHasAdministratorRights())
    return (flags & kAuthorizationFlagInteractionAllowed) ? errAuthorizationCanceled
                                                          : errAuthorizationInteractionNotAllowed;
  authorization->authorized = true;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
  if (!authorization) return errAuthorizationInvalidRef;
  delete authorization;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags, char* const* arguments, FILE** communicationsPipe) {
  if (!authorization || !pathToTool) return errAuthorizationInvalidRef;
  if (!authorization->authorized || !zk::ProcessHasAdministratorRights()) return errAuthorizationDenied;
  std::vector<char*> argv;
  // argv[0] is the tool's own path, followed by the caller's arguments up to their null
  // terminator; a null arguments list adds nothing.
  argv.push_back(const_cast<char*>(pathToTool));
  for (char* const* a = arguments; a && *a; ++a) argv.push_back(*a);
  argv.push_back(nullptr);

  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the tool, except the copy that the file action places on
  // its standard output, which dup2 leaves open.
  if (communicationsPipe && ::pipe2(fds, O_CLOEXEC) != 0) return errAuthorizationInternal;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (communicationsPipe) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, pathToTool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end whether or not the spawn succeeded, so end of file on the read
  // end depends only on the tool's copy.
  if (communicationsPipe) ::close(fds[1]);
  if (rc != 0) {
    if (communicationsPipe) ::close(fds[0]);
    return errAuthorizationToolExecuteFailure;
  }
  if (communicationsPipe) {
    ::fcntl(fds[0], F_SETOWN, pid);
    *communicationsPipe = ::fdopen(fds[0], "r");
    // When fdopen fails, the descriptor is closed so it is not left open.
    if (!*communicationsPipe) ::close(fds[0]);
  }
  return errAuthorizationSuccess;
}

// Authorization Services for running a tool with administrator rights.
//
// There is no one to ask for a password here: a process that runs as root
// holds every right, any other process is denied. The privileged execution
// starts the tool directly with its standard output on a pipe; the pipe's
// owner (F_GETOWN) is the tool's process id.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

using OSStatus = int32_t;
using AuthorizationFlags = uint32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1 << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1 << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1 << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1 << 4;

struct AuthorizationItem {
  const char* name;
  size_t valueLength;
  void* value;
  uint32_t flags;
};
struct AuthorizationItemSet {
  uint32_t count;
  AuthorizationItem* items;
};
using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
// Starts the tool with the arguments (a null-terminated list) in the current
// folder; *communicationsPipe (when asked for) reads its standard output.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

namespace zk {

using AuthorizationExecuteFunction = OSStatus (*)(AuthorizationRef, const char*, AuthorizationFlags, char* const*,
                                                  FILE**);
// Looks a function of the security library up by name, as a lookup among
// the loaded libraries would; nullptr when it is not offered.
void* SecurityFunctionNamed(const char* name);

// Whether this process holds administrator rights (runs as root).
bool ProcessHasAdministratorRights();
// Tests only: answer the rights question as given (nullopt: ask the system),
// and offer or withhold the privileged-execution function.
void SetAdministratorRightsForTesting(std::optional<bool> rights);
void SetPrivilegedExecutionOfferedForTesting(bool offered);

}  // namespace zk

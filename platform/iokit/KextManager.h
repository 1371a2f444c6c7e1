// Loading and unloading kernel-extension bundles, in process.
//
// A load checks the bundle folder: it must be a folder with
// "Contents/Info.plist" naming a "CFBundleIdentifier"; the "IOClass" of each
// entry of its "IOKitPersonalities" is then published as a service (see
// IOKit.h). Whether the system lets the load happen is a policy, settable
// for tests: allowed, refused by the system's policy (0xDC00801B, what the
// platform answers for an extension the user has not approved), or failed
// with a chosen error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using OSReturn = int32_t;

inline constexpr OSReturn kOSReturnSuccess = 0;
inline constexpr OSReturn kOSReturnError = int32_t(0xDC000001);
inline constexpr OSReturn kOSKextReturnNotFound = int32_t(0xDC008010);
inline constexpr OSReturn kOSKextReturnValidation = int32_t(0xDC008011);
inline constexpr OSReturn kOSKextReturnNotLoadable = int32_t(0xDC00800E);
inline constexpr OSReturn kOSKextReturnSystemPolicy = int32_t(0xDC00801B);

// Loads the bundle at the folder path (file URLs "file://..." are accepted).
OSReturn KextManagerLoadKextWithURL(const std::string& kextURL, const std::vector<std::string>* dependencyURLs);
OSReturn KextManagerUnloadKextWithIdentifier(const std::string& identifier);

namespace zk {

enum class KextLoadPolicy { Allowed, RefusedBySystemPolicy, Failed };
// failure: the error of the Failed policy.
void KextManagerSetLoadPolicy(KextLoadPolicy policy, OSReturn failure = kOSKextReturnNotLoadable);
bool KextManagerIsLoaded(const std::string& identifier);
// Load and unload requests seen (successful or not).
int KextManagerLoadRequests();
int KextManagerUnloadRequests();
void KextManagerResetForTesting();

}  // namespace zk

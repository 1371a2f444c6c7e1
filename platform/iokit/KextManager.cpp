/*
 * Simulates kernel-extension loading. A load first validates a bundle folder. Then, under one
 * mutex, it applies the test policy, records the bundle's IOClass names and publishes each of them
 * in the IOKit table. An unload withdraws exactly the names its load recorded. This mutex is held
 * while IOKit's own lock is taken.
 */
#include "platform/iokit/KextManager.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/foundation/PropertyList.h"
#include "platform/iokit/IOKit.h"

namespace {

struct Loaded {
  std::vector<std::string> classes;
};

struct State {
  std::mutex lock;
  zk::KextLoadPolicy policy = zk::KextLoadPolicy::Allowed;
  OSReturn failure = kOSKextReturnNotLoadable;
  // Each entry lists the classes its load published, duplicates included, so an unload withdraws
  // each publication once.
  std::map<std::string, Loaded> loaded;  // by bundle identifier
  int loads = 0;
  int unloads = 0;
};

State& S() {
  static State* s = new State();
  return *s;
}

std::string PathOfURL(const std::string& url) {
  std::string p = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

OSReturn KextManagerLoadKextWithURL(const std::string& kextURL, const std::vector<std::string>*) {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    // Counted before any check, so requests that fail still count.
    ++s.loads;
  }
  const std::string path = PathOfURL(kextURL);
  struct stat st {};
  // The folder and Info.plist checks come before the policy, so a missing folder answers
  // kOSKextReturnNotFound even under a refusing policy.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kOSKextReturnNotFound;
  auto info = zk::ReadPlistDictionary(path + "/Contents/Info.plist");
  if (!info) return kOSKextReturnValidation;
  const auto* id = info->get("CFBundleIdentifier");
  if (!id || id->type() != zk::PlistValue::Type::String || id->string().empty()) return kOSKextReturnValidation;

  std::lock_guard<std::mutex> g(s.lock);
  if (s.policy == zk::KextLoadPolicy::RefusedBySystemPolicy) return kOSKextReturnSystemPolicy;
  if (s.policy == zk::KextLoadPolicy::Failed) return s.failure;
  // A second load of the same identifier publishes nothing more, so one unload is enough to
  // withdraw it.
  if (s.loaded.count(id->string())) return kOSReturnSuccess;  // already loaded
  Loaded l;
  if (const auto* personalities = info->get("IOKitPersonalities");
      personalities && personalities->type() == zk::PlistValue::Type::Dictionary) {
    for (const auto& [name, p] : personalities->dictionary()) {
      (void)name;
      // Personalities without a string IOClass are skipped. A class is published whether or not a
      // factory is registered for it, but matching needs both.
      if (const auto* cls = p.get("IOClass"); cls && cls->type() == zk::PlistValue::Type::String) {
        l.classes.push_back(cls->string());
        zk::IOPublishService(cls->string());
      }
    }
  }
  s.loaded[id->string()] = std::move(l);
  return kOSReturnSuccess;
}

OSReturn KextManagerUnloadKextWithIdentifier(const std::string& identifier) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // Counted even for an identifier that is not loaded.
  ++s.unloads;
  auto it = s.loaded.find(identifier);
  if (it == s.loaded.end()) return kOSKextReturnNotFound;
  for (const auto& cls : it->second.classes) zk::IOWithdrawService(cls);
  s.loaded.erase(it);
  return kOSReturnSuccess;
}

namespace zk {

void KextManagerSetLoadPolicy(KextLoadPolicy policy, OSReturn failure) {
  std::lock_guard<std::mutex> g(S().lock);
  S().policy = policy;
  S().failure = failure;
}

bool KextManagerIsLoaded(const std::string& identifier) {
  std::lock_guard<std::mutex> g(S().lock);
  return S().loaded.count(identifier) != 0;
}

int KextManagerLoadRequests() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().loads;
}

int KextManagerUnloadRequests() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().unloads;
}

void KextManagerResetForTesting() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // Withdrawn before the records are cleared, so IOKit's publication counts do not outlive them.
  for (auto& [id, l] : s.loaded)
    for (const auto& cls : l.classes) IOWithdrawService(cls);
  s.loaded.clear();
  s.policy = KextLoadPolicy::Allowed;
  s.failure = kOSKextReturnNotLoadable;
  s.loads = 0;
  s.unloads = 0;
}

}  // namespace zk

/*
 * Holds the process-wide settings and account fields behind a lazily created shared instance,
 * filled once in the constructor. Construction derives the machine code from the primary network
 * interface's hardware address and strips the dots from the version. It then migrates an older
 * plist store into the user defaults, or else reads the defaults, and finally loads the channel id
 * and edition from plists. The scan-setting setters write through to the user defaults, and the
 * statistics flags live only in the defaults.
 */
#include "app/Configuration.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

constexpr const char* kUserNameKey = "UserName_Key";
constexpr const char* kNicknameKey = "Nickname_Key";
constexpr const char* kPasswordKey = "Password_Key";
constexpr const char* kRecordUserNameKey = "RecordUserName_Key";
constexpr const char* kAutomaticLoginKey = "AutomaticLogin_Key";
constexpr const char* kGuideKey = "Guide_Key";
constexpr const char* kStatInstallationKey = "StatInstallation_Key";
constexpr const char* kIsScanOtherType = "isScanOtherType";
constexpr const char* kIsShowThumbnail = "isShowThumbnail";
constexpr const char* kIsScanSaveRecord = "isScanSaveRecord";

// Function-local statics avoid depending on static initialization order across translation units.
std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Configuration>& SharedSlot() {
  static std::shared_ptr<Configuration> shared;
  return shared;
}

std::shared_ptr<NSUserDefaults> Defaults() { return NSUserDefaults::standardUserDefaults(); }

std::string Today() { return zk::FormatDate(zk::NowSeconds(), "yyyy/MM/dd"); }

// Trailing newlines, returns and blanks are dropped, so "1\n" read from a sysfs file compares
// equal to "1".
std::optional<std::string> ReadLine(const std::string& path) {
  auto text = zk::ReadWholeFile(path, 4096);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return text;
}

// "aa:bb:cc:dd:ee:ff" -> six bytes.
std::optional<std::vector<uint8_t>> ParseHardwareAddress(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::size_t i = 0;
  // Reads up to two hex digits per byte and skips one optional colon, so "a:b:c:d:e:f" is accepted
  // as 0a through 0f. Fewer than six bytes, or a byte with no digit, gives nullopt, and text after
  // the sixth byte is ignored.
  while (i < text.size() && bytes.size() < 6) {
    unsigned v = 0;
    int digits = 0;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) && digits < 2) {
      const char c = text[i++];
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(v));
    if (i < text.size() && text[i] == ':') ++i;
  }
  if (bytes.size() != 6) return std::nullopt;
  return bytes;
}

}  // namespace

std::shared_ptr<Configuration> Configuration::shareInstance() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  // The instance is created under the lock, so racing threads get one instance. Holders of the
  // returned pointer keep it alive after resetSharedInstance, and the next call builds a fresh one
  // that rereads every store.
  if (!slot) slot = std::make_shared<Configuration>();
  return slot;
}

void Configuration::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  SharedSlot().reset();
}

Configuration::Configuration() {
  // 1. Edition, channel, login kind and contact fields start empty.
  International_ = false;
  Partner_ = "0";
  LoginType_ = 0;
  Phone_.reset();
  Email_.reset();
  // 2. Machine code: the first 16 hex digits of the MD5 of the MAC address text.
  MachineCode_ = NSString_MyExtensions::md5(macAddress()).substr(0, 16);
  // 3. Settings default to on; the sector size is fixed.
  isScanOtherType_ = isShowThumbnail_ = isScanSaveRecord_ = true;
  BlockSize_ = 512;
  // 4. Version without dots.
  AppVersion_ = NSBundle::mainBundle()->shortVersionString();
  // Example: "3.2.1" becomes "321".
  AppVersion_.erase(std::remove(AppVersion_.begin(), AppVersion_.end(), '.'), AppVersion_.end());
  // 5. The older store wins once; otherwise the user defaults.
  auto defaults = Defaults();
  // A successful migration has already set the account fields and written them to the defaults, so
  // they are read here only when no older store was found.
  if (!ToConfigData()) {
    UserName_ = defaults->stringForKey(kUserNameKey);
    NickName_ = defaults->stringForKey(kNicknameKey);
    Password_ = defaults->stringForKey(kPasswordKey);
    RecordUserName_ = defaults->stringForKey(kRecordUserNameKey);
    LoginType_ = defaults->integerForKey(kAutomaticLoginKey);
    if (defaults->objectForKey(kIsScanOtherType)) isScanOtherType_ = defaults->boolForKey(kIsScanOtherType);
  }
  // 6. The other two settings, when stored.
  if (defaults->objectForKey(kIsShowThumbnail)) isShowThumbnail_ = defaults->boolForKey(kIsShowThumbnail);
  if (defaults->objectForKey(kIsScanSaveRecord)) isScanSaveRecord_ = defaults->boolForKey(kIsScanSaveRecord);
  // 7. Channel and edition.
  LoadConfiguration();
  NSLog("【日志】渠道号[%@]", Partner_);
}

std::string Configuration::macAddress() { return macAddressFromFolder(zk::paths::UnderRoot("/sys/class/net")); }

std::string Configuration::macAddressFromFolder(const std::string& folder) {
  // The primary interface is the physical Ethernet-type interface (wired or
  // wireless) with the lowest interface index.
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    std::printf("IOServiceGetMatchingServices returned 0x%08x\n", static_cast<unsigned>(errno));
    std::fflush(stdout);
  } else {
    struct Candidate {
      long index;
      std::string name;
      std::vector<uint8_t> address;
    };
    std::vector<Candidate> found;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name == "lo") continue;
      const std::string base = folder + "/" + name;
      if (ReadLine(base + "/type").value_or("") != "1") continue;  // ARPHRD_ETHER
      if (!zk::FileExists(base + "/device")) continue;               // virtual interfaces have none
      auto address = ReadLine(base + "/address");
      auto bytes = address ? ParseHardwareAddress(*address) : std::nullopt;
      if (!bytes) continue;
      found.push_back({zk::LongLongValue(ReadLine(base + "/ifindex").value_or("")), name, *bytes});
    }
    closedir(dir);
    // The lowest interface index wins: eth0 at index 2 beats wlan0 at index 3, and equal indexes
    // fall back to name order.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      return a.index != b.index ? a.index < b.index : a.name < b.name;
    });
    if (!found.empty()) {
      const auto& bytes = found.front().address;
      std::fprintf(stderr, "<%02x%02x%02x%02x %02x%02x>\n", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
      std::copy(bytes.begin(), bytes.begin() + 6, mac);
    }
  }
  // Each byte is written in decimal, so an address 0a:1b:... gives "10:27:...". When the folder
  // cannot be opened or no interface qualifies, the six zeros are formatted instead.
  return zk::Format("%hhu:%hhu:%hhu:%hhu:%hhu:%hhu", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool Configuration::ToConfigData() {
  const std::string caches = zk::paths::UserCachesFolder();
  NSLog("【日志】缓存路径[%@]", caches);
  const std::string folder = caches + "/Zemvok";
  // Returns false when the older folder or its plist is missing; the constructor then reads the
  // user defaults.
  if (!zk::DirectoryExists(folder)) return false;
  auto info = zk::ReadPlistDictionary(folder + "/UserInfo.plist");
  if (!info) return false;

  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* v = info->get(key);
    return v ? v->stringValue() : std::nullopt;
  };
  setUserName(text(kUserNameKey));
  setNickName(text(kNicknameKey));
  setPassword(text(kPasswordKey));
  setRecordUserName(text(kRecordUserNameKey));
  // An empty or absent kind text keeps the current kind rather than being parsed.
  if (auto login = text(kAutomaticLoginKey); login && !login->empty()) setLoginType(zk::LongLongValue(*login));
  if (auto other = text(kIsScanOtherType); other && !other->empty()) isScanOtherType_ = zk::BoolValue(*other);

  // The migrated values are copied into the defaults so later launches read them from there.
  auto defaults = Defaults();
  defaults->setObject_forKey(UserName(), kUserNameKey);
  defaults->setObject_forKey(NickName(), kNicknameKey);
  defaults->setObject_forKey(Password(), kPasswordKey);
  defaults->setObject_forKey(RecordUserName(), kRecordUserNameKey);
  defaults->setInteger_forKey(LoginType(), kAutomaticLoginKey);
  defaults->setInteger_forKey(isScanOtherType_ ? 1 : 0, kIsScanOtherType);

  if (!zk::paths::RemoveTreeInside(folder, caches)) {
    // Never migrate the same old values over newer settings again.
    NSLog("【日志】旧配置目录无法删除[%@]", folder);
    std::remove((folder + "/UserInfo.plist").c_str());
  }
  // Returns true even when only the plist could be removed, because the values were migrated
  // either way.
  return true;
}

void Configuration::LoadConfiguration() {
  // The channel marker lies in the desktop user's caches; a run as root for
  // that user reads it with the user's rights, never through the user's
  // folders as root.
  const auto console = zk::paths::ConsoleUserWhenOther();
  // When console is set, its cache folder is used and its uid and gid are passed to the read,
  // instead of the process's own folder and rights.
  const std::string cache = console ? zk::paths::ConsoleAppCacheFolder() : zk::paths::AppCacheFolder();
  NSLog("【日志】渠道路径[%@]", cache);
  const std::string file = cache + "/Partner.plist";
  std::optional<zk::PlistValue> partner;
  if (console) {
    if (auto bytes = zk::ReadFileAsUser(file, console->uid, console->gid)) partner = zk::ParsePlist(*bytes);
  } else if (zk::DirectoryExists(cache)) {
    partner = zk::ReadPlistDictionary(file);
  }
  // Partner_ stays "0" unless the file is a dictionary with a text "Partner" entry.
  if (partner && partner->type() == zk::PlistValue::Type::Dictionary) {
    if (const auto* v = partner->get("Partner")) {
      if (auto text = v->stringValue()) Partner_ = *text;
    }
  }
  if (auto path = NSBundle::mainBundle()->pathForResource_ofType("Configuration", "plist")) {
    if (auto config = zk::ReadPlistDictionary(*path)) {
      // The edition comes from the bundle's Configuration.plist; any nonzero integer means
      // international.
      if (const auto* v = config->get("International")) International_ = v->integerValue() != 0;
    }
  }
}

bool Configuration::isGuide() const { return Defaults()->boolForKey(kGuideKey); }
void Configuration::SaveGuide() { Defaults()->setBool_forKey(true, kGuideKey); }

bool Configuration::isStatInstallation() const { return Defaults()->boolForKey(kStatInstallationKey); }
void Configuration::SaveStatInstallation() { Defaults()->setBool_forKey(true, kStatInstallationKey); }

// Reads the same key as isStatInstallation, but is true only when the key holds a text equal to
// today's "yyyy/MM/dd" date, which SaveStatActive writes.
bool Configuration::isStatActive() const {
  const auto v = Defaults()->objectForKey(kStatInstallationKey);
  return v && v->type() == zk::PlistValue::Type::String && v->string() == Today();
}

void Configuration::SaveStatActive() { Defaults()->setObject_forKey(Today(), kStatInstallationKey); }

// Stored as 1 or 0; the constructor reads it back with boolForKey after checking that the key
// exists.
void Configuration::setIsScanOtherType(bool v) {
  isScanOtherType_ = v;
  Defaults()->setInteger_forKey(v ? 1 : 0, kIsScanOtherType);
}

void Configuration::setIsShowThumbnail(bool v) {
  isShowThumbnail_ = v;
  Defaults()->setInteger_forKey(v ? 1 : 0, kIsShowThumbnail);
}

void Configuration::setIsScanSaveRecord(bool v) {
  isScanSaveRecord_ = v;
  Defaults()->setInteger_forKey(v ? 1 : 0, kIsScanSaveRecord);
}

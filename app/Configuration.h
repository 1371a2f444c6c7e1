// The process-wide settings: edition flag, channel, machine code, version,
// scan settings, sector size, saved account fields and the small flags of
// the first-launch guide and the statistics reports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// Told of log-in and log-out by the account code.
class ConfigurationDelegate {
 public:
  virtual ~ConfigurationDelegate() = default;
  virtual void LoginMessage() {}
  virtual void OutLoginMessage() {}
};

class Configuration {
 public:
  static std::shared_ptr<Configuration> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  // Reads the bundle, the channel list, the user defaults and migrates the
  // older per-user list once.
  Configuration();

  // MAC address of the primary Ethernet interface as six decimal bytes joined
  // by ":" ("0:28:66:171:205:239"); six zeros when there is none.
  static std::string macAddress();
  // The same, read from a folder laid out like /sys/class/net.
  static std::string macAddressFromFolder(const std::string& netClassFolder);

  // One-time migration of "UserInfo.plist"; true when it migrated.
  bool ToConfigData();
  // Reads the channel id and the edition flag.
  void LoadConfiguration();

  bool isGuide() const;
  void SaveGuide();
  bool isStatInstallation() const;
  void SaveStatInstallation();
  bool isStatActive() const;
  void SaveStatActive();

  // The account fields are written on the URL session's queue while the
  // windows read them on the main thread: every access takes the lock and
  // the getters hand out copies.
  bool isLogin() const { return Locked(isLogin_); }
  void setIsLogin(bool v) { Store(isLogin_, v); }
  bool International() const { return International_; }
  void setInternational(bool v) { International_ = v; }
  bool isScanOtherType() const { return isScanOtherType_; }
  void setIsScanOtherType(bool v);
  bool isShowThumbnail() const { return isShowThumbnail_; }
  void setIsShowThumbnail(bool v);
  bool isScanSaveRecord() const { return isScanSaveRecord_; }
  void setIsScanSaveRecord(bool v);

  std::optional<std::string> UserName() const { return Locked(UserName_); }
  void setUserName(std::optional<std::string> v) { Store(UserName_, std::move(v)); }
  std::optional<std::string> NickName() const { return Locked(NickName_); }
  void setNickName(std::optional<std::string> v) { Store(NickName_, std::move(v)); }
  std::optional<std::string> RecordUserName() const { return Locked(RecordUserName_); }
  void setRecordUserName(std::optional<std::string> v) { Store(RecordUserName_, std::move(v)); }
  std::optional<std::string> Password() const { return Locked(Password_); }
  void setPassword(std::optional<std::string> v) { Store(Password_, std::move(v)); }
  std::optional<std::string> Phone() const { return Locked(Phone_); }
  void setPhone(std::optional<std::string> v) { Store(Phone_, std::move(v)); }
  std::optional<std::string> Email() const { return Locked(Email_); }
  void setEmail(std::optional<std::string> v) { Store(Email_, std::move(v)); }
  const std::string& MachineCode() const { return MachineCode_; }
  void setMachineCode(std::string v) { MachineCode_ = std::move(v); }
  std::optional<std::string> Jwt() const { return Locked(Jwt_); }
  void setJwt(std::optional<std::string> v) { Store(Jwt_, std::move(v)); }
  int64_t LoginType() const { return Locked(LoginType_); }
  void setLoginType(int64_t v) { Store(LoginType_, v); }
  const std::string& AppVersion() const { return AppVersion_; }
  void setAppVersion(std::string v) { AppVersion_ = std::move(v); }
  const std::string& Partner() const { return Partner_; }
  void setPartner(std::string v) { Partner_ = std::move(v); }
  int64_t BlockSize() const { return BlockSize_; }
  void setBlockSize(int64_t v) { BlockSize_ = v; }
  std::shared_ptr<ConfigurationDelegate> LoginEventDelegate() const {
    std::lock_guard<std::mutex> lock(accountMutex_);
    return LoginEventDelegate_.lock();
  }
  void setLoginEventDelegate(const std::shared_ptr<ConfigurationDelegate>& d) {
    std::lock_guard<std::mutex> lock(accountMutex_);
    LoginEventDelegate_ = d;
  }
  const std::optional<std::string>& LoginSceneID() const { return LoginSceneID_; }
  void setLoginSceneID(std::optional<std::string> v) { LoginSceneID_ = std::move(v); }

 private:
  template <typename T>
  T Locked(const T& field) const {
    std::lock_guard<std::mutex> lock(accountMutex_);
    return field;
  }
  template <typename T, typename V>
  void Store(T& field, V&& value) {
    std::lock_guard<std::mutex> lock(accountMutex_);
    field = std::forward<V>(value);
  }

  // Guards the account fields (isLogin_, UserName_ to Email_, Jwt_,
  // LoginType_, LoginEventDelegate_).
  mutable std::mutex accountMutex_;
  bool isLogin_ = false;
  bool International_ = false;
  bool isScanOtherType_ = true;
  bool isShowThumbnail_ = true;
  bool isScanSaveRecord_ = true;
  std::optional<std::string> UserName_;
  std::optional<std::string> NickName_;
  std::optional<std::string> RecordUserName_;
  std::optional<std::string> Password_;
  std::optional<std::string> Phone_;
  std::optional<std::string> Email_;
  std::string MachineCode_;
  std::optional<std::string> Jwt_;
  int64_t LoginType_ = 0;
  std::string AppVersion_;
  std::string Partner_ = "0";
  int64_t BlockSize_ = 512;
  std::weak_ptr<ConfigurationDelegate> LoginEventDelegate_;
  std::optional<std::string> LoginSceneID_;
};

// The update check behind the update window: the request to the edition's
// update server, the version comparison and the state the window shows.
//
// A check whose request fails, or whose reply cannot be read as an object
// with a "version" text, shows the network error (key "ErrNetworkLost")
// and leaves the check to be made again the next time the window opens; it
// never claims the application is up to date. A readable reply is kept:
// later openings show its result without asking again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UpdateCheck : public std::enable_shared_from_this<UpdateCheck> {
 public:
  enum class Outcome { None, Newer, UpToDate, Failed };

  static std::shared_ptr<UpdateCheck> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  // "http://<update host of the edition>/update6/macos/newversionex.htm".
  static std::string UpdateURL(bool international);
  // YES when version a is newer than version b (dotted numbers).
  static bool isVersion_biggerThanVersion(const std::string& a, const std::string& b);

  // What opening the window does: starts a check unless a readable reply
  // has already arrived (isLoadUrl) or one is running. Returns whether it
  // started one. `done` runs on the main queue when the check ends.
  bool ShowCheck(std::function<void()> done);
  // One check, as above, unconditionally (unless one is running).
  bool CheckUpdate(std::function<void()> done);

  bool isLoadUrl() const { return isLoadUrl_; }
  bool isChecking() const { return checking_; }
  Outcome outcome() const { return outcome_; }
  // The result line in the current language, and whether the update button shows.
  const std::string& UpdateInfoText() const { return UpdateInfoText_; }
  bool showsUpdateButton() const { return outcome_ == Outcome::Newer; }
  const std::string& strUrlDownload() const { return strUrlDownload_; }
  const std::string& remoteVersion() const { return remoteVersion_; }

 private:
  void HandleReply(const std::optional<std::string>& body, bool failed);

  // Touched on the main queue only.
  bool isLoadUrl_ = false;
  bool checking_ = false;
  Outcome outcome_ = Outcome::None;
  std::string UpdateInfoText_;
  std::string strUrlDownload_;
  std::string remoteVersion_;
};

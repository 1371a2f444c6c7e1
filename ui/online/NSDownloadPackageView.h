// The companion-application window: finds the companion application in the
// applications folder and offers to run it, or downloads its disk image
// into a folder of ours inside the user's Downloads folder and offers to
// open it. One button carries the whole flow; its title tells the state.
//
// Only a 2xx reply is saved as the disk image: an error page, a failed
// connection or a folder that cannot be made or written end in state 4
// ("Downloadfailed"), from which a press retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/net/NSURLConnection.h"

class NSDownloadPackageViewDelegate {
 public:
  virtual ~NSDownloadPackageViewDelegate() = default;
  virtual void NSDownloadPackageView_CloseEvent() = 0;
};

class NSDownloadPackageView : public NSWindowController, public NSURLConnectionDataDelegate {
 public:
  enum State : int64_t { kNotFound = 0, kDownloading = 1, kSaved = 2, kInstalled = 3, kFailed = 4 };

  static std::shared_ptr<NSDownloadPackageView> shareInstance();
  static void resetSharedInstance();  // tests only
  // Tests only: the applications folder and the Downloads folder (empty
  // texts restore "/Applications" and the user's Downloads folder).
  static void setFoldersForTesting(const std::string& applications, const std::string& downloads);
  static std::string ApplicationsFolder();
  static std::string DownloadsFolder();
  // Our folder inside Downloads.
  static constexpr const char* kDownloadFolderName = "Zemvok";

  NSDownloadPackageView();
  ~NSDownloadPackageView() override;

  void windowDidLoad() override;
  void DownloadPackage(NSObject* sender);
  void Check();
  void RunButtonEvent(NSObject* sender);
  void closeWin(NSObject* sender);
  void setLanguage(int64_t language);

  void connection_didReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override;
  void connection_didReceiveData(NSURLConnection&, const NSData& data) override;
  void connectionDidFinishLoading(NSURLConnection&) override;
  void connection_didFailWithError(NSURLConnection&, const NSError&) override;

  int64_t eDownloadState() const { return eDownloadState_; }
  bool isCheck() const { return isCheck_; }
  const std::string& strOpenAddress() const { return strOpenAddress_; }
  const std::string& strRunAppAddress() const { return strRunAppAddress_; }
  bool isTimerRunning() const { return TimerCheck_ && TimerCheck_->isValid(); }
  std::shared_ptr<NSDownloadPackageViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSDownloadPackageViewDelegate>& d) { delegate_ = d; }
  int64_t totalLength() const { return totalLength_; }
  int64_t currentLength() const { return currentLength_; }

 private:
  // Lists the applications folder; true when the companion was found.
  bool ListApplications();
  void SetTitle(const char* key);
  void EndTransfer();

  int64_t eDownloadState_ = kNotFound;
  std::string strRunAppName_, strRunAppAddress_, strDownloadAddress_, strOpenAddress_;
  bool isCheck_ = false;
  bool replyOK_ = false;
  std::shared_ptr<NSTimer> TimerCheck_;
  NSObject* showSender_ = nullptr;
  std::weak_ptr<NSDownloadPackageViewDelegate> delegate_;
  std::vector<uint8_t> WriteData_;
  int64_t totalLength_ = 0, currentLength_ = 0;
  std::shared_ptr<NSProgressIndicator> Progress_;
  std::shared_ptr<NSImageView> ProgressBackground_;
  std::shared_ptr<NSURLConnection> connection_;
};

/*
 * Runs the window that finds, downloads or launches a companion application. DownloadPackage
 * searches the applications folder for the entry named by the OpenAppName text and sets the run
 * button from the result. It also starts a 3-second timer whose Check repeats the search until the
 * application appears. RunButtonEvent acts on eDownloadState_: from not-found or failed it starts
 * a transfer with the view as delegate. The connection callbacks gather the bytes and either save
 * them as a .dmg in the downloads folder or mark a failure. isCheck_ blocks the button while a
 * listing or a transfer is under way.
 */
#include "ui/online/NSDownloadPackageView.h"

#include <QStandardPaths>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/foundation/Format.h"
#include "platform/net/NSURL.h"
#include "platform/webkit/URLOpener.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/account/AccountWindowParts.h"

namespace fs = std::filesystem;
namespace parts = AccountWindowParts;

namespace {

std::shared_ptr<NSDownloadPackageView>& Shared() {
  static auto* shared = new std::shared_ptr<NSDownloadPackageView>();
  return *shared;
}

// An empty override means the default folder is used. setFoldersForTesting fills these.
std::string& ApplicationsOverride() {
  static auto* path = new std::string();
  return *path;
}
std::string& DownloadsOverride() {
  static auto* path = new std::string();
  return *path;
}

// The window's background: a white rounded card inset from the edges.
class NSDownloadPackageViewColor : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect) override {
    const NSRect b = bounds();
    auto path = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(
        NSMakeRect(b.origin.x + 100, b.origin.y + 75, b.size.width - 200, b.size.height - 140), 20, 20);
    path->setLineWidth(1);
    NSColor::whiteColor()->setFill();
    path->fill();
  }
};

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = NSDownloadPackageView;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 600, 360),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto root = window->contentView();
  auto back = std::make_shared<NSDownloadPackageViewColor>(NSMakeRect(0, 0, 600, 360));
  root->addSubview(back);
  auto view = std::make_shared<NSView>(NSMakeRect(100, 75, 400, 220));
  root->addSubview(view);
  owner.setOutlet("View", view);
  // Captures view and owner by reference; it is only used while BuildNib runs.
  auto label = [&](const char* name, NSRect frame, double size) {
    auto t = NSTextFieldExpansion::CreateLabel(frame);
    t->setAlignment(NSTextAlignmentCenter);
    t->setFont(NSFont::systemFontOfSize(size));
    view->addSubview(t);
    owner.setOutlet(name, t);
  };
  label("CompanionTitle", NSMakeRect(20, 160, 360, 30), 18);
  label("CompanionInstructions", NSMakeRect(20, 90, 360, 60), 13);
  parts::FilledButton(owner, *view, "RunButton", NSMakeRect(110, 30, 180, 40), ZK_SEL(C, RunButtonEvent));
  return window;
}

}  // namespace

std::shared_ptr<NSDownloadPackageView> NSDownloadPackageView::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSDownloadPackageView>();
  return shared;
}

void NSDownloadPackageView::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

void NSDownloadPackageView::setFoldersForTesting(const std::string& applications, const std::string& downloads) {
  ApplicationsOverride() = applications;
  DownloadsOverride() = downloads;
}

std::string NSDownloadPackageView::ApplicationsFolder() {
  return ApplicationsOverride().empty() ? "/Applications" : ApplicationsOverride();
}

std::string NSDownloadPackageView::DownloadsFolder() {
  if (!DownloadsOverride().empty()) return DownloadsOverride();
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

NSDownloadPackageView::NSDownloadPackageView() : NSWindowController("NSDownloadPackageView") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSDownloadPackageView", &BuildNib); });
}

NSDownloadPackageView::~NSDownloadPackageView() {
  // Stops the repeating timer and any transfer still under way before the controller goes.
  if (TimerCheck_) TimerCheck_->invalidate();
  if (connection_) connection_->cancel();
}

void NSDownloadPackageView::windowDidLoad() {
  auto w = window();
  w->standardWindowButton(NSWindowMiniaturizeButton)->setHidden(true);
  w->standardWindowButton(NSWindowZoomButton)->setHidden(true);
  w->setTitlebarAppearsTransparent(true);
  auto closeButton = w->standardWindowButton(NSWindowCloseButton);
  // The close box goes through closeWin, so the delegate hears of the close.
  closeButton->setTarget(shared_from_this());
  closeButton->setAction(ZK_SEL(NSDownloadPackageView, closeWin));
  eDownloadState_ = kNotFound;
  isCheck_ = true;
  showSender_ = nullptr;
  auto button = outletAs<NSButton>("RunButton");
  ButtonTextColor::setTextColor(*button, NSColor::whiteColor());
  outletAs<NSTextField>("CompanionTitle")->setStringValue(LocalizedText("CompanionTitle"));
  outletAs<NSTextField>("CompanionInstructions")->setStringValue(LocalizedText("CompanionInstructions"));
  outletAs<NSTextField>("CompanionTitle")->setFont(NSFont::userFontOfSize(18));
  // The progress image and bar take the run button's frame; a transfer swaps them in for the
  // button.
  ProgressBackground_ = std::make_shared<NSImageView>(button->frame());
  ProgressBackground_->setImage(NSImage::imageNamed("download_bt"));
  Progress_ = std::make_shared<NSProgressIndicator>(button->frame());
  Progress_->setIndeterminate(false);
  Progress_->setMinValue(0);
  Progress_->setMaxValue(100);
  auto view = outletAs<NSView>("View");
  view->addSubview(ProgressBackground_);
  view->addSubview(Progress_);
  ProgressBackground_->setHidden(true);
  Progress_->setHidden(true);
}

void NSDownloadPackageView::SetTitle(const char* key) {
  auto button = outletAs<NSButton>("RunButton");
  button->setTitle(LocalizedText(key));
  ButtonTextColor::setTextColor(*button, NSColor::whiteColor());
}

bool NSDownloadPackageView::ListApplications() {
  std::error_code ec;
  bool found = false;
  // A folder that can't be opened, or a failed step, sets ec and ends the loop. In that case
  // nothing found means false.
  for (fs::directory_iterator it(ApplicationsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden entries are skipped.
    if (name.empty() || name[0] == '.') continue;
    // Only an exact name match counts. No match leaves eDownloadState_ as the caller set it.
    if (name == strRunAppName_) {
      eDownloadState_ = kInstalled;
      strRunAppAddress_ = (fs::path(ApplicationsFolder()) / name).string();
      found = true;
    }
  }
  return found;
}

void NSDownloadPackageView::DownloadPackage(NSObject* sender) {
  showSender_ = sender;
  // Without a sender the window is only loaded, not shown, so the outlets exist for the calls
  // below.
  if (sender) showWindow(sender);
  else (void)window();
  strRunAppName_ = LocalizedText("OpenAppName");
  strDownloadAddress_ = LocalizedText("DownloadPackageURL");
  isCheck_ = true;
  SetTitle("Check");
  eDownloadState_ = kNotFound;
  ListApplications();
  // The listing is over whatever it held (an empty or unreadable folder
  // too): the button works again.
  isCheck_ = false;
  if (eDownloadState_ == kInstalled) SetTitle("Run");
  else if (eDownloadState_ == kNotFound) SetTitle("UpLoading");
  // Only one timer runs at a time: a repeat call replaces the previous one.
  if (TimerCheck_) TimerCheck_->invalidate();
  std::weak_ptr<NSDownloadPackageView> weak = std::static_pointer_cast<NSDownloadPackageView>(shared_from_this());
  // Weak capture: the timer doesn't keep the view alive, and a tick after the view is gone does
  // nothing.
  TimerCheck_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(3.0, true, [weak](NSTimer&) {
    if (auto self = weak.lock()) self->Check();
  });
}

void NSDownloadPackageView::Check() {
  // Once the application is installed, polling stops until DownloadPackage starts it again.
  if (eDownloadState_ == kInstalled) {
    if (TimerCheck_) TimerCheck_->invalidate();
    TimerCheck_.reset();
    return;
  }
  if (ListApplications()) {
    // A download still running is dropped: the application is there.
    if (connection_) {
      connection_->cancel();
      connection_.reset();
      EndTransfer();
    }
    SetTitle("Run");
  }
  // During a transfer the button stays blocked; otherwise each tick releases it.
  if (eDownloadState_ != kDownloading) isCheck_ = false;
}

void NSDownloadPackageView::RunButtonEvent(NSObject*) {
  // Clicks are ignored while a listing or a transfer is under way.
  if (isCheck_) return;
  switch (eDownloadState_) {
    case kNotFound:
    case kFailed: {
      isCheck_ = true;
      eDownloadState_ = kDownloading;
      SetTitle("Downlaoding");
      replyOK_ = false;
      // The counters and the buffer are reset, so a retry after kFailed starts from zero.
      totalLength_ = currentLength_ = 0;
      WriteData_.clear();
      auto me = std::static_pointer_cast<NSDownloadPackageView>(shared_from_this());
      // The address is percent-escaped first. The view is the delegate for all the connection
      // callbacks below.
      connection_ = NSURLConnection::connectionWithRequest_delegate(
          NSURLRequest(NSURL::URLWithString(zk::net::AddingPercentEscapes(strDownloadAddress_))), me);
      outletAs<NSButton>("RunButton")->setHidden(true);
      Progress_->setDoubleValue(0);
      Progress_->setHidden(false);
      ProgressBackground_->setHidden(false);
      Progress_->startAnimation(nullptr);
      break;
    }
    case kSaved:
      // Opens the .dmg that connectionDidFinishLoading saved.
      URLOpener::openFile(strOpenAddress_);
      break;
    case kInstalled:
      if (URLOpener::openFile(strRunAppAddress_)) {
        closeWin(nullptr);
      } else {
        // The application couldn't be opened, so the state goes back to not-found and the next
        // click downloads it.
        SetTitle("UpLoading");
        eDownloadState_ = kNotFound;
      }
      break;
    // kDownloading lands here and does nothing.
    default:
      break;
  }
}

void NSDownloadPackageView::closeWin(NSObject*) {
  showSender_ = nullptr;
  close();
  // delegate_ is weak; a delegate that is gone is not told.
  if (auto d = delegate_.lock()) d->NSDownloadPackageView_CloseEvent();
}

// Before the window loads this does nothing. After that it re-reads the name and address for the
// new language, repeats the search and ends with the title Run or UpLoading.
void NSDownloadPackageView::setLanguage(int64_t) {
  if (!isWindowLoaded()) return;
  outletAs<NSTextField>("CompanionTitle")->setStringValue(LocalizedText("CompanionTitle"));
  outletAs<NSTextField>("CompanionInstructions")->setStringValue(LocalizedText("CompanionInstructions"));
  strRunAppName_ = LocalizedText("OpenAppName");
  strDownloadAddress_ = LocalizedText("DownloadPackageURL");
  SetTitle("Check");
  eDownloadState_ = kNotFound;
  ListApplications();
  isCheck_ = false;
  SetTitle(eDownloadState_ == kInstalled ? "Run" : "UpLoading");
}

void NSDownloadPackageView::connection_didReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) {
  // Only a 2xx status lets the data be saved later.
  replyOK_ = response.statusCode() >= 200 && response.statusCode() <= 299;
  totalLength_ = response.expectedContentLength();
  // A new response discards the bytes gathered so far, so only the body after the last response is
  // kept.
  WriteData_.clear();
}

void NSDownloadPackageView::connection_didReceiveData(NSURLConnection&, const NSData& data) {
  WriteData_.insert(WriteData_.end(), data.begin(), data.end());
  // Example: after 500,000 of an announced 2,000,000 bytes, the bar reads 25.
  currentLength_ += static_cast<int64_t>(data.size());
  // Without an announced length the bar shows nothing rather than nonsense.
  if (totalLength_ > 0) Progress_->setDoubleValue(static_cast<double>(currentLength_) / totalLength_ * 100);
}

void NSDownloadPackageView::EndTransfer() {
  // Shared by the finish, the failure and Check's cancel: it unlocks the button and puts it back
  // in place of the progress bar.
  isCheck_ = false;
  Progress_->stopAnimation(nullptr);
  totalLength_ = currentLength_ = 0;
  outletAs<NSButton>("RunButton")->setHidden(false);
  Progress_->setHidden(true);
  ProgressBackground_->setHidden(true);
}

void NSDownloadPackageView::connectionDidFinishLoading(NSURLConnection&) {
  connection_.reset();
  EndTransfer();
  bool saved = false;
  if (replyOK_) {
    // The subfolder is created one level deep. If it can't be made, saved stays false.
    const fs::path folder = fs::path(DownloadsFolder()) / kDownloadFolderName;
    std::error_code ec;
    if (fs::is_directory(folder, ec) || fs::create_directory(folder, ec)) {
      std::string stem = strRunAppName_;
      // Every ".app" is removed from the name, so "Example.app" is saved as Example.dmg in that
      // subfolder.
      for (size_t at; (at = stem.find(".app")) != std::string::npos;) stem.erase(at, 4);
      const std::string path = zk::Format("%@/%@.dmg", folder.string(), stem);
      saved = zk::WriteFileAtomically(
          path, std::string_view(reinterpret_cast<const char*>(WriteData_.data()), WriteData_.size()));
      // Only a successful atomic write sets the path that kSaved opens.
      if (saved) strOpenAddress_ = path;
    }
  }
  WriteData_.clear();
  // A non-2xx reply, a folder that can't be made or a failed write all end as kFailed, which the
  // next click retries.
  if (saved) {
    eDownloadState_ = kSaved;
    SetTitle("OpenInstall");
  } else {
    eDownloadState_ = kFailed;
    SetTitle("Downloadfailed");
  }
}

void NSDownloadPackageView::connection_didFailWithError(NSURLConnection&, const NSError&) {
  // Ends the same way as an unsuccessful finish: the partial bytes are dropped and the next click
  // retries.
  connection_.reset();
  EndTransfer();
  WriteData_.clear();
  eDownloadState_ = kFailed;
  SetTitle("Downloadfailed");
}

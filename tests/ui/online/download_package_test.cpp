// The companion-application window: what the applications folder listing
// makes of the button, and the download's states against a TLS recorder
// server on 127.0.0.1 (saved, error page, dropped connection, a Downloads
// folder that cannot be written), the re-check every 3 seconds on the
// virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/NSLanguage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/webkit/URLOpener.h"
#include "tests/online/helpers/NetTesting.h"
#include "tests/online/helpers/TestCertificates.h"
#include "toolkit/LocalizedText.h"
#include "ui/online/NSDownloadPackageView.h"

namespace fs = std::filesystem;

namespace {

using nettest::ScriptedReply;
using D = NSDownloadPackageView;

class DownloadPackageTest : public nettest::NetTest {
 protected:
  zktest::AppKitDriver driver;
  std::unique_ptr<nettest::RecorderServer> server;
  std::optional<nettest::TestCertificates> certs;
  std::shared_ptr<D> w;
  std::string root, apps, downloads;
  std::vector<std::string> opened;
  bool openSucceeds = true;

  void SetUp() override {
    NetTest::SetUp();
    std::string tmpl = fs::temp_directory_path().string() + "/zk-companion-XXXXXX";
    root = mkdtemp(tmpl.data());
    certs = nettest::MakeTestCertificates(root, {"www.zemvok.com"});
    if (!certs) GTEST_FAIL() << "the openssl command is needed to make a test CA";
    server = std::make_unique<nettest::RecorderServer>(std::make_pair(certs->certFile, certs->keyFile));
    ASSERT_TRUE(server->ok());
    Route("www.zemvok.com", 443, *server);
    nettest::Transport::shared().SetCA(certs->caFile);
    apps = root + "/Applications";
    downloads = root + "/Downloads";
    fs::create_directories(apps);
    fs::create_directories(downloads);
    D::setFoldersForTesting(apps, downloads);
    URLOpener::setOpenerForTesting([this](const std::string&, const std::string& target) {
      opened.push_back(target);
      return openSucceeds;
    });
    NSLanguage::shareInstance()->setLanguage(0);
    D::resetSharedInstance();
    w = D::shareInstance();
  }
  void TearDown() override {
    w.reset();
    D::resetSharedInstance();
    D::setFoldersForTesting("", "");
    URLOpener::setOpenerForTesting(nullptr);
    nettest::Transport::shared().SetCA(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
    NetTest::TearDown();
  }
  std::string Title() { return driver.Find<NSButton>(*w, "RunButton")->title(); }
  void Press() { w->RunButtonEvent(nullptr); }
  // Runs the windows until the download has ended.
  bool DownloadEnds() {
    for (int i = 0; i < 60000 && w->eDownloadState() == D::kDownloading; ++i) {
      driver.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return w->eDownloadState() != D::kDownloading;
  }
  std::string Image() { return downloads + "/Zemvok/Zemvok Backup.dmg"; }
};

TEST_F(DownloadPackageTest, ListingAlwaysEndsTheCheck) {
  // Empty folder: the button works at once.
  w->DownloadPackage(w.get());
  driver.Process();
  EXPECT_FALSE(w->isCheck());
  EXPECT_EQ(w->eDownloadState(), D::kNotFound);
  EXPECT_EQ(Title(), LocalizedText("UpLoading"));
  // A hidden entry of the same name is not the application, and a hidden
  // last entry still ends the listing.
  fs::create_directory(apps + "/.Zemvok Backup.app");
  fs::create_directory(apps + "/.zz");
  w->DownloadPackage(w.get());
  EXPECT_FALSE(w->isCheck());
  EXPECT_EQ(w->eDownloadState(), D::kNotFound);
  // Installing it while the window is open turns the button into Run
  // within the 3-second re-check, which then stops.
  fs::create_directory(apps + "/Zemvok Backup.app");
  driver.Advance(3);
  EXPECT_EQ(w->eDownloadState(), D::kInstalled);
  EXPECT_EQ(Title(), LocalizedText("Run"));
  driver.Advance(3);
  EXPECT_FALSE(w->isTimerRunning());
  EXPECT_EQ(w->strRunAppAddress(), apps + "/Zemvok Backup.app");
  // Run: opened and the window closes; an application that does not open
  // sends the user back to the download.
  Press();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], apps + "/Zemvok Backup.app");
  EXPECT_FALSE(w->window()->isVisible());
  w->DownloadPackage(w.get());
  openSucceeds = false;
  Press();
  EXPECT_EQ(w->eDownloadState(), D::kNotFound);
  EXPECT_EQ(Title(), LocalizedText("UpLoading"));
}

TEST_F(DownloadPackageTest, DownloadStates) {
  ScriptedReply drop;
  drop.close = true;
  struct Case {
    const char* what;
    ScriptedReply reply;
    bool blockFolder;
    int64_t state;
  } cases[] = {
      {"error page", ScriptedReply::Text("not here", 404), false, D::kFailed},
      {"dropped", drop, false, D::kFailed},
      {"folder taken by a file", ScriptedReply::Text("DMGDATA"), true, D::kFailed},
      {"saved", ScriptedReply::Text(std::string("DMG\0DATA", 8)), false, D::kSaved},
  };
  w->DownloadPackage(w.get());
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(downloads + "/Zemvok", ec);
    if (c.blockFolder) std::ofstream(downloads + "/Zemvok") << "x";
    // A dropped connection is retried by the client: every try is dropped.
    server->SetDefault(c.reply);
    Press();
    EXPECT_EQ(w->eDownloadState(), D::kDownloading) << c.what;
    EXPECT_TRUE(driver.Find<NSButton>(*w, "RunButton")->isHidden()) << c.what;
    Press();  // ignored while it runs
    ASSERT_TRUE(DownloadEnds()) << c.what;
    EXPECT_EQ(w->eDownloadState(), c.state) << c.what;
    EXPECT_FALSE(w->isCheck()) << c.what;
    EXPECT_FALSE(driver.Find<NSButton>(*w, "RunButton")->isHidden()) << c.what;
    EXPECT_EQ(Title(), LocalizedText(c.state == D::kSaved ? "OpenInstall" : "Downloadfailed")) << c.what;
    EXPECT_EQ(fs::is_regular_file(Image()), c.state == D::kSaved) << c.what;
  }
  auto requests = server->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/download/ZemvokBackup.dmg");
  std::ifstream in(Image(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("DMG\0DATA", 8));
  EXPECT_FALSE(fs::exists(Image() + ".part"));
  Press();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], Image());
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "companion_download").empty());
}

}  // namespace

// The guide, the About window and the home window's quit question, as real
// windows on Qt's offscreen platform; each window is grabbed to PNG.
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/foundation/Files.h"
#include "tests/app/app_testing.h"
#include "ui/home/NSGuideWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSSIPWindow.h"
#include "ui/home/NSWindowsAbout.h"

namespace {

// An xdg-open on PATH that writes each address it is given to a file, so
// the pages the windows open can be read back.
class OpenedPages {
 public:
  explicit OpenedPages(const std::string& folder) : folder_(folder + "/bin") {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << folder_ << "/opened\n";
    ::chmod((folder_ + "/xdg-open").c_str(), 0755);
    const char* path = getenv("PATH");
    saved_ = path ? path : "";
    setenv("PATH", (folder_ + ":" + saved_).c_str(), 1);
    // A browser is set, as on a desktop: the opener is handed the address.
    const char* browser = getenv("BROWSER");
    savedBrowser_ = browser ? std::optional<std::string>(browser) : std::nullopt;
    setenv("BROWSER", "browser", 1);
  }
  ~OpenedPages() {
    setenv("PATH", saved_.c_str(), 1);
    if (savedBrowser_) setenv("BROWSER", savedBrowser_->c_str(), 1);
    else unsetenv("BROWSER");
  }
  // The addresses opened so far, waiting for the detached opener to write
  // the expected lines (the cap only stops a hung test).
  std::string Lines(size_t expected) const {
    std::string text;
    for (int i = 0; i < 30000; ++i) {
      text = zk::ReadWholeFile(folder_ + "/opened").value_or("");
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= expected) break;
      usleep(10000);
    }
    return text;
  }

 private:
  std::string folder_;
  std::string saved_;
  std::optional<std::string> savedBrowser_;
};

class HomeWindowsTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  void SetUp() override {
    NSImage::resetNamedImages();
    NSWindowsAbout::resetSharedInstance();
  }
  void TearDown() override { NSWindowsAbout::resetSharedInstance(); }

  void UseLanguage(std::optional<int64_t> edition, int64_t language) {
    root.SetEdition(edition);
    NSLanguage::resetSharedInstance();
    // The language is chosen (and its folder stored) when it is first asked for.
    auto current = NSLanguage::shareInstance();
    if (edition.value_or(0) != 0) current->setLanguage(language);
  }
};

TEST_F(HomeWindowsTest, GuideComputerChoiceRunsTheBlockThenCloses) {
  UseLanguage(0, 1);
  OpenedPages pages(root.path());
  auto guide = std::make_shared<NSGuideWindowController>();
  guide->showWindow(nullptr);
  driver.Process();
  EXPECT_EQ(driver.Text(*guide->TextTitle()), "请选择要恢复的设备类型");
  EXPECT_EQ(driver.Text(*guide->TextPCTitle2()), "恢复硬盘、U盘、存储卡、分区丢失、格式化恢复等数据丢失。");
  EXPECT_TRUE(guide->window()->standardWindowButton(NSWindowZoomButton)->isHidden());
  driver.SavePNG(driver.Grab(*guide->window()), "guide_zh");

  // The phone choice opens its page every time and leaves the guide open.
  for (int i = 0; i < 2; ++i) driver.Click(*guide->outletAs<NSView>("RecoveryiPhoneBt"));
  driver.Process();
  EXPECT_EQ(pages.Lines(2), "https://www.zemvok.com/iphone.html\nhttps://www.zemvok.com/iphone.html\n");
  EXPECT_TRUE(guide->window()->isVisible());

  int completed = 0;
  bool visibleDuringBlock = false;
  guide->sethandlerComplete([&] {
    ++completed;
    visibleDuringBlock = guide->window()->isVisible();
  });
  driver.Click(*guide->outletAs<NSView>("RecoveryPCBt"));
  driver.Process();
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(visibleDuringBlock);  // the block runs before the guide closes
  EXPECT_FALSE(guide->window()->isVisible());
}

TEST_F(HomeWindowsTest, GuideWithoutABlockOnlyCloses) {
  UseLanguage(1, 0);
  auto guide = std::make_shared<NSGuideWindowController>();
  guide->showWindow(nullptr);
  driver.Process();
  EXPECT_EQ(driver.Text(*guide->TextTitle()), "What would you like to recover from?");
  driver.SavePNG(driver.Grab(*guide->window()), "guide_en");
  driver.Click(*guide->outletAs<NSView>("RecoveryPCBt"));
  driver.Process();
  EXPECT_FALSE(guide->window()->isVisible());
}

TEST(AboutPlacement, NameAndIconAboutTheMiddleOfTheCard) {
  struct Case {
    float card, name, icon;
    NSRect nameFrame;
    NSPoint iconOrigin;
  } cases[] = {
      {400, 95, 64, NSMakeRect(182, 130, 100, 22), NSMakePoint(113, 120)},
      // 20 points longer: both move left by 10.
      {400, 115, 64, NSMakeRect(172, 130, 120, 22), NSMakePoint(103, 120)},
  };
  for (const Case& c : cases) {
    auto p = NSWindowsAbout::PlaceNameAndIcon(c.card, c.name, c.icon);
    EXPECT_EQ(p.name, c.nameFrame) << c.name;
    EXPECT_EQ(p.icon, c.iconOrigin) << c.name;
  }
  EXPECT_EQ(NSWindowsAbout::widthForString_fontSize(std::nullopt, 13), 0);
}

TEST_F(HomeWindowsTest, AboutShowsVersionAndSiteAndFollowsTheLanguage) {
  UseLanguage(0, 1);
  OpenedPages pages(root.path());
  auto about = NSWindowsAbout::shareInstance();
  about->Show(nullptr);
  driver.Process();
  EXPECT_EQ(about->window()->title(), "关于我们");
  EXPECT_EQ(driver.Text(*about->ShowVersion()), "版本：1.0.0");
  EXPECT_EQ(about->OfficialButton()->title(), "官方网站：http://www.zemvok.cn");
  EXPECT_EQ(driver.Text(*about->AppName()), "Zemvok");
  // The name is centred with the icon to its left.
  const NSRect name = about->AppName()->frame();
  EXPECT_NEAR(name.origin.x + name.size.width * 0.5 - 32, 200, 0.6);
  EXPECT_EQ(about->Logo()->frame().origin.x, name.origin.x - 64 - 5);
  driver.SavePNG(driver.Grab(*about->window()), "about_zh");

  driver.Click(*about->OfficialButton());
  EXPECT_EQ(pages.Lines(1), "http://www.zemvok.cn\n");

  root.SetEdition(1);
  NSLanguage::resetSharedInstance();
  NSLanguage::shareInstance()->setLanguage(0);
  about->UpdateLanguage();
  driver.Process();
  EXPECT_EQ(about->window()->title(), "About Us");
  EXPECT_EQ(driver.Text(*about->ShowVersion()), "Version: 1.0.0");
  EXPECT_EQ(about->OfficialButton()->title(), "Website: https://www.zemvok.com");
  driver.SavePNG(driver.Grab(*about->window()), "about_en");
}

// Escape closes the About window as its close box does, from wherever the
// keyboard is in it; Show brings the same window back.
TEST_F(HomeWindowsTest, EscapeClosesTheAboutWindow) {
  const struct {
    std::optional<int64_t> edition;
    int64_t language;
    bool onButton;  // the keyboard on the site's button, else on the card
    const char* shot;
  } cases[] = {
      {0, 1, false, "about_escape_zh"},
      {1, 5, true, "about_escape_de"},
      {1, 7, false, "about_escape_ar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    NSWindowsAbout::resetSharedInstance();
    UseLanguage(c.edition, c.language);
    auto about = NSWindowsAbout::shareInstance();
    about->Show(nullptr);
    auto window = about->window();
    window->makeKeyAndOrderFront(nullptr);
    driver.Process();
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(driver.SavePNG(driver.Grab(*window), c.shot).empty());
    if (c.onButton) driver.Key(*about->OfficialButton(), Qt::Key_Escape);
    else driver.Key(*about->ContentView(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    about->Show(nullptr);
    driver.Process();
    EXPECT_EQ(NSWindowsAbout::shareInstance()->window(), window);
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(HomeWindowsTest, QuitQuestionCancelledKeepsTheApplication) {
  UseLanguage(0, 1);
  auto home = std::make_shared<NSHomeWindowController>();
  home->showWindow(nullptr);
  driver.Process();
  driver.SavePNG(driver.Grab(*home->window()), "home_zh");
  std::string informative;
  driver.AnswerAlert([&](NSAlert& alert) {
    informative = alert.informativeText();
    return NSAlertSecondButtonReturn;
  });
  // The close box asks the same question as the quit item.
  driver.Click(*home->window()->standardWindowButton(NSWindowCloseButton));
  driver.Process();
  EXPECT_EQ(driver.UnusedAnswers(), 0u);
  EXPECT_EQ(informative, "确定要退出程序吗？");
  EXPECT_TRUE(home->window()->isVisible());
}

// The disk-access guide: the PDF of the processor and language, shown
// page by page on white.
TEST_F(HomeWindowsTest, SIPWindowShowsTheGuideOnWhite) {
  const struct {
    const char* cpu;
    int64_t language;
    const char* guide;
  } guides[] = {
      {"Apple M1", 1, "M1SIP_CN"},
      {"Apple M1", 0, "MacSIP_CN"},
      {"Apple M1 Pro", 1, "MacSIP_CN"},  // only that exact model
      {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 1, "MacSIP_CN"},
  };
  for (const auto& g : guides) EXPECT_EQ(NSSIPWindow::GuideName(g.cpu, g.language), g.guide) << g.cpu << g.language;

  UseLanguage(0, 1);
  NSSIPWindow::resetSharedInstance();
  auto sip = NSSIPWindow::shareInstance();
  sip->showWindow(nullptr);
  driver.Process();
  EXPECT_EQ(sip->guideName(), "MacSIP_CN");
  ASSERT_TRUE(sip->pdfDocumen());
  EXPECT_GE(sip->pdfDocumen()->pageCount(), 1);
  EXPECT_EQ(sip->PDF()->document(), sip->pdfDocumen());
  const QImage shot = driver.Grab(*sip->window());
  driver.SavePNG(shot, "sip_guide");
  // White around the page, and the guide's dark text on it.
  EXPECT_EQ(driver.Pixel(*sip->window(), NSMakePoint(3, 3)), QColor(255, 255, 255));
  int dark = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) dark += qGray(shot.pixel(x, y)) < 100;
  EXPECT_GT(dark, 200) << "no text drawn";
  NSSIPWindow::resetSharedInstance();
}

}  // namespace

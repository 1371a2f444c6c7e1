// The layout check the window tests rely on, on windows made wrong on
// purpose: each known fault must fail it, and the same window made right
// must pass, so a check that stopped seeing texts cannot pass unseen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>

#include <cmath>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"

namespace {

std::shared_ptr<NSTextField> Label(const std::string& text, NSRect frame, double size = 13) {
  auto label = std::make_shared<NSTextField>(frame);
  label->setEditable(false);
  label->setBezeled(false);
  label->setBordered(false);
  label->setDrawsBackground(false);
  label->setFont(NSFont::systemFontOfSize(size));
  label->setLineBreakMode(NSLineBreakByClipping);  // one line
  label->setStringValue(text);
  return label;
}

// The height a label of that font needs for its letters down to the
// baseline, and for the descenders below it.
double AscentOf(double size) { return QFontMetricsF(NSFont::systemFontOfSize(size)->toQFont()).ascent(); }
double HeightOf(double size) { return QFontMetricsF(NSFont::systemFontOfSize(size)->toQFont()).height(); }

class LayoutCheck : public ::testing::Test {
 protected:
  std::shared_ptr<NSWindow> Show(const std::vector<std::shared_ptr<NSView>>& views) {
    window_ = NSWindow::windowWithContentRect_styleMask(NSMakeRect(50, 50, 400, 200), NSWindowStyleMaskTitled);
    for (const auto& v : views) window_->contentView()->addSubview(v);
    window_->makeKeyAndOrderFront(nullptr);
    driver_.Process();
    return window_;
  }
  void TearDown() override {
    if (window_) window_->orderOut(nullptr);
  }
  zktest::AppKitDriver driver_;
  std::shared_ptr<NSWindow> window_;
};

// Each known-bad window fails with its own problem; the good one passes.
TEST_F(LayoutCheck, KnownBadWindowsFailAndTheirRightMadeTwinPasses) {
  const double descend = std::ceil(HeightOf(12)) + 2;  // room for the whole letters of size 12
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<NSView>> (*views)(double);
    const char* problem;  // empty: the window fits
  };
  const Case cases[] = {
      {"fits",
       [](double h) -> std::vector<std::shared_ptr<NSView>> {
         return {Label("Physical disk", NSMakeRect(10, 100, 200, h), 12),
                 Label("A label that has room", NSMakeRect(10, 40, 300, 24))};
       },
       ""},
      {"a cut label",
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         return {Label("A label much wider than its frame", NSMakeRect(10, 40, 60, 24))};
       },
       "is cut"},
      {"an overlap",
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         return {Label("First label", NSMakeRect(10, 40, 150, 24)), Label("Second label", NSMakeRect(60, 45, 150, 24))};
       },
       "runs under"},
      {"a cut descender",
       // Room for the letters down to their baseline and a point more: the
       // tail of the y is lost ("Phvsical").
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         return {Label("Physical disk", NSMakeRect(10, 100, 200, std::ceil(AscentOf(12)) + 1), 12)};
       },
       "cuts the bottom of its letters"},
      {"a second line lost",
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         auto label = Label("Two lines of words that wrap in a narrow frame", NSMakeRect(10, 40, 150, 20));
         label->setLineBreakMode(NSLineBreakByWordWrapping);
         return {label};
       },
       "runs past its bottom"},
      {"a text in a view of no size",
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         auto box = std::make_shared<NSView>(NSMakeRect(10, 40, 0, 0));
         box->addSubview(Label("Hidden by its box", NSMakeRect(0, 0, 150, 24)));
         return {box, Label("Shown", NSMakeRect(10, 100, 150, 24))};
       },
       "lies in a view of no size"},
      {"a cut button title",
       [](double) -> std::vector<std::shared_ptr<NSView>> {
         auto button = std::make_shared<NSButton>(NSMakeRect(10, 40, 40, 28));
         button->setTitle("A title far wider than its button");
         return {button};
       },
       "cuts its title"},
      {"no text at all",
       [](double) -> std::vector<std::shared_ptr<NSView>> { return {std::make_shared<NSView>(NSMakeRect(10, 40, 50, 50))}; },
       "no text to check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = Show(c.views(descend));
    const auto problems = zktest::LayoutProblems(*window);
    if (!*c.problem) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "none" : problems.back());
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
    window->orderOut(nullptr);
  }
}

// The window tests' own call adds a failure for the cut descender.
TEST_F(LayoutCheck, ExpectLayoutFitsFailsOnACutDescender) {
  auto window = Show({Label("Physical disk", NSMakeRect(10, 100, 200, std::ceil(AscentOf(12)) + 1), 12)});
  EXPECT_NONFATAL_FAILURE(zktest::ExpectLayoutFits(*window, "bad window"),
                          "bad window: text \"Physical disk\" at (10, 100, 200 x");
}

// A menu entry wider than its menu fails the menu check; the same menu
// at its own width passes.
TEST_F(LayoutCheck, ACutMenuEntryFailsTheMenuCheck) {
  QMenu menu;
  menu.addAction(QStringLiteral("An entry far wider than the menu that holds it"));
  menu.popup(QPoint(20, 20));
  driver_.Process();
  EXPECT_TRUE(zktest::MenuProblems(menu).empty()) << zktest::MenuProblems(menu).front();
  menu.setFixedWidth(60);
  driver_.Process();
  EXPECT_NONFATAL_FAILURE(zktest::ExpectMenuFits(menu, "narrow menu"),
                          "narrow menu: menu entry \"An entry far wider than the menu that holds it\"");
  menu.close();
}

}  // namespace

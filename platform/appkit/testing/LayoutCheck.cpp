#include "platform/appkit/testing/LayoutCheck.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <sstream>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

namespace zktest {
namespace {

constexpr double kSlack = 0.5;

struct Ink {
  std::string what;
  NSRect rect;  // window points
  const NSView* view;
  bool text;
  std::string title;  // a button's title
};

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string Describe(const NSView& view, const std::string& text) {
  std::ostringstream s;
  const NSRect f = view.frame();
  if (dynamic_cast<const NSButton*>(&view)) s << "button ";
  else s << "text ";
  s << Quote(text) << " at (" << f.origin.x << ", " << f.origin.y << ", " << f.size.width << " x " << f.size.height
    << ")";
  return s.str();
}

bool Wraps(const NSControl& control) {
  return control.lineBreakMode() == NSLineBreakByWordWrapping || control.lineBreakMode() == NSLineBreakByCharWrapping;
}

// The height the text takes laid out as the label lays it out, and its
// number of lines.
double WrappedHeight(const QString& text, const QFont& font, double width, NSLineBreakMode mode, int& lines) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(mode == NSLineBreakByCharWrapping ? QTextOption::WrapAnywhere
                                                       : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  lines = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    height += line.height();
    ++lines;
  }
  layout.endLayout();
  return height;
}

bool Overlap(const NSRect& a, const NSRect& b) {
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return w > kSlack && h > kSlack;
}

NSRect Clip(const NSRect& r, const NSRect& to) {
  const double x0 = std::max(r.origin.x, to.origin.x), y0 = std::max(r.origin.y, to.origin.y);
  const double x1 = std::min(r.origin.x + r.size.width, to.origin.x + to.size.width);
  const double y1 = std::min(r.origin.y + r.size.height, to.origin.y + to.size.height);
  return NSMakeRect(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
}

bool IsAncestor(const NSView* ancestor, const NSView* view) {
  for (auto v = view ? view->superview() : nullptr; v; v = v->superview())
    if (v.get() == ancestor) return true;
  return false;
}

class Checker {
 public:
  explicit Checker(const LayoutCheckOptions& options) : options_(options) {}

  void Walk(NSView& view) {
    if (view.isHidden()) return;
    const NSRect f = view.frame();
    if (f.size.width <= 0 || f.size.height <= 0) return;
    if (auto* field = dynamic_cast<NSTextField*>(&view)) Field(*field);
    else if (auto* button = dynamic_cast<NSButton*>(&view)) Button(*button);
    for (const auto& sub : view.subviews()) Walk(*sub);
  }

  std::vector<std::string> Finish() {
    for (size_t i = 0; i < inks_.size(); ++i)
      for (size_t j = i + 1; j < inks_.size(); ++j) {
        const Ink& a = inks_[i];
        const Ink& b = inks_[j];
        if (a.view == b.view || IsAncestor(a.view, b.view) || IsAncestor(b.view, a.view)) continue;
        if ((!a.text && options_.badges.count(b.title)) || (!b.text && options_.badges.count(a.title))) continue;
        if (Overlap(a.rect, b.rect)) problems_.push_back(a.what + " runs under " + b.what);
      }
    return problems_;
  }

 private:
  void Field(NSTextField& field) {
    const NSRect b = field.bounds();
    const QFont font = field.font()->toQFont();
    const QFontMetricsF metrics(font);
    if (field.isEditable()) {
      // An input shows its placeholder whole while empty.
      const std::string placeholder = field.placeholderString();
      if (!placeholder.empty() &&
          metrics.horizontalAdvance(QString::fromStdString(placeholder)) + 6 > b.size.width + kSlack)
        problems_.push_back(Describe(field, placeholder) + " cuts its placeholder");
      Add(field, Describe(field, placeholder.empty() ? field.stringValue() : placeholder), b);
      return;
    }
    const std::string text = field.stringValue();
    if (text.empty()) return;
    const QString s = QString::fromStdString(text);
    const double inset = (field.isBezeled() || field.isBordered()) ? 3 : 2;
    const double room = std::max(0.0, b.size.width - 2 * inset);
    const std::string what = Describe(field, text);
    const bool userData = !field.toolTip().empty() && field.toolTip() == text;
    const bool mayCut = options_.mayElide.count(text) || userData;
    double need = 0, height = 0;
    if (!Wraps(field)) {
      need = metrics.horizontalAdvance(s);
      height = metrics.height();
      if (need > room + kSlack && !mayCut) problems_.push_back(what + " is cut: needs " + std::to_string(need) +
                                                                " points, has " + std::to_string(room));
      need = std::min(need, room);
    } else {
      int lines = 0;
      height = WrappedHeight(s, font, room, field.lineBreakMode(), lines);
      need = std::min(metrics.horizontalAdvance(s), room);
      // One line a little taller than a tight frame loses only blank space
      // under the letters; a second line that does not fit is text lost.
      if (lines > 1 && height > b.size.height + kSlack && !mayCut)
        problems_.push_back(what + " runs past its bottom: needs " + std::to_string(height) + " points of height, has " +
                            std::to_string(b.size.height));
    }
    height = std::min(height, b.size.height);
    double x = inset;
    if (field.alignment() == NSTextAlignmentRight) x = b.size.width - inset - need;
    else if (field.alignment() == NSTextAlignmentCenter) x = (b.size.width - need) / 2;
    // Labels draw from the top of their frame.
    const double y = field.isFlipped() ? 0 : b.size.height - height;
    Add(field, what, NSMakeRect(x, y, need, height));
  }

  void Button(NSButton& button) {
    const std::string title = button.title();
    const std::string what = Describe(button, title);
    const double width = button.titleWidth();
    if (width > 0) {
      const NSRect t = button.titleRect();
      if (t.size.width + kSlack < width && !options_.mayElide.count(title))
        problems_.push_back(what + " cuts its title: needs " + std::to_string(width) + " points, has " +
                            std::to_string(t.size.width));
    }
    // A bordered button covers its frame; a plain one only its title and image.
    if (button.isBordered() && (!title.empty() || button.image())) {
      Add(button, what, button.bounds(), !title.empty());
    } else {
      // The image is drawn clipped to the button.
      const NSRect image = Clip(button.imageRect(), button.bounds());
      if (!NSIsEmptyRect(image)) Add(button, what, image, false);
      if (width > 0) Add(button, what, button.titleRect());
    }
  }

  // `text`: the rectangle holds text, which must lie inside the view that
  // holds it (what that view clips away is not seen); a picture may stand
  // over its edge.
  void Add(NSView& view, const std::string& what, NSRect rect, bool text = true) {
    if (auto parent = text ? view.superview() : nullptr) {
      const NSRect inParent = view.convertRect_toView(rect, parent.get());
      const NSRect pb = parent->bounds();
      if (inParent.origin.x < pb.origin.x - kSlack || inParent.origin.y < pb.origin.y - kSlack ||
          inParent.origin.x + inParent.size.width > pb.origin.x + pb.size.width + kSlack ||
          inParent.origin.y + inParent.size.height > pb.origin.y + pb.size.height + kSlack)
        problems_.push_back(what + " reaches outside the view that holds it");
    }
    auto* button = dynamic_cast<NSButton*>(&view);
    inks_.push_back({what, view.convertRect_toView(rect, nullptr), &view, text, button ? button->title() : ""});
  }

  const LayoutCheckOptions& options_;
  std::vector<Ink> inks_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> LayoutProblems(NSView& root, const LayoutCheckOptions& options) {
  Checker checker(options);
  checker.Walk(root);
  return checker.Finish();
}

std::vector<std::string> LayoutProblems(NSWindow& window, const LayoutCheckOptions& options) {
  return LayoutProblems(*window.contentView(), options);
}

void ExpectLayoutFits(NSWindow& window, const std::string& where, const LayoutCheckOptions& options) {
  for (const auto& problem : LayoutProblems(window, options)) ADD_FAILURE() << where << ": " << problem;
}

std::vector<std::string> MenuProblems(QMenu& menu) {
  std::vector<std::string> problems;
  const QFontMetricsF metrics(menu.font());
  QStyle* style = menu.style();
  const double icon = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu);
  const double margin = style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu);
  const double arrow = style->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, &menu);
  for (QAction* action : menu.actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    // The title as drawn: no mnemonic marks, no shortcut column.
    QString text = action->text().section(QLatin1Char('\t'), 0, 0);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    const QRect row = menu.actionGeometry(action);
    const std::string what = Quote(text.toStdString());
    const double need = metrics.horizontalAdvance(text) + icon + 2 * margin + (action->menu() ? arrow : 0);
    if (row.width() + kSlack < need)
      problems.push_back("menu entry " + what + " is cut: needs " + std::to_string(need) + " points, has " +
                         std::to_string(row.width()));
    if (row.height() + kSlack < metrics.height())
      problems.push_back("menu entry " + what + " is lower than its text");
    if (!menu.rect().contains(row)) problems.push_back("menu entry " + what + " reaches outside the menu");
  }
  if (QScreen* screen = menu.screen(); screen && menu.isVisible() &&
                                       !screen->availableGeometry().contains(menu.frameGeometry()))
    problems.push_back("the menu reaches past the screen's edge");
  return problems;
}

void ExpectMenuFits(QMenu& menu, const std::string& where) {
  for (const auto& problem : MenuProblems(menu)) ADD_FAILURE() << where << ": " << problem;
}

}  // namespace zktest

#include "platform/appkit/testing/LayoutCheck.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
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
// Letters are measured to whole pixels and drawn smoothed: up to a point
// and a half of their ink past the frame is rounding; a descender loses
// more.
constexpr double kInkSlack = 1.5;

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

// A text laid out as the label lays it out: its height, its number of
// lines, and how far below the top of its first line the letters of its
// last line reach (their descenders included) and how far above it the
// letters of its first line start (negative when they stand above it).
struct Laid {
  double height = 0;
  int lines = 0;
  double inkTop = 0;
  double inkBottom = 0;
};

Laid LayOut(const QString& text, const QFont& font, double width, bool wraps, NSLineBreakMode mode) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(!wraps ? QTextOption::NoWrap
                            : mode == NSLineBreakByCharWrapping ? QTextOption::WrapAnywhere
                                                                : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  Laid laid;
  const QFontMetricsF metrics(font);
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The letters as drawn: the line's own text, measured by its ink.
    const QRectF ink = metrics.tightBoundingRect(text.mid(line.textStart(), line.textLength()));
    if (laid.lines == 0) laid.inkTop = line.ascent() + ink.top();
    if (!ink.isEmpty()) laid.inkBottom = laid.height + line.ascent() + ink.bottom();
    laid.height += line.height();
    ++laid.lines;
    if (!wraps) break;
  }
  layout.endLayout();
  return laid;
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

// The first text a shown view under `view` (or the view) would show.
std::string FirstText(NSView& view) {
  if (view.isHidden()) return {};
  if (auto* field = dynamic_cast<NSTextField*>(&view)) {
    if (!field->stringValue().empty()) return field->stringValue();
    if (field->isEditable()) return field->placeholderString();
  } else if (auto* button = dynamic_cast<NSButton*>(&view)) {
    if (!button->title().empty()) return button->title();
  }
  for (const auto& sub : view.subviews())
    if (std::string text = FirstText(*sub); !text.empty()) return text;
  return {};
}

class Checker {
 public:
  explicit Checker(const LayoutCheckOptions& options) : options_(options) {}

  void Walk(NSView& view) {
    if (view.isHidden()) return;
    const NSRect f = view.frame();
    if (f.size.width <= 0 || f.size.height <= 0) {
      // Nothing inside it shows: a text there is lost whole.
      if (const std::string text = FirstText(view); !text.empty())
        problems_.push_back(Quote(text) + " lies in a view of no size");
      return;
    }
    if (auto* field = dynamic_cast<NSTextField*>(&view)) Field(*field);
    else if (auto* button = dynamic_cast<NSButton*>(&view)) Button(*button);
    for (const auto& sub : view.subviews()) Walk(*sub);
  }

  // Whether any text was seen at all.
  bool SawText() const {
    return std::any_of(inks_.begin(), inks_.end(), [](const Ink& ink) { return ink.text; });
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
    // The label draws inside its text frame (a field with a cell of its own
    // may centre it), from the frame's top, clipped to its bounds.
    const NSRect t = field.textFrameForBounds(b);
    const double inset = (field.isBezeled() || field.isBordered()) ? 3 : 2;
    const double room = std::max(0.0, t.size.width - 2 * inset);
    const double top = field.isFlipped() ? t.origin.y - b.origin.y : NSMaxY(b) - NSMaxY(t);
    const std::string what = Describe(field, text);
    const bool userData = !field.toolTip().empty() && field.toolTip() == text;
    const bool mayCut = options_.mayElide.count(text) || userData;
    const Laid laid = LayOut(s, font, room, Wraps(field), field.lineBreakMode());
    double need = metrics.horizontalAdvance(s);
    if (!Wraps(field) && need > room + kSlack && !mayCut)
      problems_.push_back(what + " is cut: needs " + std::to_string(need) + " points, has " + std::to_string(room));
    need = std::min(need, room);
    // Blank room above and below the letters may go; a line that does not
    // fit, or the top or the descenders of a letter, is text lost (a text
    // cut short on purpose is still cut only at its end).
    if (laid.lines > 1 && top + laid.height > b.size.height + kSlack) {
      if (!mayCut)
        problems_.push_back(what + " runs past its bottom: needs " + std::to_string(top + laid.height) +
                            " points of height, has " + std::to_string(b.size.height));
    } else if (top + laid.inkBottom > b.size.height + kInkSlack) {
      problems_.push_back(what + " cuts the bottom of its letters: needs " + std::to_string(top + laid.inkBottom) +
                          " points of height, has " + std::to_string(b.size.height));
    }
    if (top + laid.inkTop < -kInkSlack)
      problems_.push_back(what + " cuts the top of its letters: they start " + std::to_string(-(top + laid.inkTop)) +
                          " points above its frame");
    // What the text covers, clipped to the bounds.
    const double from = std::clamp(top, 0.0, b.size.height);
    const double to = std::clamp(top + laid.height, 0.0, b.size.height);
    double x = t.origin.x + inset;
    if (field.alignment() == NSTextAlignmentRight) x = NSMaxX(t) - inset - need;
    else if (field.alignment() == NSTextAlignmentCenter) x = t.origin.x + (t.size.width - need) / 2;
    const double y = b.origin.y + (field.isFlipped() ? from : b.size.height - to);
    Add(field, what, NSMakeRect(x, y, need, to - from));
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
  Checker checker(options);
  checker.Walk(*window.contentView());
  // A window whose texts the walk does not reach would pass unchecked.
  if (!checker.SawText()) return {"the window shows no text to check"};
  return checker.Finish();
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

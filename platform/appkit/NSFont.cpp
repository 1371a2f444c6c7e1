/*
 * Turns point sizes and family names into QFont values, always backed by a fixed list of sans
 * fallback families, and measures text with Qt's metrics. The factories store only name, size and
 * boldness. The application object is ensured each time a QFont is built, and every measurement
 * goes through that step.
 */
#include "platform/appkit/NSFont.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>
#include <cmath>

#include "platform/appkit/NSApplication.h"

namespace {

const QStringList& SystemFamilies() {
  static const QStringList families{"Noto Sans CJK SC", "Noto Sans", "DejaVu Sans"};
  return families;
}

}  // namespace

std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size) {
  // A size of zero or less means the standard 13 points, and an empty family selects the system
  // families.
  return std::make_shared<NSFont>("", size > 0 ? size : systemFontSize(), false);
}
std::shared_ptr<NSFont> NSFont::boldSystemFontOfSize(CGFloat size) {
  return std::make_shared<NSFont>("", size > 0 ? size : systemFontSize(), true);
}
std::shared_ptr<NSFont> NSFont::fontWithName_size(const std::string& name, CGFloat size) {
  // Named fonts fall back to 12 points when the size is not positive.
  return std::make_shared<NSFont>(name, size > 0 ? size : 12, false);
}
std::shared_ptr<NSFont> NSFont::userFontOfSize(CGFloat size) { return systemFontOfSize(size); }

QFont NSFont::toQFont() const {
  NSApplication::EnsureToolkit();
  QFont f;
  if (family_.empty()) {
    f.setFamilies(SystemFamilies());
  } else {
    QStringList families{QString::fromStdString(family_)};
    families.append(SystemFamilies());
    f.setFamilies(families);
  }
  // Points are used as pixels, rounded and kept at least 1: 12.5 becomes 13, and 0.3 becomes 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size_))));
  f.setBold(bold_);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

NSRect NSFont::boundingRectForFont() const {
  QFontMetricsF m(toQFont());
  // The rectangle starts at the descent below the baseline and is as tall as ascent plus descent.
  return NSMakeRect(0, -m.descent(), m.maxWidth(), m.ascent() + m.descent());
}

NSSize NSStringBoundingSize(std::string_view text, const NSFont& font, NSSize box, NSStringDrawingOptions options) {
  if (text.empty()) return {};
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFont qf = font.toQFont();
  QFontMetricsF m(qf);
  // Wrapping needs the line-fragment option and a positive, finite width; an unbounded width
  // measures each paragraph as a single line.
  const bool wrap = (options & NSStringDrawingUsesLineFragmentOrigin) && box.width > 0 && std::isfinite(box.width);
  const double lineHeight = (options & NSStringDrawingUsesFontLeading) ? m.lineSpacing() : m.height();
  double width = 0;
  double height = 0;
  for (const QString& paragraph : s.split(QChar('\n'))) {
    if (!wrap) {
      width = std::max(width, m.horizontalAdvance(paragraph));
      height += lineHeight;
      continue;
    }
    QTextLayout layout(paragraph, qf);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(box.width);
      width = std::max(width, line.naturalTextWidth());
      ++lines;
    }
    layout.endLayout();
    // An empty paragraph still counts as one line, so "a\n" measures two lines high.
    height += std::max(1, lines) * lineHeight;
  }
  // Sizes round up to thousandths, so 10.0004 becomes 10.001.
  return {std::ceil(width * 1000) / 1000, std::ceil(height * 1000) / 1000};
}

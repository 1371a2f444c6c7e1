// The PDF view: documents read from bytes (and refused when they are not a
// PDF), pages drawn to the view's width over its background colour.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/PDFView.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

// A two-page PDF whose first page is black in its upper half.
std::string TwoPages() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), Qt::black);
    writer.newPage();
    painter.drawText(100, 100, "2");
  }
  return bytes.toStdString();
}

TEST(AppKitPDF, DocumentsAreReadFromBytesAndOnlyWhenTheyAreAPDF) {
  zktest::AppKitDriver driver;
  auto doc = PDFDocument::initWithData(TwoPages());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->pageCount(), 2);
  const std::string pdf = TwoPages();
  // Nothing, text, a PDF cut short.
  for (const std::string& bad : {std::string(), std::string("not a pdf at all"), pdf.substr(0, pdf.size() / 2)}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(PDFDocument::initWithData(bad), nullptr);
  }
}

TEST(AppKitPDF, TheViewDrawsThePagesToItsWidthOverItsBackground) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 500), NSWindowStyleMaskTitled);
  auto view = std::make_shared<PDFView>(NSMakeRect(0, 0, 400, 500));
  window->contentView()->addSubview(view);
  view->setBackgroundColor(NSColor::colorWithSRGBRed_green_blue_alpha(0, 0, 1, 1));
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();
  // No document: only the background.
  QImage empty = driver.Grab(*view);
  EXPECT_EQ(empty.pixelColor(200, 250), QColor(0, 0, 255));

  view->setDocument(PDFDocument::initWithData(TwoPages()));
  driver.Process();
  QImage shown = driver.Grab(*view);
  zktest::AppKitDriver::SavePNG(shown, "pdf_view");
  const double scale = shown.width() / 400.0;
  // The page spans the width but for the view's margins; its black upper
  // half starts near the top, and the background shows at the very edge.
  EXPECT_EQ(shown.pixelColor(int(200 * scale), int(100 * scale)), QColor(0, 0, 0));
  EXPECT_EQ(shown.pixelColor(int(200 * scale), int(2 * scale)), QColor(0, 0, 255));
  view->setBackgroundColor(NSColor::whiteColor());
  driver.Process();
  EXPECT_EQ(driver.Grab(*view).pixelColor(int(200 * scale), int(2 * scale)), QColor(255, 255, 255));
  window->orderOut(nullptr);
  view.reset();
  window.reset();
  driver.Process();
}

}  // namespace

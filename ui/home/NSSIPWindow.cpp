/*
 * Shows a PDF guide from the app bundle in a window whose layout comes from BuildSIPNib,
 * registered once under the controller's name. shareInstance keeps one shared controller. When its
 * window loads, windowDidLoad picks the guide from the CPU model and the stored language, reads it
 * from the bundle and gives it to the PDF view outlet.
 */
#include "ui/home/NSSIPWindow.h"

#include <mutex>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "platform/appkit/NSColor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

namespace {

std::shared_ptr<NSSIPWindow>& Shared() {
  // Allocated once and never freed, so the pointer survives static destruction at exit.
  static auto* shared = new std::shared_ptr<NSSIPWindow>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildSIPNib(NSWindowController& owner) {
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 680, 720), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto pdf = std::make_shared<PDFView>(NSMakeRect(0, 0, 680, 720));
  window->contentView()->addSubview(pdf);
  owner.setOutlet("PDF", pdf);
  return window;
}

}  // namespace

std::shared_ptr<NSSIPWindow> NSSIPWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSSIPWindow>();
  return shared;
}

void NSSIPWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSSIPWindow::NSSIPWindow() : NSWindowController("NSSIPWindow") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSSIPWindow", &BuildSIPNib); });
}

std::string NSSIPWindow::GuideName(const std::string& cpuModel, int64_t language) {
  // Only the pair "Apple M1" and language 1 gives "M1SIP_CN"; any other model or language, such as
  // "Apple M2" with 1, gives "MacSIP_CN".
  return cpuModel == "Apple M1" && language == 1 ? "M1SIP_CN" : "MacSIP_CN";
}

void NSSIPWindow::windowDidLoad() {
  guideName_ = GuideName(NSTools::shareInstance()->CpuModel(), NSLanguage::shareInstance()->Language());
  std::optional<std::string> bytes;
  if (auto path = NSBundle::mainBundle()->pathForResource_ofType(guideName_, "pdf"))
    bytes = zk::ReadWholeFile(*path, 64u << 20);
  // A missing or damaged guide leaves the view empty, as an unreadable
  // document would.
  setPdfDocumen(bytes ? PDFDocument::initWithData(*bytes) : nullptr);
  PDF()->setDocument(pdfDocumen_);
  PDF()->setBackgroundColor(NSColor::whiteColor());
}

/*
 * Builds a fresh Qt dialog for an alert each time it is shown. runModal runs the dialog in a
 * nested exec; a sheet is queued through the window's BeginSheet and opened window-modal. Buttons
 * are NSButtons whose tags are the response codes. A click goes to ButtonClicked and then Finish,
 * which either ends exec or, for a sheet, tears the dialog down and posts the handler to the main
 * queue. dialog_ is set while the alert is on screen, and AlertDialog must be detached before its
 * dialog is deleted.
 */
#include "platform/appkit/NSAlert.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

// Return presses the default (first) button.
class AlertDialog : public QDialog {
 public:
  // alert_ is a plain back pointer to the alert and does not own it; Detach clears it.
  AlertDialog(QWidget* parent, NSAlert* alert) : QDialog(parent), alert_(alert) {}
  // The buttons belong to the alert, not to the dialog: take them out
  // before the dialog goes.
  void Detach() {
    // Qt deletes a widget's children along with it, so every button widget is taken out first and
    // stays with its NSButton.
    if (alert_) {
      for (auto& b : alert_->buttons()) Release(b);
      if (alert_->showsSuppressionButton()) Release(alert_->suppressionButton());
    }
    alert_ = nullptr;
  }
  static void Release(const std::shared_ptr<NSButton>& b) {
    // The widget is hidden first and then unparented, so the later deletion of the dialog never
    // reaches it.
    b->widget()->hide();
    b->widget()->setParent(nullptr);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Return or Enter presses the front button, which is the first one added and the default.
    if (alert_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !alert_->buttons().empty()) {
      alert_->buttons().front()->performClick(nullptr);
      return;
    }
    if (e->key() == Qt::Key_Escape) {
      // Escape presses the cancel button; without one only a button ends
      // the alert.
      if (alert_)
        if (auto cancel = alert_->cancelButton()) cancel->performClick(nullptr);
      return;
    }
    QDialog::keyPressEvent(e);
  }
  // The title bar's close button is refused, so only a button can end an alert.
  void closeEvent(QCloseEvent* e) override { e->ignore(); }

 private:
  NSAlert* alert_;
};

}  // namespace

namespace {
// The test is allocated and never freed, so it stays usable while the program exits.
std::function<bool(const std::string&)>& CancelTitleTest() {
  static auto* test = new std::function<bool(const std::string&)>();
  return *test;
}
}  // namespace

NSAlert::NSAlert() { NSApplication::EnsureToolkit(); }

bool NSAlert::IsCancelTitle(const std::string& title) {
  // "Cancel" always counts; the test can only add more titles, and an empty test adds none.
  if (title == "Cancel") return true;
  const auto& test = CancelTitleTest();
  return test && test(title);
}

void NSAlert::setCancelTitleTest(std::function<bool(const std::string&)> test) { CancelTitleTest() = std::move(test); }

std::shared_ptr<NSButton> NSAlert::cancelButton() const {
  // A key equivalent beats a title. For example, with buttons "Cancel" and "Stop" where Stop's key
  // equivalent is Escape, Stop is returned.
  for (const auto& b : buttons_)
    if (b->keyEquivalent() == "\x1b") return b;
  for (const auto& b : buttons_)
    if (IsCancelTitle(b->title())) return b;
  return nullptr;
}

NSAlert::~NSAlert() {
  // The alert is going away while it is still shown, so the dialog is taken down here.
  if (dialog_) {
    static_cast<AlertDialog*>(dialog_)->Detach();  // alert_ is still valid here
    dialog_->hide();
    dialog_->deleteLater();
  }
}

// Each button's tag is its response: the third button added gets NSAlertFirstButtonReturn + 2.
// shared_from_this needs the alert to be held by a shared_ptr.
std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(const std::string& title) {
  auto button = std::make_shared<NSButton>(NSMakeRect(0, 0, 80, 28));
  button->setTitle(title);
  button->setBezelStyle(NSBezelStyleRounded);
  button->setTag(NSAlertFirstButtonReturn + NSInteger(buttons_.size()));
  button->setTarget(shared_from_this());
  button->setAction(ZK_SEL(NSAlert, ButtonClicked));
  buttons_.push_back(button);
  return button;
}

std::shared_ptr<NSButton> NSAlert::suppressionButton() {
  // The button is made once; later calls return the same button in whatever state it was left.
  if (!suppression_) {
    suppression_ = std::make_shared<NSButton>(NSMakeRect(0, 0, 300, 18));
    suppression_->setButtonType(NSButtonTypeSwitch);
    suppression_->setTitle("Do not show this message again");
    suppression_->setState(NSControlStateValueOff);
  }
  return suppression_;
}

QDialog* NSAlert::BuildDialog(QWidget* parent) {
  // An alert with no buttons gets an OK button, so it can always be ended. That button stays in
  // buttons_ for later showings.
  if (buttons_.empty()) addButtonWithTitle("OK");
  auto* dialog = new AlertDialog(parent, this);
  // The window title is the message text, or the informative text when the message is empty.
  dialog->setWindowTitle(QString::fromStdString(messageText_.empty() ? informativeText_ : messageText_));
  auto* outer = new QHBoxLayout(dialog);
  outer->setContentsMargins(20, 20, 20, 16);
  outer->setSpacing(16);

  auto* icon = new QLabel(dialog);
  // The icon is the alert's own image, else the image named "logo", else a standard icon chosen by
  // the alert style.
  auto image = icon_ ? icon_ : NSImage::imageNamed("logo");
  if (image) {
    icon->setPixmap(QPixmap::fromImage(image->qimage().scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  } else {
    const auto which = style_ == NSAlertStyleInformational ? QStyle::SP_MessageBoxInformation
                       : style_ == NSAlertStyleCritical    ? QStyle::SP_MessageBoxCritical
                                                           : QStyle::SP_MessageBoxWarning;
    icon->setPixmap(QApplication::style()->standardIcon(which).pixmap(64, 64));
  }
  icon->setAlignment(Qt::AlignTop);
  outer->addWidget(icon, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  outer->addLayout(column, 1);
  // Empty texts add no label; the others wrap between 300 and 420 pixels.
  auto addText = [&](const std::string& text, bool bold) {
    if (text.empty()) return;
    auto* label = new QLabel(QString::fromStdString(text), dialog);
    QFont f = NSFont::systemFontOfSize(bold ? 13 : 12)->toQFont();
    f.setBold(bold);
    label->setFont(f);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(300);
    label->setMaximumWidth(420);
    column->addWidget(label);
  };
  addText(messageText_, true);
  addText(informativeText_, false);
  if (showsSuppression_) {
    auto button = suppressionButton();
    QFontMetricsF m(button->font()->toQFont());
    // The width is the title's advance plus 30, with at least 120. For example, a 200-pixel title
    // gives 230.
    button->setFrameSize({std::max(120.0, m.horizontalAdvance(QString::fromStdString(button->title())) + 30), 20});
    QWidget* w = button->widget();
    w->setParent(dialog);
    w->setFixedSize(int(button->frame().size.width), 20);
    w->show();
    column->addWidget(w);
  }
  column->addStretch(1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  // The first button sits on the right.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    auto& b = *it;
    QFontMetricsF m(b->font()->toQFont());
    // A 40-pixel title gives max(80, 68) = 80; a 100-pixel title gives 128.
    const double width = std::max(80.0, m.horizontalAdvance(QString::fromStdString(b->title())) + 28);
    b->setFrameSize({width, 28});
    QWidget* w = b->widget();
    w->setParent(dialog);
    w->setFixedSize(int(width), 28);
    w->show();
    row->addWidget(w);
  }
  column->addLayout(row);
  dialog->setModal(true);
  return dialog;
}

NSModalResponse NSAlert::runModal() {
  // self keeps the alert alive through exec, even if the caller drops its last reference from
  // inside a button callback.
  auto self = shared_from_this();
  sheet_ = false;
  dialog_ = BuildDialog(nullptr);
  dialog_->setWindowModality(Qt::ApplicationModal);
  QDialog* dialog = dialog_;
  // The dialog is up once the nested loop runs; then the observer hears of it.
  QTimer::singleShot(0, dialog, [this, dialog] {
    if (dialog_ == dialog) NSApplication::NotifyModalShown({NSModalSession::Alert, this, dialog, false});
  });
  // exec returns the value Finish passes to done, which is the tag of the clicked button.
  const int response = dialog->exec();
  // dialog_ is cleared before teardown, so a click that arrives after this is ignored by
  // ButtonClicked.
  dialog_ = nullptr;
  static_cast<AlertDialog*>(dialog)->Detach();
  dialog->hide();
  dialog->deleteLater();
  return response;
}

void NSAlert::beginSheetModalForWindow_completionHandler(const std::shared_ptr<NSWindow>& window,
                                                         std::function<void(NSModalResponse)> handler) {
  // Without a window the alert runs modal, and the handler is called synchronously; a sheet's
  // handler goes through the main queue instead.
  if (!window) {
    const NSModalResponse r = runModal();
    if (handler) handler(r);
    return;
  }
  auto self = shared_from_this();
  // The block holds the alert until it runs. The window is held only weakly: if the window is gone
  // by then, nothing is shown and the handler is never called.
  window->BeginSheet([self, this, weakWindow = std::weak_ptr<NSWindow>(window), handler = std::move(handler)] {
    auto w = weakWindow.lock();
    if (!w) return;
    sheet_ = true;
    sheetHandler_ = handler;
    sheetWindow_ = w;
    // While the sheet is up, no stack frame holds the alert, so it keeps itself alive until
    // Finish.
    selfWhileShown_ = self;
    dialog_ = BuildDialog(w->widget());
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->adjustSize();
    const QRect pg = w->widget()->geometry();
    // The sheet is centred across the parent window and placed just below its title bar.
    dialog_->move(pg.x() + (pg.width() - dialog_->width()) / 2, pg.y() + int(w->titleBarHeight()));
    dialog_->open();
    NSApplication::NotifyModalShown({NSModalSession::Alert, this, dialog_, true});
  });
}

void NSAlert::ButtonClicked(NSObject* sender) {
  auto* button = dynamic_cast<NSButton*>(sender);
  // A click that arrives when no dialog is showing is ignored.
  if (!button || !dialog_) return;
  Finish(button->tag());
}

void NSAlert::Finish(NSModalResponse response) {
  // For runModal, done only ends the nested exec, and runModal does the teardown itself.
  if (!sheet_) {
    dialog_->done(static_cast<int>(response));
    return;
  }
  QDialog* dialog = dialog_;
  dialog_ = nullptr;
  static_cast<AlertDialog*>(dialog)->Detach();
  dialog->hide();
  dialog->deleteLater();
  // keep moves into the posted block, so the alert lives until its handler has run, which is after
  // the dialog is gone.
  auto keep = std::move(selfWhileShown_);
  auto handler = std::move(sheetHandler_);
  sheetHandler_ = nullptr;
  if (handler) DispatchQueue::Main()->async([handler, response, keep] { handler(response); });
  // The sheet ends after the handler is posted, which lets the window open its next queued sheet.
  if (auto w = sheetWindow_.lock()) w->EndSheet();
}

/*
 * Shows save and open panels as QFileDialogs built fresh from the panel's settings on each run.
 * runModal blocks in exec, while the sheet form builds the dialog inside the window's BeginSheet
 * callback and finishes asynchronously. Both store the chosen paths in urls_ through TakeResult,
 * clear dialog_ when done, and tell NSApplication once the dialog is on screen.
 */
#include "platform/appkit/NSOpenPanel.h"

#include <QFileDialog>
#include <QTimer>

#include "platform/dispatch/DispatchQueue.h"

namespace {
// Example: the types png and jpg with other types allowed give "(*.png *.jpg);;(*)". No types
// means no filter at all.
QString Filter(const std::vector<std::string>& types, bool others) {
  if (types.empty()) return {};
  QStringList patterns;
  for (const auto& t : types) patterns << "*." + QString::fromStdString(t);
  QString filter = "(" + patterns.join(' ') + ")";
  if (others) filter += ";;(*)";
  return filter;
}
}  // namespace

std::shared_ptr<NSSavePanel> NSSavePanel::savePanel() { return std::make_shared<NSSavePanel>(); }
std::shared_ptr<NSOpenPanel> NSOpenPanel::openPanel() { return std::make_shared<NSOpenPanel>(); }

NSSavePanel::NSSavePanel() { NSApplication::EnsureToolkit(); }

NSSavePanel::~NSSavePanel() {
  // A dialog still open when the panel goes away is deleted on a later pass of the event loop.
  if (dialog_) dialog_->deleteLater();
}

NSModalSession::Kind NSSavePanel::kind() const { return NSModalSession::SavePanel; }
NSModalSession::Kind NSOpenPanel::kind() const { return NSModalSession::OpenPanel; }

QFileDialog* NSSavePanel::BuildDialog(QWidget* parent) {
  auto* d = new QFileDialog(parent);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  if (!title_.empty()) d->setWindowTitle(QString::fromStdString(title_));
  if (!prompt_.empty()) d->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt_));
  if (!directory_.empty()) d->setDirectory(QString::fromStdString(directory_));
  if (!nameField_.empty()) d->selectFile(QString::fromStdString(nameField_));
  const QString filter = Filter(allowedFileTypes_, allowsOtherFileTypes_);
  if (!filter.isEmpty()) d->setNameFilter(filter);
  // A name typed without an extension gets the first allowed type.
  if (!allowedFileTypes_.empty()) d->setDefaultSuffix(QString::fromStdString(allowedFileTypes_.front()));
  // With folder creation turned off, the dialog is opened read-only.
  d->setOption(QFileDialog::ReadOnly, !canCreateDirectories_);
  return d;
}

QFileDialog* NSOpenPanel::BuildDialog(QWidget* parent) {
  auto* d = new QFileDialog(parent);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  // The dialog picks a folder only when directories may be chosen and files may not; any other mix
  // picks existing files.
  if (canChooseDirectories_ && !canChooseFiles_) {
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    d->setFileMode(allowsMultipleSelection_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!title_.empty()) d->setWindowTitle(QString::fromStdString(title_));
  if (!prompt_.empty()) d->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt_));
  if (!directory_.empty()) d->setDirectory(QString::fromStdString(directory_));
  const QString filter = Filter(allowedFileTypes_, allowsOtherFileTypes_);
  if (!filter.isEmpty() && canChooseFiles_) d->setNameFilter(filter);
  return d;
}

void NSSavePanel::TakeResult(int result) {
  urls_.clear();
  if (result == QDialog::Accepted && dialog_)
    for (const QString& f : dialog_->selectedFiles()) urls_.push_back(f.toStdString());
}

NSModalResponse NSSavePanel::runModal() {
  // Keeps the panel alive through the nested event loop of exec.
  auto self = shared_from_this();
  dialog_ = BuildDialog(nullptr);
  dialog_->setWindowModality(Qt::ApplicationModal);
  QFileDialog* d = dialog_;
  // Fires once exec's loop is running and the dialog is shown. The dialog_ check skips the notice
  // if the run has already ended.
  QTimer::singleShot(0, d, [this, d] {
    if (dialog_ == d) NSApplication::NotifyModalShown({kind(), this, d, false});
  });
  const int result = d->exec();
  TakeResult(result);
  dialog_ = nullptr;
  d->deleteLater();
  return result == QDialog::Accepted ? NSModalResponseOK : NSModalResponseCancel;
}

void NSSavePanel::beginSheetModalForWindow_completionHandler(const std::shared_ptr<NSWindow>& window,
                                                             std::function<void(NSModalResponse)> handler) {
  if (!window) {
    // With no window the sheet becomes an application-modal run, and the handler is called
    // synchronously.
    const NSModalResponse r = runModal();
    if (handler) handler(r);
    return;
  }
  auto self = shared_from_this();
  window->BeginSheet([self, this, weakWindow = std::weak_ptr<NSWindow>(window), handler = std::move(handler)] {
    auto w = weakWindow.lock();
    if (!w) return;
    dialog_ = BuildDialog(w->widget());
    dialog_->setWindowModality(Qt::WindowModal);
    QFileDialog* d = dialog_;
    QObject::connect(d, &QDialog::finished, d, [self, this, d, weakWindow, handler](int result) {
      TakeResult(result);
      dialog_ = nullptr;
      d->hide();
      d->deleteLater();
      const NSModalResponse r = result == QDialog::Accepted ? NSModalResponseOK : NSModalResponseCancel;
      // The handler is queued on the main queue instead of being called here, and self keeps the
      // panel alive until it runs.
      if (handler) DispatchQueue::Main()->async([handler, r, self] { handler(r); });
      if (auto w = weakWindow.lock()) w->EndSheet();
    });
    d->open();
    NSApplication::NotifyModalShown({kind(), this, d, true});
  });
}

/*
 * Ties the Qt application to the main run loop and keeps the window bookkeeping. EnsureToolkit
 * creates the QApplication once on the main thread, installs the key-equivalent filter, and adds a
 * socket notifier that drains the main run loop whenever its wake descriptor turns readable. The
 * application keeps weak references to all windows, a visible list ordered front-most last, and
 * the key and main windows. WindowShown, WindowHidden and SetKeyWindow keep these consistent.
 * Actions go to their target, or else to the key window's first responder.
 */
#include "platform/appkit/NSApplication.h"

#include "platform/dispatch/NSNotificationCenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/detail/ScreenReport.h"
#include "platform/appkit/detail/WindowWidget.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/detail/Activity.h"

namespace {

NSApplication::ModalObserver& Observer() {
  // The observer is allocated and never freed, so it stays valid while the program exits.
  static auto* observer = new NSApplication::ModalObserver();
  return *observer;
}

std::string KeyCharacters(const QKeyEvent* e) {
  const int key = e->key();
  // Only Shift picks the case: Shift+A gives "A", and A alone gives "a".
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const char c = static_cast<char>((e->modifiers() & Qt::ShiftModifier) ? 'A' + (key - Qt::Key_A)
                                                                          : 'a' + (key - Qt::Key_A));
    return std::string(1, c);
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return "\r";
  if (key == Qt::Key_Escape) return "\x1b";
  if (key == Qt::Key_Tab) return "\t";
  // Other keys fall back to Qt's text, which may be empty.
  return e->text().toStdString();
}

// Offers key combinations to the views of the window before Qt's own
// handling: Command (Control on Linux) and Option combinations always,
// Return and Escape when no text is being edited.
class KeyEquivalentFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The application filter sees an event at each widget it reaches, so only the focus widget or
    // a top-level window acts on it.
    if (!widget || (!widget->isWindow() && widget != QApplication::focusWidget())) return false;
    NSWindow* window = zk::appkit::WindowWidget::WindowOf(widget);
    if (!window) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool combo = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool plainKey = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) &&
                          !qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!combo && !plainKey) return false;
    auto self = std::static_pointer_cast<NSWindow>(window->shared_from_this());
    const std::string chars = KeyCharacters(key);
    auto ns = NSEvent::keyEvent(NSEventTypeKeyDown, NSModifierFlagsFromQt(key->modifiers()), chars, chars,
                                static_cast<unsigned short>(key->nativeScanCode()), self);
    // Returning true consumes the key, so Qt never sees it. The window's views come first, then
    // Escape goes to cancelOperation, and last, for combinations only, the main menu gets it.
    if (self->performKeyEquivalent(ns.get())) return true;
    if (!combo && key->key() == Qt::Key_Escape && self->cancelOperation(nullptr)) return true;
    auto menu = combo ? NSApplication::sharedApplication()->mainMenu() : nullptr;
    return menu && menu->performKeyEquivalent(ns.get());
  }
};

void InstallMainLoopBridge() {
  auto loop = NSRunLoop::mainRunLoop();
  const int fd = loop->wakeDescriptor();
  // Without a descriptor no notifier is installed, so the Qt loop never drains blocks posted to
  // the main queue.
  if (fd < 0) {
    std::fprintf(stderr, "zemvok: cannot watch the main run loop (eventfd failed)\n");
    return;
  }
  // The notifier is parented to the application, so it lasts as long as the application does.
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] { NSApplication::DrainMainRunLoop(); });
}

}  // namespace

void NSApplication::DrainMainRunLoop() {
  auto loop = NSRunLoop::mainRunLoop();
  // The wake is cleared before running, so blocks posted during the run can signal it again.
  loop->ClearWakeDescriptor();
  // Only what is queued now: window events get their turn before the
  // blocks those blocks queue.
  loop->runPending();
  // If work is still left, an empty block is posted so that it gets another pass after Qt's own
  // events.
  if (loop->hasPendingWork()) loop->performBlock([] {});
}

void NSApplication::EnsureToolkit() {
  // If an application object already exists, the filter, bridge and screen report are not
  // installed here.
  if (QCoreApplication::instance()) return;
  if (!zk::detail::OnMainThread()) {
    std::fprintf(stderr, "zemvok: the window system must be started on the main thread\n");
    std::abort();
  }
  // Qt keeps references to argc and argv for the life of the application, so they are static.
  static int argc = 1;
  static char name[] = "zemvok";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);
  // Closing the last window does not quit; quitting comes from stop or from the delegate's choice
  // in WindowHidden.
  app->setQuitOnLastWindowClosed(false);
  app->installEventFilter(new KeyEquivalentFilter(app));
  InstallMainLoopBridge();
  zk::appkit::detail::StartScreenReport();
}

std::shared_ptr<NSApplication> NSApplication::sharedApplication() {
  // The shared instance is leaked on purpose, so it outlives static destruction.
  static auto* app = new std::shared_ptr<NSApplication>(std::make_shared<NSApplication>());
  return *app;
}

void NSApplication::run() {
  EnsureToolkit();
  // The delegate hears of launch before the loop starts and of termination after exec returns, for
  // example after stop.
  if (auto d = delegate()) d->applicationDidFinishLaunching();
  QApplication::exec();
  if (auto d = delegate()) d->applicationWillTerminate();
}

void NSApplication::stop(NSObject*) { QCoreApplication::exit(0); }

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
  std::vector<std::shared_ptr<NSWindow>> out;
  // Windows that have expired are skipped.
  for (const auto& w : windows_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void NSApplication::RegisterWindow(const std::shared_ptr<NSWindow>& window) {
  // Expired entries are pruned on each registration, so the list only grows with live windows.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return w.expired(); }),
                 windows_.end());
  windows_.push_back(window);
}

void NSApplication::WindowShown(const std::shared_ptr<NSWindow>& window) {
  // A window is added once and appended, which makes it the front-most.
  if (std::find(visible_.begin(), visible_.end(), window) == visible_.end()) visible_.push_back(window);
}

bool NSApplication::IsListedVisible(const NSWindow* window) const {
  return std::any_of(visible_.begin(), visible_.end(), [window](const auto& w) { return w.get() == window; });
}

void NSApplication::WindowHidden(const std::shared_ptr<NSWindow>& window) {
  visible_.erase(std::remove(visible_.begin(), visible_.end(), window), visible_.end());
  // The key and main roles pass to the front-most window left.
  if (keyWindow_.lock() == window) {
    keyWindow_.reset();
    // Only the delegate hears of this resign, and no notification is posted. keyWindow_ is already
    // reset, so SetKeyWindow finds no old window to resign.
    if (auto d = window->delegate()) d->windowDidResignKey(window.get());
    // If the new key window can become main, SetKeyWindow also makes it main, and the check below
    // then finds a different main window.
    if (!visible_.empty()) SetKeyWindow(visible_.back());
  }
  if (mainWindow_.lock() == window) {
    mainWindow_.reset();
    // The main role goes to the front-most visible window that can become main; with none, it
    // stays unset.
    for (auto it = visible_.rbegin(); it != visible_.rend(); ++it)
      if ((*it)->canBecomeMainWindow()) {
        mainWindow_ = *it;
        break;
      }
  }
  if (visible_.empty())
    if (auto d = delegate(); d && d->applicationShouldTerminateAfterLastWindowClosed()) stop(nullptr);
}

void NSApplication::SetKeyWindow(const std::shared_ptr<NSWindow>& window) {
  auto old = keyWindow_.lock();
  // The main window is updated even when the key window is unchanged, before the early return.
  if (window && window->canBecomeMainWindow()) mainWindow_ = window;
  if (old == window) return;
  keyWindow_ = window;
  if (old) {
    if (auto d = old->delegate()) d->windowDidResignKey(old.get());
    NSNotificationCenter::defaultCenter()->postNotificationName_object(NSWindowDidResignKeyNotification, old.get());
  }
  if (window) {
    if (auto d = window->delegate()) d->windowDidBecomeKey(window.get());
    NSNotificationCenter::defaultCenter()->postNotificationName_object(NSWindowDidBecomeKeyNotification,
                                                                       window.get());
  }
  // Keep the visible list's order front-most last.
  if (window) {
    auto it = std::find(visible_.begin(), visible_.end(), window);
    // The rotation moves the window to the end: with [A, B, C] and window B, the list becomes [A,
    // C, B].
    if (it != visible_.end()) std::rotate(it, it + 1, visible_.end());
  }
}

bool NSApplication::sendAction_to_from(const SEL& action, NSObject* target, NSObject* sender) {
  // An action with nothing to call fails at once.
  if (!action.call) return false;
  // An explicit target is called directly, without the responder chain.
  if (target) return action.call(target, sender);
  auto key = keyWindow();
  if (!key) return false;
  auto first = key->firstResponder();
  // With no target, the key window's first responder is tried; if there is no key window or
  // responder, the result is false.
  return first && first->tryToPerform_with(action, sender);
}

void NSApplication::setModalObserver(ModalObserver observer) { Observer() = std::move(observer); }

void NSApplication::NotifyModalShown(const NSModalSession& session) {
  // With no observer set, nothing is told.
  if (auto& o = Observer()) o(session);
}

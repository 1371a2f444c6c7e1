// The top-level QWidget behind an NSWindow.
#pragma once

#include <QWidget>

class NSWindow;

namespace zk::appkit {

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(NSWindow* window);
  // Clears the back-pointer so the widget can outlive its NSWindow; after this, window() returns
  // null.
  void DetachWindow() { window_ = nullptr; }
  NSWindow* window() const { return window_; }
  static NSWindow* WindowOf(const QWidget* widget);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  NSWindow* window_;
};

}  // namespace zk::appkit

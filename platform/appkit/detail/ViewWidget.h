// The QWidget behind every NSView: paints through the view's drawRect and
// turns Qt's mouse events into the view's responder calls.
#pragma once

#include <QWidget>

class NSView;

namespace zk::appkit {

class ViewWidget : public QWidget {
 public:
  explicit ViewWidget(NSView* view);
  ~ViewWidget() override;

  NSView* view() const { return view_; }
  // The view is going away; the widget outlives it only until deleted.
  void DetachView() { view_ = nullptr; }

  // True while any view widget is painting (frame changes are then applied
  // after the paint).
  static bool Painting();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Deliver(QMouseEvent* event, int type, int clickCount);
  NSView* view_;
};

}  // namespace zk::appkit

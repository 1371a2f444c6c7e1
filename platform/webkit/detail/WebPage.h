// The engine side of WebView: the page that opens pop-ups through the UI
// delegate, and the object the page's channel talks to.
#pragma once

#include <QObject>
#include <QString>
#include <QWebEnginePage>

class WebView;

namespace zk::webkit {

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, WebView* owner, QObject* parent) : QWebEnginePage(profile, parent), owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  WebView* owner_;
};

class ScriptBridge : public QObject {
  Q_OBJECT
 public:
  explicit ScriptBridge(WebView* owner, QObject* parent) : QObject(parent), owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  // The only method page scripts reach; the bridge script adds the view's
  // key and the calling document's address.
  Q_INVOKABLE void jsToNative(const QString& text, const QString& key, const QString& documentURL);

 private:
  WebView* owner_;
};

}  // namespace zk::webkit

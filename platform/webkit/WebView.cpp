#include "platform/webkit/WebView.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>

#include "platform/appkit/NSApplication.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/net/NSURLCache.h"
#include "platform/webkit/detail/WebPage.h"

namespace {

// Defines window.external.jsToNative before the page's own scripts run and
// passes the calls on once the channel is up, in the order they were made.
constexpr const char* kBridgeScript = R"JS(
(function () {
  var queue = [], target = null;
  function send(text) {
    text = String(text);
    if (target) target.jsToNative(text); else queue.push(text);
  }
  var external = { jsToNative: send };
  try {
    Object.defineProperty(window, 'external', { value: external, configurable: true, writable: false });
  } catch (e) {}
  if (!window.external || window.external.jsToNative !== send) {
    try { window.external.jsToNative = send; } catch (e) {}
  }
  var tries = 0;
  function connect() {
    if (!(window.qt && window.qt.webChannelTransport) || typeof QWebChannel !== 'function') {
      if (++tries < 500) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      target = channel.objects.zkBridge;
      var pending = queue.splice(0);
      for (var i = 0; i < pending.length; ++i) target.jsToNative(pending[i]);
    });
  }
  connect();
})();
)JS";

// One profile for every web view: cookies and cache in memory only.
QWebEngineProfile* Profile() {
  static QWebEngineProfile* profile = [] {
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    return p;
  }();
  return profile;
}

QString ChannelLibrary() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

namespace zk::webkit {

QWebEnginePage* WebPage::createWindow(WebWindowType) {
  if (!owner_) return nullptr;
  QWebEngineView* popup = owner_->CreatePopup();
  return popup ? popup->page() : nullptr;
}

void ScriptBridge::jsToNative(const QString& text) {
  if (owner_) owner_->BridgeCalled(text.toStdString());
}

}  // namespace zk::webkit

void WebView::Prepare() {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

WebView::WebView(NSRect frame) : NSView(frame) {
  Prepare();
  NSApplication::EnsureToolkit();
  view_ = new QWebEngineView(widget());
  page_ = new zk::webkit::WebPage(Profile(), this, view_);
  view_->setPage(page_);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

  bridgeObject_ = new zk::webkit::ScriptBridge(this, page_);
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("zkBridge"), bridgeObject_);
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("zk-bridge"));
  script.setSourceCode(ChannelLibrary() + QString::fromUtf8(kBridgeScript));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);

  QObject::connect(page_, &QWebEnginePage::loadStarted, view_, [this] { PageLoadStarted(); });
  QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this](bool ok) { PageLoadFinished(ok); });
  view_->setGeometry(0, 0, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
  view_->show();
}

WebView::~WebView() {
  if (page_) page_->Detach();
  if (bridgeObject_) bridgeObject_->Detach();
  if (view_) {
    QObject::disconnect(page_, nullptr, view_, nullptr);
    view_->deleteLater();
  }
}

void WebView::sizeDidChange() {
  if (view_) view_->resize(static_cast<int>(frame().size.width), static_cast<int>(frame().size.height));
}

void WebView::loadRequest(const std::string& url, bool bypassCache) {
  requested_ = url;
  loading_ = true;
  if (bypassCache) page_->profile()->clearHttpCache();
  page_->load(QUrl(QString::fromStdString(url)));
}

void WebView::reloadFromOrigin() {
  loading_ = true;
  page_->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

std::string WebView::mainFrameURL() const {
  const QUrl url = page_->url();
  if (url.isEmpty()) return requested_;
  return url.toString().toStdString();
}

void WebView::evaluateJavaScript(const std::string& script, std::function<void(const std::string&)> done) {
  page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld,
                       [done = std::move(done)](const QVariant& result) {
                         if (done) done(result.toString().toStdString());
                       });
}

void WebView::RemoveCookiesAndCache() {
  if (QCoreApplication::instance()) {
    Profile()->cookieStore()->deleteAllCookies();
    Profile()->clearHttpCache();
  }
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
  NSURLCache::sharedURLCache()->removeAllCachedResponses();
}

void WebView::PageLoadStarted() {
  loading_ = true;
  if (auto d = frameLoadDelegate()) d->webView_didClearWindowObject(*this);
}

void WebView::PageLoadFinished(bool ok) {
  loading_ = false;
  ++finishedLoads_;
  if (auto d = frameLoadDelegate()) {
    if (ok)
      d->webView_didFinishLoadForFrame(*this);
    else
      d->webView_didFailProvisionalLoadWithError_forFrame(*this, "the page could not be loaded");
  }
  if (pendingShow_) {
    auto shown = std::move(pendingShow_);
    if (auto ui = shown->UIDelegate()) ui->webViewShow(*shown);
  }
}

void WebView::BridgeCalled(const std::string& text) {
  if (bridge_) bridge_(text, page_->url().toString().toStdString());
}

QWebEngineView* WebView::CreatePopup() {
  auto ui = UIDelegate();
  if (!ui) return nullptr;
  auto popup = ui->webView_createWebViewWithRequest(*this, std::string());
  if (!popup) return nullptr;
  // The new view asks to be shown once its first page has come.
  popup->pendingShow_ = popup;
  return popup->engineView();
}

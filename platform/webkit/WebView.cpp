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
#include <QWebEngineUrlRequestInterceptor>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>

#include "platform/appkit/NSApplication.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/net/NSURLCache.h"
#include "platform/net/TransportPolicy.h"
#include "platform/webkit/detail/WebPage.h"

namespace {

// Defines window.external.jsToNative before the page's own scripts run and
// passes the calls on once the channel is up, in the order they were made.
// Every call carries the view's key, which only this script (the main
// frame's) holds, and the address of the document it was made in, taken
// before any script of the page could run. Frames reach the channel too,
// but without the key. A page that widens its origin (document.domain)
// lets frames of other hosts of its site run script in it: from then on
// nothing it sends is taken (the check uses the engine's own getter, kept
// before any script of the page ran).
constexpr const char* kBridgeScript = R"JS(
(function (key) {
  var queue = [], target = null, documentURL = String(window.location.href);
  var page = document, apply = Reflect.apply;
  var domainOf = Object.getOwnPropertyDescriptor(Document.prototype, 'domain').get;
  var domain = apply(domainOf, page, []);
  function send(text) {
    if (apply(domainOf, page, []) !== domain) return;
    text = String(text);
    if (target) target.jsToNative(text, key, documentURL); else queue.push(text);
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
      for (var i = 0; i < pending.length; ++i) target.jsToNative(pending[i], key, documentURL);
    });
  }
  connect();
})(%1);
)JS";

std::string RandomKey() {
  unsigned char bytes[16] = {};
  FILE* f = std::fopen("/dev/urandom", "rb");
  const bool ok = f && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  if (f) std::fclose(f);
  if (!ok) std::abort();  // a guessable key would open the bridge to any frame
  static const char* digits = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) key += digits[b >> 4], key += digits[b & 15];
  return key;
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port(-1) == b.port(-1) && !a.host().isEmpty();
}

// Host names a resolver rule can carry as they are.
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

// In a run closed off from the network (a test transport or a hermetic
// run), pages obey the same table as the URL session: the engine sends each
// host:port of the table to its loopback port and fails every other name
// without looking it up, uses no proxy, and sends no WebRTC traffic of its
// own; every request is checked against the table again before it starts.
// The engine reads its switches once, when the first page is made.
class RequestGate : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == "https" || scheme == "wss";
    if (!secure && scheme != "http" && scheme != "ws") return;
    const auto decision =
        zk::net::DecideTransport(url.host().toLower().toStdString(), url.port(secure ? 443 : 80));
    if (!decision.allowed) info.block(true);
  }
};

bool RestrictEngineNetwork() {
  const auto table = zk::net::RestrictedTable();
  if (!table) return false;
  std::string rules;
  for (const auto& r : table->routes) {
    if (!PlainHost(r.host)) continue;
    rules += "MAP " + r.host + ":" + std::to_string(r.port) + " 127.0.0.1:" + std::to_string(r.loopbackPort) + ", ";
  }
  rules += "MAP * ~NOTFOUND";
  std::string flags;
  if (const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = std::string(given) + " ";
  flags += "--host-resolver-rules=\"" + rules +
           "\" --no-proxy-server --dns-prefetch-disable --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  return true;
}

// One profile for every web view: cookies and cache in memory only.
QWebEngineProfile* Profile() {
  static QWebEngineProfile* profile = [] {
    const bool restricted = RestrictEngineNetwork();
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    if (restricted) p->setUrlRequestInterceptor(new RequestGate(p));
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

void ScriptBridge::jsToNative(const QString& text, const QString& key, const QString& documentURL) {
  if (owner_) owner_->BridgeCalled(text.toStdString(), key.toStdString(), documentURL.toStdString());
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
  bridgeKey_ = RandomKey();
  script.setSourceCode(ChannelLibrary() +
                       QString::fromUtf8(kBridgeScript).arg(QString::fromStdString("'" + bridgeKey_ + "'")));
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

void WebView::BridgeCalled(const std::string& text, const std::string& key, const std::string& documentURL) {
  // Only the main frame's script has the key; a call from a document the
  // frame has since left is dropped too.
  if (key.size() != bridgeKey_.size() || CRYPTO_memcmp(key.data(), bridgeKey_.data(), key.size()) != 0) return;
  const QUrl page = page_->url();
  if (!SameOrigin(QUrl(QString::fromStdString(documentURL)), page)) return;
  if (bridge_) bridge_(text, page.toString().toStdString());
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

// Web pages for the window tests: a recorder server on 127.0.0.1 that
// serves them, the sites' names (port 80) routed to it through the test
// transport's table, which the web views obey as the URL session does, and a
// loop that runs the windows until something happened or a guard time ran
// out (a hung page cannot hang the suite).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "account/AccountHosts.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/webkit/WebView.h"
#include "tests/online/helpers/NetTestTransport.h"
#include "tests/online/helpers/RecorderServer.h"

namespace webtest {

// The engine takes the table once per process, when the first web view is
// made: one page server for the whole test program, its routes put back on
// every call (network tests clear the table).
inline nettest::RecorderServer& PageServer() {
  static auto* server = [] {
    auto* s = new nettest::RecorderServer();
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    WebView::Prepare();
    return s;
  }();
  for (const char* host : {account_hosts::kDomestic, account_hosts::kDomesticSite, "static.zemvok.cn", "evil.example"})
    nettest::Transport::shared().Route(host, 80, server->port());
  return *server;
}

inline nettest::ScriptedReply Html(const std::string& body) {
  nettest::ScriptedReply r = nettest::ScriptedReply::Text(body);
  r.fields.push_back({"Content-Type", "text/html; charset=utf-8"});
  return r;
}

inline std::string PageURL(const std::string& host, const std::string& path) {
  PageServer();
  return "http://" + host + path;
}

// Runs the windows until the predicate holds; false after `seconds`. The
// cap only stops a hung test: the web engine's first start on a loaded
// machine took more than 90 s.
inline bool PumpUntil(zktest::AppKitDriver& driver, const std::function<bool()>& pred, double seconds = 200) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    driver.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the windows for a while (to show that nothing happens).
inline void PumpFor(zktest::AppKitDriver& driver, double seconds) {
  PumpUntil(driver, [] { return false; }, seconds);
}

}  // namespace webtest

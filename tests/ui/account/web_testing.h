// Web pages for the window tests: a recorder server on 127.0.0.1 that
// serves them, the engine told to resolve the sites' names to it, and a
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
#include "tests/online/helpers/RecorderServer.h"

namespace webtest {

// The engine reads its switches once per process: one page server for the
// whole test program.
inline nettest::RecorderServer& PageServer() {
  static auto* server = [] {
    auto* s = new nettest::RecorderServer();
    std::string flags = "--disable-gpu --host-resolver-rules=\"MAP ";
    flags += account_hosts::kDomestic;
    flags += " 127.0.0.1, MAP ";
    flags += account_hosts::kDomesticSite;
    flags += " 127.0.0.1, MAP evil.example 127.0.0.1\"";
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    WebView::Prepare();
    return s;
  }();
  return *server;
}

inline nettest::ScriptedReply Html(const std::string& body) {
  nettest::ScriptedReply r = nettest::ScriptedReply::Text(body);
  r.fields.push_back({"Content-Type", "text/html; charset=utf-8"});
  return r;
}

inline std::string PageURL(const std::string& host, const std::string& path) {
  return "http://" + host + ":" + std::to_string(PageServer().port()) + path;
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

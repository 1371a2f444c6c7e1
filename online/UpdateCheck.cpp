/*
 * Runs the update check. CheckUpdate sends a GET to the edition's update URL through the shared
 * URL session. The completion hops to the main queue, where HandleReply turns the reply into the
 * outcome, result text and download URL that the window reads. The guards in ShowCheck and
 * CheckUpdate read the same unlocked fields that HandleReply writes on the main queue. Only a
 * readable reply sets isLoadUrl_, and after that ShowCheck returns NO without asking again.
 */
#include "online/UpdateCheck.h"

#include <mutex>
#include <vector>

#include "app/Configuration.h"
#include "online/OnlineHosts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/net/NSURLSession.h"
#include "toolkit/LocalizedText.h"

namespace {

// Guards only the creation and reset of the shared instance; the instance's own fields are not
// covered by it.
std::mutex g_instanceMutex;
std::shared_ptr<UpdateCheck> g_instance;

// Splits on every dot and keeps empty pieces: "1..2" gives "1", "", "2"; "1." gives "1", ""; and
// "" gives one empty piece.
std::vector<std::string> Components(const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::shared_ptr<UpdateCheck> UpdateCheck::shareInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = std::make_shared<UpdateCheck>();
  return g_instance;
}

void UpdateCheck::resetSharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  g_instance.reset();
}

std::string UpdateCheck::UpdateURL(bool international) {
  return std::string("http://") + online_hosts::UpdateHost(international) + "/update6/macos/newversionex.htm";
}

// Compares piece by piece as numbers, so "1.10" beats "1.9" (10 > 9). When the shared pieces are
// equal, a shorter a is never newer, and a longer a is newer only if its extra pieces sum above
// zero: "1.2.1" against "1.2" is newer, "1.2.0" against "1.2" is not.
bool UpdateCheck::isVersion_biggerThanVersion(const std::string& a, const std::string& b) {
  auto pa = Components(a), pb = Components(b);
  size_t common = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < common; ++i) {
    int64_t x = zk::LongLongValue(pa[i]), y = zk::LongLongValue(pb[i]);
    if (x != y) return x > y;
  }
  if (pa.size() <= pb.size()) return false;
  int64_t extra = 0;
  for (size_t i = common; i < pa.size(); ++i) extra += zk::LongLongValue(pa[i]);
  return extra > 0;
}

bool UpdateCheck::ShowCheck(std::function<void()> done) {
  if (isLoadUrl_) return false;
  return CheckUpdate(std::move(done));
}

bool UpdateCheck::CheckUpdate(std::function<void()> done) {
  // A call made while a request is out returns NO without sending; checking_ is cleared only in
  // HandleReply.
  if (checking_) return false;
  checking_ = true;
  UpdateInfoText_.clear();
  // Cleared before sending, so no stale result shows while the request runs.
  outcome_ = Outcome::None;
  auto request = NSURLRequest(NSURL::URLWithString(UpdateURL(Configuration::shareInstance()->International())));
  // The task holds only a weak reference, so a reset shared instance is not kept alive; its reply
  // is then dropped, but done still runs.
  std::weak_ptr<UpdateCheck> weak = weak_from_this();
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request, [weak, done = std::move(done)](const std::optional<NSData>& data,
                                                                    const std::optional<NSHTTPURLResponse>& response,
                                                                    const auto&) {
        std::optional<std::string> body;
        if (data) body = std::string(data->begin(), data->end());
        // A reply outside 2xx is an error page, not an answer.
        bool failed = !data || !response || response->statusCode() < 200 || response->statusCode() > 299;
        DispatchQueue::Main()->async([weak, body, failed, done] {
          if (auto self = weak.lock()) self->HandleReply(body, failed);
          if (done) done();
        });
      })
      ->resume();
  return true;
}

void UpdateCheck::HandleReply(const std::optional<std::string>& body, bool failed) {
  checking_ = false;
  std::optional<std::string> remote, download;
  if (!failed && body) {
    if (auto json = zk::ParseJson(*body); json && json->isObject()) {
      const Json::Value& v = (*json)["version"];
      if (v.isString()) remote = v.asString();
      const Json::Value& d = (*json)["download"];
      if (d.isString()) download = d.asString();
    }
  }
  // No readable version: isLoadUrl_ stays NO, so the next ShowCheck asks again.
  if (!remote) {
    outcome_ = Outcome::Failed;
    UpdateInfoText_ = LocalizedText("ErrNetworkLost");
    return;
  }
  isLoadUrl_ = true;
  remoteVersion_ = *remote;
  std::string local = NSBundle::mainBundle()->shortVersionString();
  if (isVersion_biggerThanVersion(*remote, local)) {
    outcome_ = Outcome::Newer;
    UpdateInfoText_ = LocalizedFormat("检测到软件最新版本[v%@], 是否立即升级？", *remote);
    // A reply without a "download" text still offers the update, with an empty download URL.
    strUrlDownload_ = download.value_or(std::string());
    return;
  }
  outcome_ = Outcome::UpToDate;
  UpdateInfoText_ = LocalizedText("NewVersionTitle");
}

#include "online/UserActionAnalysis.h"

#include <mutex>

#include "online/AesCipher.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "platform/net/NSURLConnection.h"
#include "platform/net/NSURLSession.h"

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<UserActionAnalysis> g_instance;

// The reply text as the platform reads it: nil when it is not UTF-8.
std::optional<std::string> ReplyText(const NSData& data) {
  std::string text(data.begin(), data.end());
  // A reply that fails strict UTF-8 decoding counts as no text; ReplyValue reads that as 0, which
  // is a rejection.
  if (!zk::DecodeUtf8Strict(text)) return std::nullopt;
  return text;
}

int32_t ReplyValue(const std::optional<std::string>& text) { return text ? zk::IntValue(*text) : 0; }

}  // namespace

std::shared_ptr<UserActionAnalysis> UserActionAnalysis::shareInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = std::make_shared<UserActionAnalysis>();
  return g_instance;
}

void UserActionAnalysis::resetSharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  g_instance.reset();
}

std::string UserActionAnalysis::EncryEncode(const std::string& text) {
  // The cipher allocates out; after a success this function frees it with delete[].
  uint8_t* out = nullptr;
  size_t outLength = 0;
  // A failing cipher gives an empty string, and Send still POSTs it with Content-Length 0.
  if (aesEncryptPayload(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, &outLength,
                        kStatisticsKey) != 0)
    return std::string();
  std::string encoded = base64Encode(out, outLength);
  delete[] out;
  return encoded;
}

std::string UserActionAnalysis::ProductPayload(int32_t typeId) const {
  Json::Value v(Json::objectValue);
  v["AppId"] = m_uAppId;
  v["ChannelCode"] = m_strChannelCode;
  v["MachineCode"] = m_strMachineCode;
  v["Os"] = m_strOS;
  v["OsBit"] = m_uOSBit;
  v["TypeId"] = typeId;
  v["Version"] = m_strVersion;
  return zk::StyledJson(v);
}

std::string UserActionAnalysis::EventPayload() const {
  Json::Value v(Json::objectValue);
  v["AppId"] = m_uAppId;
  Json::Value logs(Json::arrayValue);
  for (const auto& log : m_UALogs) {
    Json::Value item(Json::objectValue);
    item["Code"] = log.code;
    item["Mode"] = log.mode;
    item["Times"] = log.times;
    item["Value"] = log.value;
    logs.append(item);
  }
  v["Logs"] = logs;
  v["MachineCode"] = m_strMachineCode;
  v["OsBit"] = m_uOSBit;
  v["Username"] = m_strUserName;
  v["Version"] = m_strVersion;
  return zk::StyledJson(v);
}

std::string UserActionAnalysis::ErrorPayload(const std::string& content) const {
  Json::Value v(Json::objectValue);
  v["AppId"] = m_uAppId;
  v["Content"] = content;
  v["Os"] = m_strOS;
  v["OsBit"] = m_uOSBit;
  v["Version"] = m_strVersion;
  return zk::StyledJson(v);
}

std::string UserActionAnalysis::FeedbackPayload(const std::optional<std::string>& content,
                                                const std::optional<std::string>& contact) const {
  Json::Value v(Json::objectValue);
  v["AppId"] = m_uAppId;
  if (contact) v["Contact"] = *contact;
  if (content) v["Content"] = *content;
  v["Version"] = m_strVersion;
  return zk::StyledJson(v);
}

bool UserActionAnalysis::Send(const char* endpoint, const std::string& payload, int32_t actionType, bool wait,
                              const LogLines& lines) {
  // Recorded before sending, so ActionType() names this report even when the send fails.
  m_ActionType = actionType;
  std::string body = EncryEncode(payload);
  // The whole URL text is escaped before parsing, so the domain and endpoint need no escaping of
  // their own.
  auto url = NSURL::URLWithString(zk::net::AddingPercentEscapes("http://" + m_strDomainName + "/" + endpoint));
  NSMutableURLRequest request(url);
  request.setHTTPMethod("POST");
  request.setValue_forHTTPHeaderField(std::to_string(body.size()), "Content-Length");
  request.setHTTPBody(std::string_view(body));

  if (wait) {
    // Blocks the calling thread. No data at all logs the unknown line and answers NO.
    auto data = NSURLConnection::sendSynchronousRequest_returningResponse_error(request, nullptr, nullptr);
    if (!data) {
      NSLog(lines.unknown);
      return false;
    }
    auto text = ReplyText(*data);
    // Accepted only when the reply's integer value is 1 or more: "1" and "2" pass, while "0", "-1"
    // and non-UTF-8 replies fail.
    if (ReplyValue(text) < 1) {
      NSLog(lines.waitError, text);
      return false;
    }
    RequestEvent(m_ActionType);
    return true;
  }
  NSURLConnection::sendAsynchronousRequest_queue_completionHandler(
      request, DispatchQueue::Main(), [lines](const auto&, const std::optional<NSData>& data, const auto&) {
        if (!data) {
          NSLog(lines.unknown);
          return;
        }
        auto text = ReplyText(*data);
        if (ReplyValue(text) < 1) NSLog(lines.asyncError, text);
      });
  return true;
}

bool UserActionAnalysis::ProductAction_Asynch(int32_t typeId, bool wait) {
  static const LogLines lines{"【日志】[ProductAction]ProductAction - Error:%@",
                              "【日志】[ProductAction] ProductAction - Error:%@",
                              "【日志】[ProductAction]ProductAction - unknownError"};
  return Send("action.ashx", ProductPayload(typeId), typeId, wait, lines);
}

bool UserActionAnalysis::EventAction(bool wait) {
  if (m_UALogs.empty()) return false;
  static const LogLines lines{"【日志】[EventAction]ProductAction - Error:%@",
                              "【日志】[EventAction]ProductAction - Error:%@",
                              "【日志】[EventAction]ProductAction - unknownError"};
  // The payload is taken before the queue is cleared, so the queued events are dropped whether or
  // not this send succeeds.
  std::string payload = EventPayload();
  ClearLogs();
  return Send("event.ashx", payload, 5, wait, lines);
}

bool UserActionAnalysis::ErrorAction_Asynch(const std::string& content, bool wait) {
  static const LogLines lines{"【日志】[ErrorAction]ProductAction - Error:%@",
                              "【日志】[ErrorAction]ProductAction - Error:%@",
                              "【日志】[ErrorAction]ProductAction - unknownError"};
  return Send("error.ashx", ErrorPayload(content), 6, wait, lines);
}

bool UserActionAnalysis::Feedback_lpContack(const std::optional<std::string>& content,
                                            const std::optional<std::string>& contact) {
  static const LogLines lines{"【日志】[Feedback]ProductAction - Error:%@", "【日志】[Feedback]ProductAction - Error:%@",
                              "【日志】[Feedback]ProductAction - unknownError"};
  return Send("suggest.ashx", FeedbackPayload(content, contact), 8, true, lines);
}

void UserActionAnalysis::AddLog_uTimes_bHasValue_lpValue(const std::string& code, uint32_t times, bool hasValue,
                                                         const std::string& value) {
  // Mode is 1 without a value and 2 with one; times is stored as a signed 32-bit count.
  m_UALogs.emplace_back(code, value, static_cast<int32_t>(times), 1 + (hasValue ? 1 : 0));
}

std::string UserActionAnalysis::LogFilePath() {
  std::string support;
  // Three roots, tried in order: the hermetic test root, an absolute XDG_DATA_HOME (a relative one
  // is ignored), then HOME/.local/share. With HOME unset, the path becomes
  // "/.local/share/Zemvok/Zemvok.log".
  if (auto root = zk::paths::HermeticRoot()) {
    support = zk::paths::UnderRoot("/Users/" + zk::paths::ProcessUserName() + "/Library/Application Support");
  } else if (const char* data = getenv("XDG_DATA_HOME"); data && *data == '/') {
    support = data;
  } else {
    const char* home = getenv("HOME");
    support = std::string(home ? home : "") + "/.local/share";
  }
  return support + "/Zemvok/Zemvok.log";
}

bool UserActionAnalysis::UploadLogAction() {
  auto bytes = zk::ReadWholeFile(LogFilePath());
  if (!bytes || bytes->empty()) return false;
  // The bytes go through DecodeUtf8 and back through EncodeUtf8 before sending. The report does
  // not wait, so its answer is YES and is not checked.
  ErrorAction_Asynch(zk::EncodeUtf8(zk::DecodeUtf8(*bytes)), false);
  return true;
}

NSMutableURLRequest UserActionAnalysis::requestWithURl_andFileName_andLocalFilePath_boundary(
    const std::optional<NSURL>& url, const std::string& fileName, const std::string& localPath,
    const std::string& boundary) {
  // Uses a 15-second time-out and ignores any locally cached reply.
  NSMutableURLRequest request(url, NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 15.0);
  request.setHTTPMethod("POST");
  // The body opens with a blank line before the first boundary and ends with the closing
  // "--boundary--". The Content-Type header below names the same boundary.
  std::string body = "\r\n--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"File\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type:text/plain \r\n";
  body += "Content-Transfer-Encoding: binary\r\n\r\n";
  // An unreadable file gives an empty part, not a failure: the request is still built.
  body += zk::ReadWholeFile(localPath).value_or(std::string());
  body += "\r\n--" + boundary + "--\r\n";
  request.setHTTPBody(std::string_view(body));
  request.setValue_forHTTPHeaderField("multipart/form-data; boundary=" + boundary, "Content-Type");
  return request;
}

bool UserActionAnalysis::DumpFileAction(const std::string& path) {
  // Query values are joined without escaping, and b is fixed at 64 rather than taken from
  // m_uOSBit.
  std::string text = "http://" + m_strDomainName + "/errorfile.ashx?aid=" + std::to_string(m_uAppId) +
                     "&v=" + m_strVersion + "&os=" + m_strOS + "&b=64";
  auto request = requestWithURl_andFileName_andLocalFilePath_boundary(
      NSURL::URLWithString(text), "12312asdasd.tmp", path, "-RYEOL-FB3B405B7EAE495aB0C0295C54D4E096-");
  // The task's outcome never reaches the caller, so this answers YES even when the upload fails.
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request,
                            [](const std::optional<NSData>& data, const auto&, const auto&) {
                              // The reply is read and not used.
                              if (data) (void)zk::ParseJson(std::string(data->begin(), data->end()));
                            })
      ->resume();
  return true;
}

/*
 * Sends the statistics reports over HTTP. Report builds one GET URL from a path on the analysis
 * host and a query holding machine, system, CPU, version, partner and channel values. The query is
 * signed with an MD5 of "1" and the seconds timestamp. The handler gets true only when the reply
 * body is exactly "1". The crash upload instead posts a multipart body carrying the file and
 * answers with the reply's "code" member read as a boolean.
 */
#include "online/NSUserAnalysis.h"

#include "app/Configuration.h"
#include "app/NSTools.h"
#include "online/OnlineHosts.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// The boolean reading of a reply member, as the platform's boolValue does.
bool MemberBool(const Json::Value& v) {
  // Numbers count as true when nonzero, and strings go to zk::BoolValue. Null, arrays and objects
  // are false.
  if (v.isBool()) return v.asBool();
  if (v.isIntegral()) return v.isUInt64() ? v.asUInt64() != 0 : v.asInt64() != 0;
  if (v.isDouble()) return v.asDouble() != 0;
  if (v.isString()) return zk::BoolValue(v.asString());
  return false;
}

}  // namespace

std::shared_ptr<NSUserAnalysis> NSUserAnalysis::shareInstance() {
  // A function-local static: the first call creates it, and every later call shares the same
  // instance.
  static std::shared_ptr<NSUserAnalysis> instance = std::make_shared<NSUserAnalysis>();
  return instance;
}

NSUserAnalysis::Values NSUserAnalysis::Values::Current() {
  auto config = Configuration::shareInstance();
  auto tools = NSTools::shareInstance();
  return Values{config->MachineCode(), tools->SysVersion(), tools->CpuModel(),
                config->AppVersion(),  config->Partner(),   tools->ChannelAddress()};
}

std::string NSUserAnalysis::ReportQuery(const std::string& t, const Values& v) {
  // The CPU model is URL-encoded and then stripped of any spaces that remain.
  std::string cpu = NSString_MyExtensions::urlEncodeStr(v.cpuModel);
  std::erase(cpu, ' ');
  // The sign covers product id "1" joined to the timestamp; the crash upload signs the same way.
  std::string sign = NSString_MyExtensions::md5("1" + t);
  return zk::Format("t=%@&product_id=%@&uid=%@&winver=%@&cpu=%@&version=%@&partner_id=%@&downurl=%@&sign=%@", t, "1",
                    v.machineCode, zk::Format("Mac-%@", v.sysVersion), cpu, v.appVersion, v.partner,
                    v.channelAddress, sign);
}

void NSUserAnalysis::GetHttpURL_completionHandler(const std::string& url, NSURLSessionDataCompletion handler) {
  // Ten-second timeout with the protocol's cache policy.
  NSMutableURLRequest request(NSURL::URLWithString(url), NSURLRequestCachePolicy::UseProtocolCachePolicy, 10.0);
  NSURLSession::sharedSession()->dataTaskWithRequest(request, std::move(handler))->resume();
}

void NSUserAnalysis::PostHttpFileUrl_completionHandler(const std::string& url, NSURLSessionDataCompletion handler) {
  GetHttpURL_completionHandler(url, std::move(handler));
}

void NSUserAnalysis::Report(const char* path, Handler handler) {
  std::string t = NSString_MyExtensions::TimeStampSeconds();
  std::string url = std::string("http://") + online_hosts::kDomesticAnalysis + path + ReportQuery(t, Values::Current());
  // The handler is copied into the callback and may be empty. A failed request answers false, as
  // does any body other than "1".
  GetHttpURL_completionHandler(url, [handler](const std::optional<NSData>& data, const auto&, const auto&) {
    if (!handler) return;
    handler(data && std::string(data->begin(), data->end()) == "1");
  });
}

void NSUserAnalysis::AppInstalled(Handler handler) { Report("/api/mac/installationQuantity?", std::move(handler)); }
void NSUserAnalysis::AppActive(Handler handler) { Report("/api/mac/activityLog?", std::move(handler)); }
void NSUserAnalysis::AppCrash(Handler handler) { Report("/api/mac/exitLog?", std::move(handler)); }

std::string NSUserAnalysis::CrashUploadBody(const std::string& fileName, const std::optional<std::string>& fileBytes) {
  const std::string b = kBoundary;
  std::string body;
  // Each part opens with "--" and the boundary; the closing line adds "--" after the boundary to
  // end the body.
  body += "--" + b + "\r\n" + "Content-Disposition: form-data; name=UPLOADCARE_PUB_KEY\r\n\r\nzzmlzowidydnb\r\n";
  body += "--" + b + "\r\n" + "Content-Disposition: form-data; name=UPLOADCARE_STORE\r\n\r\n1\r\n";
  // With no file bytes, the file part is left out and the other two fields are still sent.
  if (fileBytes) {
    body += "--" + b + "\r\n" + "Content-Disposition: form-data; name=file; filename=" + fileName + "\r\n";
    body += "Content-Type: text/html\r\n\r\n" + *fileBytes + "\r\n";
  }
  body += "--" + b + "--\r\n";
  return body;
}

void NSUserAnalysis::AppCrashFile_FilePath_handler(const std::string& fileName, const std::string& filePath,
                                                   Handler handler) {
  std::string t = NSString_MyExtensions::TimeStampSeconds();
  std::string sign = NSString_MyExtensions::md5("1" + t);
  std::string url = std::string("http://") + online_hosts::kDomesticAnalysis + "/api/mac/uploadQiniu?" +
                    zk::Format("t=%@&product_id=%@&uid=%@&sign=%@", t, "1", Configuration::shareInstance()->MachineCode(), sign);
  std::string body = CrashUploadBody(fileName, zk::ReadWholeFile(filePath));
  NSMutableURLRequest request(NSURL::URLWithString(url));
  request.setHTTPMethod("POST");
  request.setValue_forHTTPHeaderField(std::string("multipart/form-data; boundary=") + kBoundary, "Content-Type");
  request.setHTTPBody(std::string_view(body));
  request.setValue_forHTTPHeaderField(std::to_string(body.size()), "Content-Length");
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request,
                            [handler](const std::optional<NSData>& data, const auto&, const auto&) {
                              // Unlike Report, this handler is never called when there is no
                              // reply, or when the reply is not a JSON object.
                              if (!data) return;
                              auto json = zk::ParseJson(std::string(data->begin(), data->end()));
                              if (!json || !json->isObject()) return;
                              if (handler) handler(MemberBool((*json)["code"]));
                            })
      ->resume();
}

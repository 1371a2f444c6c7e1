// The domestic edition's second statistics client: signed GET reports
// (installation, activity, after a crash) and the crash-file upload, all to
// the domestic analysis server. Handlers run on the shared URL session's
// queue, never on the main thread; a nil handler is not called.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/NSURLSession.h"

class NSUserAnalysis {
 public:
  using Handler = std::function<void(bool success)>;

  static std::shared_ptr<NSUserAnalysis> shareInstance();

  // GET "/api/mac/installationQuantity?", "/api/mac/activityLog?",
  // "/api/mac/exitLog?" with the report query; YES only for the reply "1".
  void AppInstalled(Handler handler);
  void AppActive(Handler handler);
  void AppCrash(Handler handler);
  // Multipart POST of the file to "/api/mac/uploadQiniu?"; the handler gets
  // the reply's "code" and is not called when the reply is not a JSON object.
  void AppCrashFile_FilePath_handler(const std::string& fileName, const std::string& filePath, Handler handler);

  // One GET with a 10-second time-out; data, response and error unchanged.
  static void GetHttpURL_completionHandler(const std::string& url, NSURLSessionDataCompletion handler);
  static void PostHttpFileUrl_completionHandler(const std::string& url, NSURLSessionDataCompletion handler);

  // What the reports say about this installation.
  struct Values {
    std::string machineCode;                // Configuration MachineCode
    std::optional<std::string> sysVersion;  // NSTools SysVersion
    std::string cpuModel;                   // NSTools CpuModel
    std::string appVersion;                 // Configuration AppVersion (no dots)
    std::string partner;                    // Configuration Partner
    std::string channelAddress;             // NSTools ChannelAddress
    static Values Current();
  };
  // The report query for a timestamp text: t, product_id, uid, winver, cpu,
  // version, partner_id, downurl, sign = md5("1" + t).
  static std::string ReportQuery(const std::string& t, const Values& values);
  // The body of the crash-file upload (fileBytes nullopt: the file could
  // not be read).
  static std::string CrashUploadBody(const std::string& fileName, const std::optional<std::string>& fileBytes);

  static constexpr const char* kBoundary = "unique-consistent-string";

 private:
  void Report(const char* path, Handler handler);
};

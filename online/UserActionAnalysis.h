// The anonymous usage-statistics client of both editions.
//
// Every report but the file upload is a JSON object in jsoncpp's styled
// text, encrypted with the statistics payload cipher, Base64-encoded and
// POSTed to "http://<domain>/<endpoint>". A report's wait flag (named
// "Asynch" for historical reasons) means: YES sends synchronously on the
// calling thread and answers whether the server accepted it (a reply whose
// integer value is 1 or more); NO sends asynchronously, logs the outcome on
// the main queue, and answers YES at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "online/CUserActionLog.h"
#include "platform/net/NSURLRequest.h"

class UserActionAnalysis {
 public:
  static std::shared_ptr<UserActionAnalysis> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  UserActionAnalysis() = default;
  ~UserActionAnalysis() { ClearLogs(); }

  void SetDomainName(std::string v) { m_strDomainName = std::move(v); }
  void SetAppId(int32_t v) { m_uAppId = v; }
  void SetChannelCode(std::string v) { m_strChannelCode = std::move(v); }
  void SetVersion(std::string v) { m_strVersion = std::move(v); }
  void SetMachineCode(std::string v) { m_strMachineCode = std::move(v); }
  void SetOS(std::string v) { m_strOS = std::move(v); }
  void SetOSBit(int32_t v) { m_uOSBit = v; }
  void SetUserName(std::string v) { m_strUserName = std::move(v); }

  // "action.ashx": installation (TypeId 1), activity (TypeId 3).
  bool ProductAction_Asynch(int32_t typeId, bool wait);
  // "event.ashx" with the queued events; NO at once when none are queued.
  bool EventAction(bool wait);
  // "error.ashx" with a text (the previous run's crash log).
  bool ErrorAction_Asynch(const std::string& content, bool wait);
  // "suggest.ashx"; always waits. Absent texts are left out of the report.
  bool Feedback_lpContack(const std::optional<std::string>& content, const std::optional<std::string>& contact);

  void AddLog_uTimes_bHasValue_lpValue(const std::string& code, uint32_t times, bool hasValue, const std::string& value);
  void ClearLogs() { m_UALogs.clear(); }
  size_t QueuedLogCount() const { return m_UALogs.size(); }

  // Sends the application's own log file as an error report (not waiting).
  // NO when the file is missing or empty.
  bool UploadLogAction();
  // Uploads a local file to "errorfile.ashx"; always YES.
  bool DumpFileAction(const std::string& path);

  // The multipart upload request of a local file.
  static NSMutableURLRequest requestWithURl_andFileName_andLocalFilePath_boundary(const std::optional<NSURL>& url,
                                                                                  const std::string& fileName,
                                                                                  const std::string& localPath,
                                                                                  const std::string& boundary);
  // Base64 of the encrypted text; empty when the cipher fails.
  static std::string EncryEncode(const std::string& text);
  void RequestEvent(int32_t actionType) { (void)actionType; }

  // The payload texts the reports send.
  std::string ProductPayload(int32_t typeId) const;
  std::string EventPayload() const;
  std::string ErrorPayload(const std::string& content) const;
  std::string FeedbackPayload(const std::optional<std::string>& content, const std::optional<std::string>& contact) const;

  // The log file UploadLogAction reads: "Zemvok.log" in the application's
  // folder "Zemvok" under the user's Application Support folder.
  static std::string LogFilePath();

  // The action type of the last report (TypeId, 5 event, 6 error, 8 suggestion).
  int32_t ActionType() const { return m_ActionType; }

 private:
  struct LogLines {
    const char* waitError;
    const char* asyncError;
    const char* unknown;
  };
  bool Send(const char* endpoint, const std::string& payload, int32_t actionType, bool wait, const LogLines& lines);

  std::string m_strDomainName;
  int32_t m_uAppId = 0;
  int32_t m_ActionType = 0;
  int32_t m_uOSBit = 0;
  std::string m_strChannelCode;
  std::string m_strVersion;
  std::string m_strMachineCode;
  std::string m_strOS;
  std::string m_strUserName;
  std::vector<CUserActionLog> m_UALogs;
};

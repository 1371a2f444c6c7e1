// The servers of the online services, per edition. Tests never change
// these: they route the names to servers on 127.0.0.1 through the test
// transport, and a hermetic run through its host map.
#pragma once

namespace online_hosts {

// UserActionAnalysis (encrypted JSON reports).
inline constexpr const char* kStatisticsInternational = "stat.zemvok.com";
inline constexpr const char* kStatisticsDomestic = "stat.zemvok.cn";
// NSUserAnalysis (signed GET reports and the crash-file upload).
inline constexpr const char* kDomesticAnalysis = "tj.zemvok.cn";
// The update check.
inline constexpr const char* kUpdateInternational = "update.zemvok.com";
inline constexpr const char* kUpdateDomestic = "update.zemvok.cn";

// The feedback server (timestamp and upload), plain HTTP.
inline constexpr const char* kFeedback = "feedback.zemvok.cn";

inline const char* StatisticsHost(bool international) {
  return international ? kStatisticsInternational : kStatisticsDomestic;
}
inline const char* UpdateHost(bool international) { return international ? kUpdateInternational : kUpdateDomestic; }

}  // namespace online_hosts

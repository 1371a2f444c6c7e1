// The texts a recovery reports to its caller; a completion without text
// means the file was written.
#pragma once

namespace zk::recovery {
inline constexpr const char* kNoRecoveryInfo = "[恢复失败] 找不到恢复相关信息";
inline constexpr const char* kOpenFailed = "[恢复失败] 文件打开失败";
inline constexpr const char* kReadFailed = "[恢复失败] 数据读取失败";
inline constexpr const char* kStopped = "[恢复失败] 停止保存";
}  // namespace zk::recovery

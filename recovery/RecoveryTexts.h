// The texts a recovery reports to its caller; a completion without text
// means the file was written.
#pragma once

namespace zk::recovery {
inline constexpr const char* kNoRecoveryInfo = "[恢复失败] 找不到恢复相关信息";
inline constexpr const char* kOpenFailed = "[恢复失败] 文件打开失败";
inline constexpr const char* kReadFailed = "[恢复失败] 数据读取失败";
inline constexpr const char* kStopped = "[恢复失败] 停止保存";
// What the recovery capability logs in place of the copy's own text when
// the destination, not the source, failed.
inline constexpr const char* kDiskFull = "[恢复失败] 目标磁盘空间不足";
inline constexpr const char* kNameRefused = "[恢复失败] 目标位置拒绝了文件名";
inline constexpr const char* kWriteFailed = "[恢复失败] 写入目标文件失败";
// The log's word on a file saved although the scan's estimate says part of
// its space is used by other files.
inline constexpr const char* kMayBeDamaged = "[恢复完成] 文件已保存，可能已损坏：部分空间已被其他文件占用";
}  // namespace zk::recovery

/*
 * Hands out "disk<N>" names from one process-wide table keyed by device node or image path,
 * guarded by one mutex, so a key seen again gets its old number back. Partition names and unit
 * parsing are plain text work that never touches the table.
 */
#include "platform/diskarbitration/DiskNames.h"

#include <cctype>
#include <map>
#include <mutex>

namespace zk {
namespace {

std::mutex g_lock;
std::map<std::string, int>& Numbers() {
  static std::map<std::string, int> numbers;
  return numbers;
}
int g_next = 0;

}  // namespace

std::string DiskNames::WholeName(const std::string& key) {
  std::lock_guard<std::mutex> g(g_lock);
  // try_emplace inserts only for a new key, which takes g_next. Keys A, B, A give disk0, disk1,
  // disk0, and g_next ends at 2.
  auto [it, added] = Numbers().try_emplace(key, g_next);
  if (added) ++g_next;
  return "disk" + std::to_string(it->second);
}

std::string DiskNames::PartitionName(const std::string& wholeName, int partitionNumber) {
  return wholeName + "s" + std::to_string(partitionNumber);
}

std::string DiskNames::WholePart(const std::string& bsdName) {
  if (bsdName.rfind("disk", 0) != 0) return {};
  size_t i = 4;
  while (i < bsdName.size() && std::isdigit(static_cast<unsigned char>(bsdName[i]))) ++i;
  if (i == 4) return {};
  return bsdName.substr(0, i);
}

int DiskNames::Unit(const std::string& bsdName) {
  const std::string whole = WholePart(bsdName);
  // Thirteen characters is "disk" plus at most nine digits, so std::stoi stays within int and
  // never throws. "disk0007" gives 7.
  if (whole.empty() || whole.size() > 13) return -1;
  return std::stoi(whole.substr(4));
}

void DiskNames::ResetForTesting() {
  std::lock_guard<std::mutex> g(g_lock);
  Numbers().clear();
  g_next = 0;
}

}  // namespace zk

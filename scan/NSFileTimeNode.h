// Node of the time tree: root "所有时间", then one node per year "yyyy",
// then one per month and day "MM-dd" (local time).
#pragma once

#include <optional>
#include <string>

#include "scan/NSTreeListNode.h"

class NSFileTimeNode : public NSTreeListNode {
 public:
  NSFileTimeNode() = default;

  std::string Time() const { return Label(); }
  void setTime(const std::string& v);

  // On the root: files the file under its year node and, below that, under
  // its month-and-day node, which becomes the file's TimeNode.
  void AddTimeYears(const std::shared_ptr<NSFileData>& file);
  // On a year node: files the file under the "MM-dd" node of that label; a
  // missing label files nothing.
  void AddTimeMonth_Time(const std::shared_ptr<NSFileData>& file, const std::optional<std::string>& label);

 private:
  explicit NSFileTimeNode(std::shared_ptr<std::mutex> treeLock) : NSTreeListNode(std::move(treeLock)) {}
  std::shared_ptr<NSFileTimeNode> ChildOrNewLocked(const std::string& label);
  void AddTimeMonthLocked(const std::shared_ptr<NSFileData>& file, const std::string& label,
                          PendingHandlers& pending);
};

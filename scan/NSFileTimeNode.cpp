/*
 * Files scanned files into the time tree: a year child of the root, then a "MM-dd" child of that
 * year, which becomes the file's TimeNode. All nodes share one treeLock_. Handlers collected under
 * it fire after it is released, with the day node's handlers collected before the year's.
 */
#include "scan/NSFileTimeNode.h"

#include "scan/NSFileData.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {
const char* const kTimeIcon = "List_Tree_Time";
}

void NSFileTimeNode::setTime(const std::string& v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  label_ = v;
}

// Returns the existing child with this label, or appends a new one that has the time icon and the
// shared lock. The caller must hold treeLock_.
std::shared_ptr<NSFileTimeNode> NSFileTimeNode::ChildOrNewLocked(const std::string& label) {
  if (auto found = ChildLocked(label)) return std::static_pointer_cast<NSFileTimeNode>(found);
  std::shared_ptr<NSFileTimeNode> child(new NSFileTimeNode(treeLock_));
  child->label_ = label;
  child->IconName_ = kTimeIcon;
  NextNodeList_.push_back(child);
  return child;
}

void NSFileTimeNode::AddTimeYears(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  std::string date = NSString_MyExtensions::TimeYYYYMMDDTimeInterval(file->FileTime());
  if (date.size() > 10) date.resize(10);
  // Characters 0 to 3 name the year, so a text shorter than 4 characters files nothing at all.
  // Characters 5 to 6 and 8 to 9, joined by "-", name the day child.
  if (date.size() < 4) return;
  PendingHandlers pending;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    auto year = ChildOrNewLocked(date.substr(0, 4));
    year->AddScanFileLocked(file);
    MarkNewFileBelowLocked();
    // A date text of 8 or 9 characters has no day part: the file then
    // stays in its year node.
    if (date.size() == 10) year->AddTimeMonthLocked(file, date.substr(5, 2) + "-" + date.substr(8, 2), pending);
    year->CollectHandlerLocked(pending);
  }
  Fire(pending, file);
}

void NSFileTimeNode::AddTimeMonth_Time(const std::shared_ptr<NSFileData>& file,
                                       const std::optional<std::string>& label) {
  if (!file || !label) return;
  PendingHandlers pending;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    AddTimeMonthLocked(file, *label, pending);
  }
  Fire(pending, file);
}

// Runs on the year node. Marking here means the year is marked as well as the root, which
// AddTimeYears marks.
void NSFileTimeNode::AddTimeMonthLocked(const std::shared_ptr<NSFileData>& file, const std::string& label,
                                        PendingHandlers& pending) {
  auto day = ChildOrNewLocked(label);
  MarkNewFileBelowLocked();
  day->AddScanFileLocked(file);
  file->setTimeNode(day);
  day->CollectHandlerLocked(pending);
}

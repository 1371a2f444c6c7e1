// Sets of indexes (rows, items) and index paths of collections.
#pragma once

#include <compare>
#include <initializer_list>
#include <set>

#include "platform/appkit/AppKitTypes.h"

class NSIndexSet {
 public:
  NSIndexSet() = default;
  // Duplicates in the list collapse to one index.
  NSIndexSet(std::initializer_list<NSInteger> indexes) : set_(indexes) {}
  static NSIndexSet indexSetWithIndex(NSInteger index) { return NSIndexSet{index}; }
  // The indexes start, start + 1, ..., start + length - 1.
  static NSIndexSet indexSetWithIndexesInRange(NSInteger start, NSInteger length);

  // Adding an index already present, or removing one that is absent, leaves the set unchanged.
  void addIndex(NSInteger index) { set_.insert(index); }
  void removeIndex(NSInteger index) { set_.erase(index); }
  void removeAllIndexes() { set_.clear(); }
  bool containsIndex(NSInteger index) const { return set_.count(index) != 0; }
  NSUInteger count() const { return set_.size(); }
  // -1 when empty.
  NSInteger firstIndex() const { return set_.empty() ? -1 : *set_.begin(); }
  NSInteger lastIndex() const { return set_.empty() ? -1 : *set_.rbegin(); }

  // Iteration runs in ascending index order because the set is ordered.
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }
  // Equal when both hold the same indexes, whatever order they were added in.
  bool operator==(const NSIndexSet&) const = default;

 private:
  std::set<NSInteger> set_;
};

struct NSIndexPath {
  NSInteger section = 0;
  NSInteger item = 0;
  // Takes item first, but the fields store section first.
  static NSIndexPath indexPathForItem_inSection(NSInteger item, NSInteger section) { return {section, item}; }
  // Members compare in declaration order, so paths sort by section and then by item.
  auto operator<=>(const NSIndexPath&) const = default;
};

struct NSEdgeInsets {
  CGFloat top = 0;
  CGFloat left = 0;
  CGFloat bottom = 0;
  CGFloat right = 0;
};
inline NSEdgeInsets NSEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
  return {top, left, bottom, right};
}

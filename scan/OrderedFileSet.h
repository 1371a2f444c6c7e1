// A list of found files in a fixed order, each file at most once, with
// constant-time membership: the ticked files of the list manager, which can
// hold every file of a scan.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

class NSFileData;

class OrderedFileSet {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;

  const FileList& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool contains(const std::shared_ptr<NSFileData>& file) const { return index_.count(file.get()) != 0; }

  // Appends the file unless it is there already; true when appended.
  bool append(const std::shared_ptr<NSFileData>& file) {
    if (!file || !index_.insert(file.get()).second) return false;
    items_.push_back(file);
    return true;
  }
  void remove(const std::shared_ptr<NSFileData>& file) {
    if (!file || index_.erase(file.get()) == 0) return;
    std::erase(items_, file);
  }
  // Removes every member of `files` in one pass over the list.
  void removeAll(const FileList& files) {
    std::unordered_set<const NSFileData*> gone;
    for (const auto& f : files) {
      if (f && index_.erase(f.get())) gone.insert(f.get());
    }
    if (gone.empty()) return;
    std::erase_if(items_, [&](const auto& f) { return gone.count(f.get()) != 0; });
  }
  // Keeps only the members for which keep() holds.
  template <class Pred>
  void keepIf(Pred keep) {
    std::erase_if(items_, [&](const auto& f) {
      if (keep(f)) return false;
      index_.erase(f.get());
      return true;
    });
  }
  void clear() {
    items_.clear();
    index_.clear();
  }
  void assign(const FileList& files) {
    clear();
    for (const auto& f : files) append(f);
  }

 private:
  FileList items_;
  std::unordered_set<const NSFileData*> index_;
};

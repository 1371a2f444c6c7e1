// One node of the type, time and path trees of found files.
//
// A node keeps every file that lies anywhere below it (in order of arrival),
// the sum of their sizes, its child nodes, an icon name, a label and a
// selection state. Files are filed on the scan service's reply queue while
// the browser reads the same nodes on the main thread and global queues, so
// all nodes of one tree share one lock. Handlers are called after the lock
// is released, from the deepest node upward.
#pragma once

#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSFileData;

class NSTreeListNode : public std::enable_shared_from_this<NSTreeListNode> {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using NodeList = std::vector<std::shared_ptr<NSTreeListNode>>;
  using FileHandler = std::function<void(const std::shared_ptr<NSFileData>&)>;

  // Selection states.
  enum : int32_t { kSelectNone = 0, kSelectAll = 1, kSelectSome = -1 };

  // A node that starts a tree of its own: empty lists, state 0.
  NSTreeListNode();
  // Frees the nodes below one by one: a tree can be deeper than the stack.
  virtual ~NSTreeListNode();
  NSTreeListNode(const NSTreeListNode&) = delete;
  NSTreeListNode& operator=(const NSTreeListNode&) = delete;

  int32_t SelectState() const;
  void setSelectState(int32_t v);
  // Called with each file added to this node (after the tree's lock is
  // released, on the thread that filed it).
  FileHandler handlerAddNewFile() const;
  void setHandlerAddNewFile(FileHandler handler);
  // Sets the handler and returns the node's files in one step, so that each
  // file reaches the caller exactly once: in the list or through the handler.
  FileList FollowNewFiles(FileHandler handler);

  // A snapshot of the child nodes.
  NodeList NextNodeList() const;
  std::string IconName() const;
  void setIconName(const std::string& v);
  int64_t NodeFileSize() const;
  // A snapshot of the files (the same as CopyScanFileList).
  FileList ScanFileList() const;

  // Adds the file's size and appends the file, even when it is there already.
  // Files the file here; answers the node's follower at that moment, which
  // the caller hands the file once it is filed below as well.
  FileHandler AddScanFile(const std::shared_ptr<NSFileData>& file);
  // A new list with the current files, for readers on other threads.
  FileList CopyScanFileList() const;
  std::size_t ScanFileListNum() const;

  // The node's label (type, time or path text).
  std::string Label() const;

 protected:
  // A child node: shares the tree's lock.
  explicit NSTreeListNode(std::shared_ptr<std::mutex> treeLock);

  // The handlers collected while filing under the lock, called afterwards.
  using PendingHandlers = std::vector<FileHandler>;
  static void Fire(const PendingHandlers& pending, const std::shared_ptr<NSFileData>& file);

  // The following run with the tree's lock held.
  std::shared_ptr<NSTreeListNode> ChildLocked(const std::string& label) const;
  void AddScanFileLocked(const std::shared_ptr<NSFileData>& file);
  // Step common to every add-below operation: a new unselected file now lies
  // below a fully selected node.
  void MarkNewFileBelowLocked();
  void CollectHandlerLocked(PendingHandlers& pending) const;
  static const std::string& LabelLocked(const NSTreeListNode& node) { return node.label_; }

  std::shared_ptr<std::mutex> treeLock_;
  int32_t SelectState_ = kSelectNone;
  FileHandler handlerAddNewFile_;
  NodeList NextNodeList_;
  std::string IconName_;
  int64_t NodeFileSize_ = 0;

  // The node's files in blocks of fixed size: a copy taken under the tree's
  // lock holds the full blocks by pointer and copies only the open one, so
  // copying a root's million files keeps the lock for microseconds.
  struct FileBlocks {
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::shared_ptr<const FileList>> full;
    FileList open;
    std::size_t size() const { return full.size() * kBlock + open.size(); }
    void push_back(const std::shared_ptr<NSFileData>& file);
    FileList Flatten() const;
  };
  FileBlocks ScanFileList_;
  std::string label_;
};

/*
 * Implements the locked accessors and file storage of NSTreeListNode. Each accessor holds
 * treeLock_; that mutex is either new or passed in, so several nodes can share one. Files are kept
 * in FileBlocks, where each full block of kBlock entries is frozen as a shared immutable list.
 * Copying a node's list under the lock therefore copies only block pointers and the open block,
 * and Flatten runs after the lock is released. Adding a file returns the node's handler instead of
 * calling it, and Fire runs handlers with no lock taken.
 */
#include "scan/NSTreeListNode.h"

#include "scan/NSFileData.h"

NSTreeListNode::NSTreeListNode() : treeLock_(std::make_shared<std::mutex>()) {}

NSTreeListNode::NSTreeListNode(std::shared_ptr<std::mutex> treeLock) : treeLock_(std::move(treeLock)) {}

NSTreeListNode::~NSTreeListNode() {
  // The children are moved out and freed one at a time from a stack, so a deep tree does not nest
  // destructor calls.
  NodeList pending = std::move(NextNodeList_);
  while (!pending.empty()) {
    std::shared_ptr<NSTreeListNode> node = std::move(pending.back());
    pending.pop_back();
    // Only a node that nothing else holds is taken apart here.
    if (node.use_count() == 1) {
      std::lock_guard<std::mutex> g(*node->treeLock_);
      for (auto& child : node->NextNodeList_) pending.push_back(std::move(child));
      node->NextNodeList_.clear();
    }
  }
}

int32_t NSTreeListNode::SelectState() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return SelectState_;
}

void NSTreeListNode::setSelectState(int32_t v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  SelectState_ = v;
}

NSTreeListNode::FileHandler NSTreeListNode::handlerAddNewFile() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return handlerAddNewFile_;
}

void NSTreeListNode::setHandlerAddNewFile(FileHandler handler) {
  std::lock_guard<std::mutex> g(*treeLock_);
  handlerAddNewFile_ = std::move(handler);
}

// A full block is reserved up front so the open vector does not grow again. At kBlock files it
// becomes an immutable shared block.
void NSTreeListNode::FileBlocks::push_back(const std::shared_ptr<NSFileData>& file) {
  if (open.capacity() < kBlock) open.reserve(kBlock);
  open.push_back(file);
  if (open.size() < kBlock) return;
  full.push_back(std::make_shared<const FileList>(std::move(open)));
  // A moved-from vector is valid but unspecified, so it is reset to empty before it is reused.
  open = FileList();
}

// Full blocks come first and the open block last, which keeps insertion order.
NSTreeListNode::FileList NSTreeListNode::FileBlocks::Flatten() const {
  FileList out;
  out.reserve(size());
  for (const auto& block : full) out.insert(out.end(), block->begin(), block->end());
  out.insert(out.end(), open.begin(), open.end());
  return out;
}

// The handler is installed and the list copied in one lock hold. Any file added at the same time
// either appears in the returned list or is added after the new handler is in place.
NSTreeListNode::FileList NSTreeListNode::FollowNewFiles(FileHandler handler) {
  FileBlocks taken;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    handlerAddNewFile_ = std::move(handler);
    taken = ScanFileList_;
  }
  return taken.Flatten();
}

NSTreeListNode::NodeList NSTreeListNode::NextNodeList() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return NextNodeList_;
}

std::string NSTreeListNode::IconName() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return IconName_;
}

void NSTreeListNode::setIconName(const std::string& v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  IconName_ = v;
}

int64_t NSTreeListNode::NodeFileSize() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return NodeFileSize_;
}

NSTreeListNode::FileList NSTreeListNode::ScanFileList() const { return CopyScanFileList(); }

// The handler is read in the same lock hold as the add.
NSTreeListNode::FileHandler NSTreeListNode::AddScanFile(const std::shared_ptr<NSFileData>& file) {
  std::lock_guard<std::mutex> g(*treeLock_);
  AddScanFileLocked(file);
  return handlerAddNewFile_;
}

NSTreeListNode::FileList NSTreeListNode::CopyScanFileList() const {
  FileBlocks taken;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    taken = ScanFileList_;
  }
  return taken.Flatten();
}

std::size_t NSTreeListNode::ScanFileListNum() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return ScanFileList_.size();
}

std::string NSTreeListNode::Label() const {
  std::lock_guard<std::mutex> g(*treeLock_);
  return label_;
}

void NSTreeListNode::Fire(const PendingHandlers& pending, const std::shared_ptr<NSFileData>& file) {
  for (const auto& handler : pending) handler(file);
}

std::shared_ptr<NSTreeListNode> NSTreeListNode::ChildLocked(const std::string& label) const {
  for (const auto& child : NextNodeList_) {
    if (child->label_ == label) return child;
  }
  return nullptr;
}

void NSTreeListNode::AddScanFileLocked(const std::shared_ptr<NSFileData>& file) {
  // A null file is dropped, so it is neither counted nor sized.
  if (!file) return;
  // Sizes add up as unsigned values: a node total past 2^63 wraps instead of
  // overflowing.
  NodeFileSize_ = static_cast<int64_t>(static_cast<uint64_t>(NodeFileSize_) + file->FileSize());
  ScanFileList_.push_back(file);
}

// Only a fully selected node changes, and it becomes partly selected.
void NSTreeListNode::MarkNewFileBelowLocked() {
  if (SelectState_ == kSelectAll) SelectState_ = kSelectSome;
}

// Only a set handler is appended, so Fire never calls an empty std::function.
void NSTreeListNode::CollectHandlerLocked(PendingHandlers& pending) const {
  if (handlerAddNewFile_) pending.push_back(handlerAddNewFile_);
}

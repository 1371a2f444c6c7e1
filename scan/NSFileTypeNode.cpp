/*
 * Files scanned files into the type tree. The root gets one child per category from
 * VerifyFileType, kept in CategoryRank order. Each category gets one child per lower-case
 * extension, and that child becomes the file's TypeNode. The file is added to the category and
 * extension nodes, while the root is only marked. The shared treeLock_ guards each change, and
 * handlers gathered under it fire after release, with the extension node's handlers collected
 * before the category's.
 */
#include "scan/NSFileTypeNode.h"

#include <algorithm>

#include "platform/foundation/Text.h"
#include "scan/NSFileData.h"
#include "toolkit/NSString+MyExtensions.h"

void NSFileTypeNode::setType(const std::string& v) {
  std::lock_guard<std::mutex> g(*treeLock_);
  label_ = v;
}

std::string NSFileTypeNode::TypeIconName(const std::string& category) {
  if (category == "图片") return "List_Tree_ImageType";
  if (category == "音频") return "List_Tree_AudioType";
  if (category == "视频") return "List_Tree_VideoType";
  if (category == "文档") return "List_Tree_DocumentType";
  if (category == "压缩包") return "List_Tree_PackageType";
  // Any other category, including an empty one, gets the other-type icon.
  return "List_Tree_OtheType";
}

int NSFileTypeNode::CategoryRank(const std::string& category) {
  if (category == "图片") return 0;
  if (category == "文档") return 1;
  if (category == "视频") return 2;
  if (category == "音频") return 3;
  if (category == "压缩包") return 4;
  // Unlisted categories all rank 5, after the five named ones, and keep their creation order among
  // themselves through the stable sort.
  return 5;
}

std::string NSFileTypeNode::ExtensionLabel(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  // "a.TXT" gives "txt" and ".bashrc" gives "bashrc". "a." (dot at the end) and "README" (no dot)
  // give "unknown".
  if (dot == std::string::npos || dot + 1 == fileName.size()) return "unknown";
  return zk::Lowercase(std::string_view(fileName).substr(dot + 1));
}

// created tells the caller whether a node was appended, so AddType re-sorts the children only when
// the list actually changed.
std::shared_ptr<NSFileTypeNode> NSFileTypeNode::ChildOrNewLocked(const std::string& label,
                                                                 const std::string& icon, bool* created) {
  if (auto found = ChildLocked(label)) {
    *created = false;
    return std::static_pointer_cast<NSFileTypeNode>(found);
  }
  std::shared_ptr<NSFileTypeNode> child(new NSFileTypeNode(treeLock_));
  child->label_ = label;
  child->IconName_ = icon;
  NextNodeList_.push_back(child);
  *created = true;
  return child;
}

void NSFileTypeNode::AddType(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  PendingHandlers pending;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    // The category is computed inside the lock, so two files of a new category cannot both create
    // a node for it.
    const std::string category = NSString_MyExtensions::VerifyFileType(file->FileName());
    bool created = false;
    auto child = ChildOrNewLocked(category, TypeIconName(category), &created);
    if (created) {
      // Categories keep a fixed order; nodes of equal rank keep their order
      // of creation.
      std::stable_sort(NextNodeList_.begin(), NextNodeList_.end(), [](const auto& a, const auto& b) {
        return CategoryRank(LabelLocked(*a)) < CategoryRank(LabelLocked(*b));
      });
    }
    MarkNewFileBelowLocked();
    child->AddScanFileLocked(file);
    child->AddSubTypeLocked(file, pending);
    child->CollectHandlerLocked(pending);
  }
  Fire(pending, file);
}

void NSFileTypeNode::AddSubType(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  PendingHandlers pending;
  {
    std::lock_guard<std::mutex> g(*treeLock_);
    AddSubTypeLocked(file, pending);
  }
  Fire(pending, file);
}

void NSFileTypeNode::AddSubTypeLocked(const std::shared_ptr<NSFileData>& file, PendingHandlers& pending) {
  const std::string ext = ExtensionLabel(file->FileName());
  bool created = false;
  // The extension text doubles as the node's icon name.
  auto child = ChildOrNewLocked(ext, ext, &created);
  MarkNewFileBelowLocked();
  child->AddScanFileLocked(file);
  file->setTypeNode(child);
  child->CollectHandlerLocked(pending);
}

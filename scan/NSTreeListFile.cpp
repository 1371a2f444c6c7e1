/*
 * Builds the found-file trees of NSTreeListFile nodes. Each Add method works on the node it is
 * called on and then recurses into a child that it finds or creates by name. Path and type nodes
 * keep every file filed at or below them. A time node keeps only the files that had no time text.
 * Time children stay sorted by date, and type children by a fixed category order. CheckAllSelect
 * works out selection states from the bottom up, SetAllSelect forces one state downward, and the
 * destructor takes deep trees apart without recursion.
 */
#include "scan/NSTreeListFile.h"

#include <algorithm>
#include <unordered_set>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "scan/NSFileData.h"
#include "scan/NSFileTypeNode.h"
#include "toolkit/LocalizedText.h"

namespace {

// Tries each listed image type in the main bundle. It answers false when there is no bundle or the
// name is empty, so SetIco falls back.
bool HasImage(const std::string& name) {
  auto bundle = NSBundle::mainBundle();
  if (!bundle || name.empty()) return false;
  for (const char* type : {"png", "tiff", "icns", "pdf", "jpg"}) {
    if (bundle->pathForResource_ofType(name, type)) return true;
  }
  return false;
}

// Gives the position of the name among the five listed categories, comparing it with the localised
// text of each. Any other name ranks 5, so it sorts after all of them.
int LocalizedCategoryRank(const std::string& name) {
  static const char* const kOrder[] = {"图片", "文档", "视频", "音频", "压缩包"};
  for (int i = 0; i < 5; ++i) {
    if (name == LocalizedText(kOrder[i])) return i;
  }
  return 5;
}

}  // namespace

// The children are moved out and walked from an explicit stack. A node is split further only when
// this stack holds its last reference (use_count 1), so a subtree held elsewhere stays whole. Each
// node is freed with an empty child list, so its destructor does not nest.
NSTreeListFile::~NSTreeListFile() {
  NodeList pending = std::move(DownNode_);
  while (!pending.empty()) {
    std::shared_ptr<NSTreeListFile> node = std::move(pending.back());
    pending.pop_back();
    if (node.use_count() == 1) {
      for (auto& child : node->DownNode_) pending.push_back(std::move(child));
      node->DownNode_.clear();
    }
  }
}

std::shared_ptr<NSTreeListFile> NSTreeListFile::initHead(const std::string& name) {
  auto node = std::make_shared<NSTreeListFile>();
  node->ico_ = kFolderIcon;
  node->Name_ = name;
  return node;
}

NSTreeListFile::FileList NSTreeListFile::KeyFile(const std::string& key) const {
  return key == Name() ? ArrFile_ : FileList{};
}

NSTreeListFile::FileList NSTreeListFile::AllSelectFile() const {
  return SelectState_ == 1 ? ArrFile_ : FileList{};
}

void NSTreeListFile::SetIco(const std::string& name) { ico_ = HasImage(name) ? name : "其他"; }

// Searches the children in order. The Add methods check this search before they create a child, so
// names do not repeat.
std::shared_ptr<NSTreeListFile> NSTreeListFile::Child(const std::string& name) const {
  for (const auto& child : DownNode_) {
    if (child->Name() == name) return child;
  }
  return nullptr;
}

void NSTreeListFile::AddPathFile_Path_Node(const std::shared_ptr<NSFileData>& file,
                                           const std::optional<std::string>& path,
                                           const std::shared_ptr<NSTreeListFile>& parent) {
  // Level by level: the first non-empty component names the child, which
  // takes the rest of the path.
  NSTreeListFile* node = this;
  std::shared_ptr<NSTreeListFile> up = parent;
  bool hasRest = path.has_value();
  std::string_view rest = hasRest ? std::string_view(*path) : std::string_view();
  for (;;) {
    node->UpNode_ = up;
    node->ArrFile_.push_back(file);
    // For "/a/b" this node files the file, then "a" does, then "b" does, and it stops there
    // because nothing is left.
    if (!hasRest || rest.empty() || rest == "/") return;
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == '/') ++start;
    // A rest made only of slashes, such as "//", files nothing further.
    if (start == rest.size()) return;
    const auto end = rest.find('/', start);
    const std::string head(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    hasRest = end != std::string_view::npos;
    rest = hasRest ? rest.substr(end + 1) : std::string_view();
    auto child = node->Child(head);
    if (!child) {
      child = initHead(head);
      child->TreeMode_ = kPathTree;
      node->DownNode_.push_back(child);
    }
    // On the first pass the parent link is the given parent; after that it is the current node.
    // shared_from_this throws std::bad_weak_ptr unless a shared_ptr owns that node.
    up = node->shared_from_this();
    node = child.get();
  }
}

void NSTreeListFile::AddTimeFile_Time_Node(const std::shared_ptr<NSFileData>& file,
                                           const std::optional<std::string>& time,
                                           const std::shared_ptr<NSTreeListFile>& parent) {
  UpNode_ = parent;
  // The recursive call below gives no time, so the file lands only in the date child.
  if (!time || time->empty()) {
    ArrFile_.push_back(file);
    return;
  }
  // A time with no space uses the whole text as the key.
  std::string key = time->substr(0, time->find(' '));
  std::replace(key.begin(), key.end(), '/', '-');
  auto child = Child(key);
  if (!child) {
    child = initHead(key);
    child->TreeMode_ = kTimeTree;
    DownNode_.push_back(child);
  }
  // The file is not added to this node's own list.
  child->AddTimeFile_Time_Node(file, std::nullopt, shared_from_this());
  auto dateNumber = [](const std::shared_ptr<NSTreeListFile>& n) {
    std::string digits = n->Name();
    std::erase(digits, '-');
    return zk::LongLongValue(digits);
  };
  // The children are sorted again after every insertion. Each key is read as a number once its
  // dashes are removed, so "2021-03-05" compares as 20210305. Equal numbers keep their insertion
  // order.
  std::stable_sort(DownNode_.begin(), DownNode_.end(),
                   [&](const auto& a, const auto& b) { return dateNumber(a) < dateNumber(b); });
}

void NSTreeListFile::AddTypeFile_Type_Node(const std::shared_ptr<NSFileData>& file,
                                           const std::optional<std::string>& type,
                                           const std::shared_ptr<NSTreeListFile>& parent) {
  UpNode_ = parent;
  ArrFile_.push_back(file);
  // Counts every file filed at or below this node since the last ClearNewFileNum.
  ++NewFileNum_;
  if (!type || type->empty()) return;
  const std::string label = LocalizedText(*type);
  auto child = Child(label);
  if (!child) {
    child = initHead(label);
    child->TreeMode_ = kTypeTree;
    // The icon is looked up by the type text before localisation, while the child is named by the
    // localised label.
    child->SetIco(*type);
    DownNode_.push_back(child);
  }
  // The second level is the extension label, or "unknown" for a null file. When that label equals
  // the category label, the recursion gets no type and the file stops at the category node.
  const std::string ext = file ? NSFileTypeNode::ExtensionLabel(file->FileName()) : "unknown";
  child->AddTypeFile_Type_Node(file, label == ext ? std::nullopt : std::optional<std::string>(ext),
                               shared_from_this());
  // Equal ranks keep their insertion order.
  std::stable_sort(DownNode_.begin(), DownNode_.end(), [](const auto& a, const auto& b) {
    return LocalizedCategoryRank(a->Name()) < LocalizedCategoryRank(b->Name());
  });
}

void NSTreeListFile::CheckAllSelect(const FileList& selected) {
  // Own state from the own files: 1 all selected, 0 none, -1 some;
  // undecided when either list is empty.
  std::optional<int32_t> own;
  if (!selected.empty() && !ArrFile_.empty()) {
    std::unordered_set<const NSFileData*> chosen;
    for (const auto& f : selected) chosen.insert(f.get());
    std::size_t left = 0;
    for (const auto& f : ArrFile_) left += chosen.count(f.get()) ? 0 : 1;
    own = left == 0 ? 1 : left == ArrFile_.size() ? 0 : -1;
  }
  // A node with no children takes its own state, or 0 when that state is undecided.
  if (DownNode_.empty()) {
    SelectState_ = own.value_or(0);
    return;
  }
  bool allOne = true, anyNonZero = false;
  for (const auto& child : DownNode_) {
    child->CheckAllSelect(selected);
    allOne = allOne && child->SelectState_ == 1;
    anyNonZero = anyNonZero || child->SelectState_ != 0;
  }
  // The node is fully selected only when its own state is 1 and every child is 1. With no own
  // state it follows the children. Otherwise it is -1 when its own state is -1 or any child is not
  // 0.
  if (own == 1 && allOne) SelectState_ = 1;
  else if (!own) SelectState_ = allOne ? 1 : anyNonZero ? -1 : 0;
  else SelectState_ = (own == -1 || anyNonZero) ? -1 : 0;
}

// Sets the given state on the whole subtree, recursively, without looking at the files.
void NSTreeListFile::SetAllSelect(int32_t state) {
  SelectState_ = state;
  for (const auto& child : DownNode_) child->SetAllSelect(state);
}

void NSTreeListFile::ClearNewFileNum() {
  NewFileNum_ = 0;
  for (const auto& child : DownNode_) child->ClearNewFileNum();
}

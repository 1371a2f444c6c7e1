// A self-contained tree node for found files: one class for the path, time
// and type trees, with a link to its parent, a selection check over a list
// of selected files and a count of files added since the last reset. Kept
// ready for the browser; the trees in use are those of NSTreeListNode.
//
// Not thread-safe: a tree of these nodes belongs to one thread. The parent
// link is weak, so dropping the top node frees the whole tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSFileData;

class NSTreeListFile : public std::enable_shared_from_this<NSTreeListFile> {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using NodeList = std::vector<std::shared_ptr<NSTreeListFile>>;

  enum : int64_t { kTypeTree = 0, kPathTree = 1, kTimeTree = 2 };
  static constexpr const char* kFolderIcon = "v6-treepath_folder";

  // All references empty, state 0.
  NSTreeListFile() = default;
  // Frees the nodes below one by one: a tree can be deeper than the stack.
  ~NSTreeListFile();
  NSTreeListFile(const NSTreeListFile&) = delete;
  NSTreeListFile& operator=(const NSTreeListFile&) = delete;
  // A named node with the folder icon and empty lists.
  static std::shared_ptr<NSTreeListFile> initHead(const std::string& name);

  // The label, or the empty text when there is none.
  std::string Name() const { return Name_.value_or(""); }
  bool isNextData() const { return !DownNode_.empty(); }
  const NodeList& NextData() const { return DownNode_; }
  const FileList& ArrFile() const { return ArrFile_; }
  FileList AllFile() const { return ArrFile_; }
  std::size_t FileNumber() const { return ArrFile_.size(); }
  // A copy of the own files when the text is the node's name, else empty.
  FileList KeyFile(const std::string& key) const;
  // A copy of the own files when the node is fully selected, else empty.
  FileList AllSelectFile() const;
  std::shared_ptr<NSTreeListFile> UpNode() const { return UpNode_.lock(); }

  // The name of the image shown beside the node.
  const std::string& ico() const { return ico_; }
  // The image of that name when the resources hold one, else "其他".
  void SetIco(const std::string& name);

  int32_t GetSelectState() const { return SelectState_; }
  void SetSelectState(int32_t state) { SelectState_ = state; }
  int64_t GetTreeMode() const { return TreeMode_; }
  void SetTreeMode(int64_t mode) { TreeMode_ = mode; }
  int64_t NewFileNum() const { return NewFileNum_; }

  // Files the file here and under one child per folder component.
  void AddPathFile_Path_Node(const std::shared_ptr<NSFileData>& file, const std::optional<std::string>& path,
                             const std::shared_ptr<NSTreeListFile>& parent);
  // Files the file under the child named by the date of the time text
  // ("2021/03/05 10:00" -> "2021-03-05"); with no time text, here.
  void AddTimeFile_Time_Node(const std::shared_ptr<NSFileData>& file, const std::optional<std::string>& time,
                             const std::shared_ptr<NSTreeListFile>& parent);
  // Files the file here, under the child named by the localised type text
  // and, below that, under its extension node.
  void AddTypeFile_Type_Node(const std::shared_ptr<NSFileData>& file, const std::optional<std::string>& type,
                             const std::shared_ptr<NSTreeListFile>& parent);

  // Recomputes the selection states of this node and every node below it
  // from the selected files.
  void CheckAllSelect(const FileList& selected);
  void SetAllSelect(int32_t state);
  void ClearNewFileNum();

 private:
  std::shared_ptr<NSTreeListFile> Child(const std::string& name) const;

  std::string ico_;
  std::optional<std::string> Name_;
  FileList ArrFile_;
  NodeList DownNode_;
  std::weak_ptr<NSTreeListFile> UpNode_;
  int32_t SelectState_ = 0;
  int64_t TreeMode_ = 0;
  int64_t NewFileNum_ = 0;
};

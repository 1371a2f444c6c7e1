// Files moved to the recycle bin of a Windows NTFS volume: a file renamed to
// "$R…" with an information file "$I…" beside it that records the file's
// former path. During a deleted-file scan the NTFS scanner hands the "$I"
// files here to learn former names and holds the "$R" hits back; at the end
// of the scan the held hits get their former names and the folder text
// "回收站".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/NSDeletedFileModel.h"

class CNtfsAttr;

class RecycleParse {
 public:
  // The folder text of renamed hits.
  static constexpr const char* kRecycleFolder = "回收站";

  // YES when the path has a "$RECYCLE.BIN" component (any letter case,
  // components split at "/" and "\").
  bool IsRecycleFile(const std::wstring& path) const;
  // Learns the former name of the "$R" partner of the "$I" file name from
  // its data attribute. NO when nothing could be learned.
  bool setName_AttrNonResident(const std::wstring& name, CNtfsAttr* attr);
  void addFile(const std::shared_ptr<NSDeletedFileModel>& file);
  // Gives every held record whose name was learned its former name and the
  // recycle-bin folder text.
  void updateName();
  int getCount() const { return int(m_RecycleFiles.size()); }
  std::shared_ptr<NSDeletedFileModel> getFile(int index) const;
  void clear();

  // The former name learned for a "$R" name, or empty.
  std::wstring LearnedName(const std::wstring& recycledName) const;

 private:
  std::vector<std::shared_ptr<NSDeletedFileModel>> m_RecycleFiles;
  std::map<std::wstring, std::wstring> m_RecycleName;
};

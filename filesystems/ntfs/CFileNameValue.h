// A $FILE_NAME value, read where it lies: inside a file record's attribute
// or as the key of a directory index entry.
#pragma once

#include <cstdint>
#include <memory>

#include "filesystems/ntfs/NtfsLayout.h"

class CFileNameValue {
 public:
  CFileNameValue() = default;
  CFileNameValue(const CFileNameValue&) = delete;
  CFileNameValue& operator=(const CFileNameValue&) = delete;
  virtual ~CFileNameValue() = default;

  // A value is only taken when its name fits inside it; otherwise the object
  // holds no value.
  void SetValue(ntfs::ByteView value);
  bool HasValue() const { return m_FileName.data() != nullptr; }
  ntfs::ByteView GetValue() const { return m_FileName; }

  // The name as wide characters (surrogate pairs combined), zero-terminated.
  // 0 without a value or with an empty name; minus the name length (UTF-16
  // units) when capacity cannot hold it and its terminator.
  int32_t GetName(wchar_t* buffer, int32_t capacity) const;
  // Rebuilds the upper-case copy of the name used by CompareName.
  void BuildUpperName();
  bool IsWin32Name() const;
  // < 0 when the search name sorts before this name, 0 when equal (case
  // folded), > 0 after. Names over 256 characters never match (1).
  int32_t CompareName(const wchar_t* name) const;

  uint64_t GetParentRef() const { return m_FileName.U64(ntfs::fname::kParent) & ntfs::kRecordRefMask; }
  uint32_t GetFlags() const { return m_FileName.U32(ntfs::fname::kFlags); }
  bool IsDirectoryName() const { return (GetFlags() & ntfs::fname::kDirectoryFlag) != 0; }
  int32_t GetNameLength() const { return m_NameLength; }
  const wchar_t* GetUpperName() const { return m_UpperName.get(); }

  // Upper-case mapping of one character, independent of the process locale.
  static wchar_t UpperChar(wchar_t c);

 protected:
  ntfs::ByteView m_FileName;
  std::unique_ptr<wchar_t[]> m_UpperName;  // null when the name is empty
  int32_t m_NameLength = 0;                // UTF-16 units
  bool m_OwnsCopy = false;
  bool m_AcceptsCopy = false;
};

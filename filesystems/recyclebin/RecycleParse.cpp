/*
 * Learns the former names of recycled files from their "$I" information files and renames held
 * "$R" hits to match. setName_AttrNonResident reads the start of an "$I" file's data, takes the
 * last component of the recorded path and stores it under the "$R" name. addFile holds hits, and
 * updateName, called after the learning, rewrites each held hit that has a stored name.
 */
#include "filesystems/recyclebin/RecycleParse.h"

#include <cstring>

#include "filesystems/ByteReader.h"
#include "filesystems/TextConversion.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "platform/foundation/Text.h"

namespace {

// Information file of Windows Vista to 8: version 1, 8-byte size, 8-byte
// deletion time, then the path in 260 UTF-16 units (544 bytes in all).
constexpr std::size_t kInfoV1Size = 544;
// Version at 0, size at 8 and time at 16 put the path at 24; 24 + 260 × 2 = 544, the whole version
// 1 file.
constexpr std::size_t kPathOffset = 24;
constexpr std::size_t kMaxPathUnits = 260;
// Windows 10 and later: version 2, the path length in units at 24, the path
// from 28.
constexpr std::size_t kV2LengthOffset = 24;
constexpr std::size_t kV2PathOffset = 28;
// At most this many bytes of the information file are read.
constexpr std::size_t kReadLimit = 1024;

// Reads up to maxUnits little-endian UTF-16 units from offset, ending early at a zero unit or at
// the end of b, and gives one wchar_t per decoded code point.
std::wstring UnitsToWide(zk::fs::Bytes b, std::size_t offset, std::size_t maxUnits) {
  std::u16string units;
  for (std::size_t i = 0; i < maxUnits && offset + 2 * i + 2 <= b.size(); ++i) {
    const char16_t c = zk::fs::Le16(b, offset + 2 * i);
    if (c == 0) break;
    units.push_back(c);
  }
  const std::u32string cps = zk::Utf16ToUtf32(units);
  return std::wstring(cps.begin(), cps.end());
}

}  // namespace

// i runs up to path.size(), so the last component is checked too. Only components of exactly 12
// characters are compared: "/V/$Recycle.Bin/x" matches on "$Recycle.Bin".
bool RecycleParse::IsRecycleFile(const std::wstring& path) const {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'/' || path[i] == L'\\') {
      if (i - begin == 12) {
        std::string part = zk::Uppercase(zk::WideToUtf8(path.substr(begin, 12)));
        if (part == "$RECYCLE.BIN") return true;
      }
      begin = i + 1;
    }
  }
  return false;
}

bool RecycleParse::setName_AttrNonResident(const std::wstring& name, CNtfsAttr* attr) {
  if (!attr || name.size() < 2) return false;
  const std::size_t at = name.find(L"$I");
  if (at == std::wstring::npos) return false;
  std::wstring partner = name;
  // Only the first "$I" is swapped: "$IAB12CD.txt" becomes "$RAB12CD.txt", the key that updateName
  // later looks up.
  partner.replace(at, 2, L"$R");

  uint8_t buf[kReadLimit] = {};
  uint32_t got = 0;
  const uint64_t size = attr->QueryDataSize();
  const uint32_t want = uint32_t(std::min<uint64_t>(size, kReadLimit));
  // A failed or short read learns nothing.
  if (want == 0 || !attr->ReadDataAt(0, buf, want, &got) || got != want) return false;
  const zk::fs::Bytes b(buf, got);
  std::wstring former;
  // A version 1 file is recognised by its size alone.
  if (got == kInfoV1Size) {
    former = UnitsToWide(b, kPathOffset, kMaxPathUnits);
  } else if (got > kV2PathOffset && zk::fs::Le64(b, 0) == 2) {
    const uint32_t units = zk::fs::Le32(b, kV2LengthOffset);
    // The recorded length must account for every byte read: 10 units need exactly 28 + 20 = 48
    // bytes.
    if (kV2PathOffset + 2 * uint64_t(units) != got) return false;
    former = UnitsToWide(b, kV2PathOffset, units);
  } else {
    return false;
  }
  // The last component: Windows paths use "\", others "/".
  const std::size_t cut = former.find_last_of(L"/\\");
  // A path with no separator, such as a bare "file.txt", gives no name.
  if (cut == std::wstring::npos) return false;
  // A later "$I" for the same partner replaces the name learned before.
  m_RecycleName[partner] = former.substr(cut + 1);
  return true;
}

void RecycleParse::addFile(const std::shared_ptr<NSDeletedFileModel>& file) {
  if (file) m_RecycleFiles.push_back(file);
}

void RecycleParse::updateName() {
  for (const auto& file : m_RecycleFiles) {
    // A held hit is renamed only when its current name is a stored key; hits without an entry keep
    // their name and folder.
    const std::wstring learned = LearnedName(zk::Utf8ToWide(file->FileName()));
    if (learned.empty()) continue;
    if (auto text = wideToNSString(learned)) {
      file->setFileName(*text);
      file->setPath(kRecycleFolder);
    }
  }
}

std::shared_ptr<NSDeletedFileModel> RecycleParse::getFile(int index) const {
  if (index < 0 || std::size_t(index) >= m_RecycleFiles.size()) return nullptr;
  return m_RecycleFiles[std::size_t(index)];
}

void RecycleParse::clear() {
  m_RecycleFiles.clear();
  m_RecycleName.clear();
}

std::wstring RecycleParse::LearnedName(const std::wstring& recycledName) const {
  auto it = m_RecycleName.find(recycledName);
  return it == m_RecycleName.end() ? std::wstring() : it->second;
}

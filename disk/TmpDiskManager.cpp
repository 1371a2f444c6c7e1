/*
 * Creates RAM-backed HFS+ volumes by running the system disk tools through a shell, and keeps a
 * user-defaults array "autoCreate" of volume descriptions so they can be made again later. The
 * create call may first record the volume in that array, then launches the script, and its
 * completion writes a marker file and can turn on indexing. knownVolumesWithNames reads the array
 * back into TmpDiskFile objects, which the auto-create and eject calls walk. Privileged commands
 * go through SudoShell as an administrator shell script.
 */
#include "disk/TmpDiskManager.h"

#include <algorithm>
#include <cctype>

#include "disk/DiskCommandRunner.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Compares byte by byte after lowering each byte. The cast to unsigned char keeps tolower's
// argument in range for bytes above 0x7F. Strings of different lengths never match.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// True when the volume's mount folder is present.
bool TmpDiskFile::exists() const { return zk::FileExists(TmpDiskManager::pathForName(name)); }

std::string TmpDiskManager::pathForName(const std::string& name) {
  // The name goes into the path as given, so a volume "Scratch" maps to /Volumes/Scratch below the
  // root.
  return zk::paths::UnderRoot(zk::Format("/Volumes/%@", name));
}

std::string TmpDiskManager::CreationScript(const std::string& name, uint64_t sectors, bool hidden) {
  // The hidden form attaches the RAM device unmounted, keeps its name in d, partitions it, formats
  // slice s1 with newfs_hfs, then mounts that slice with -nobrowse. tr strips the spaces hdiutil
  // prints after the device name, and %%noformat%% becomes %noformat% after formatting.
  if (hidden)
    return zk::Format(
        "d=$(hdiutil attach -nomount ram://%llu) && diskutil eraseDisk HFS+ %%noformat%% $d && newfs_hfs -v \"%@\" "
        "\"$(echo $d | tr -d ' ')s1\" && hdiutil attach -nomount $d && hdiutil attach -nobrowse \"$(echo $d | tr -d "
        "' ')s1\"",
        (unsigned long long)sectors, name);
  return zk::Format("diskutil erasevolume HFS+ \"%@\" `hdiutil attach -nomount ram://%llu`", name,
                    (unsigned long long)sectors);
}

bool TmpDiskManager::createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
    const std::string& name, uint64_t sectors, bool autoCreate, bool indexed, bool hidden,
    const std::vector<std::string>& folders, std::function<void()> onSuccess) {
  // Nothing is recorded in defaults when this refuses, either for an empty name or when the mount
  // folder already exists.
  if (name.empty() || zk::FileExists(pathForName(name))) return false;
  if (autoCreate) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    zk::PlistValue list = zk::PlistValue::Array();
    // A missing value or one that is not an array is replaced by a new empty list.
    if (auto old = defaults->objectForKey("autoCreate"); old && old->type() == zk::PlistValue::Type::Array)
      list = *old;
    bool known = false;
    for (const auto& e : list.array()) {
      const auto* n = e.get("name");
      // Names are matched ignoring case, so asking for "scratch" when "Scratch" is listed leaves
      // the list unchanged and keeps the first entry's settings.
      if (n && n->type() == zk::PlistValue::Type::String && SameIgnoringCase(n->string(), name)) known = true;
    }
    if (!known) {
      zk::PlistValue entry = zk::PlistValue::Dictionary();
      entry.set("name", zk::PlistValue::String(name));
      entry.set("size", zk::PlistValue::Unsigned(sectors));
      entry.set("indexed", zk::PlistValue::Boolean(indexed));
      entry.set("hidden", zk::PlistValue::Boolean(hidden));
      zk::PlistValue::ArrayType f;
      for (const auto& folder : folders) f.push_back(zk::PlistValue::String(folder));
      entry.set("folders", zk::PlistValue::Array(std::move(f)));
      list.array().push_back(std::move(entry));
      // The whole array is written back and synchronized, so the entry persists even if creation
      // later fails.
      defaults->setObject_forKey(list, "autoCreate");
      defaults->synchronize();
    }
  }
  const std::string script = CreationScript(name, sectors, hidden);
  const std::string mountPath = pathForName(name);
  auto runner = zk::CurrentDiskCommandRunner();
  // The completion does not look at the script's exit status. It marks the volume with a
  // .zemvokDisk property list whose backup is false, turns on Spotlight indexing with mdutil when
  // asked, then calls onSuccess.
  runner->Launch("/bin/sh", {"-c", script}, [indexed, mountPath, onSuccess](int) {
    zk::PlistValue marker = zk::PlistValue::Dictionary();
    marker.set("backup", zk::PlistValue::Boolean(false));
    zk::WritePlistFile(zk::Format("%@/.zemvokDisk", mountPath), marker);
    if (indexed)
      zk::CurrentDiskCommandRunner()->Launch("/bin/sh", {"-c", zk::Format("mdutil -i on %@", mountPath)}, nullptr);
    if (onSuccess) onSuccess();
  });
  // Folder names are taken relative to the mount folder, and only missing ones are created.
  for (const auto& folder : folders) {
    const std::string path = zk::Format("%@/%@", mountPath, folder);
    if (!zk::FileExists(path)) zk::CreateDirectory(path, true);
  }
  return true;
}

std::vector<std::shared_ptr<TmpDiskFile>> TmpDiskManager::knownVolumesWithNames(const std::set<std::string>& names) {
  std::vector<std::shared_ptr<TmpDiskFile>> out;
  auto list = NSUserDefaults::standardUserDefaults()->objectForKey("autoCreate");
  if (!list || list->type() != zk::PlistValue::Type::Array) return out;
  for (const auto& e : list->array()) {
    const auto* n = e.get("name");
    const auto* s = e.get("size");
    // Entries without a name or a size are skipped.
    if (!n || !s) continue;
    const auto name = n->stringValue();
    // An empty names set selects every entry. Otherwise names match exactly, case included.
    if (!name || (!names.empty() && !names.count(*name))) continue;
    auto f = std::make_shared<TmpDiskFile>();
    f->name = *name;
    // An integer size is read as unsigned, and any other type goes through integerValue.
    f->size = s->type() == zk::PlistValue::Type::Integer ? s->unsignedInteger() : uint64_t(s->integerValue());
    if (const auto* v = e.get("indexed")) f->indexed = v->boolValue();
    if (const auto* v = e.get("hidden")) f->hidden = v->boolValue();
    if (const auto* v = e.get("folders"); v && v->type() == zk::PlistValue::Type::Array)
      for (const auto& folder : v->array())
        if (auto t = folder.stringValue()) f->folders.push_back(*t);
    out.push_back(f);
  }
  return out;
}

void TmpDiskManager::autoCreateVolumesWithNames(const std::set<std::string>& names) {
  for (const auto& v : knownVolumesWithNames(names)) {
    if (v->exists()) continue;
    // autoCreate is passed as false because the entry already comes from the list and must not be
    // appended again.
    createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(v->name, v->size, false, v->indexed,
                                                                           v->hidden, v->folders, nullptr);
  }
}

void TmpDiskManager::ejectVolumesWithNames_recreate(const std::set<std::string>& names, bool recreate) {
  for (const auto& v : knownVolumesWithNames(names)) {
    const std::string path = pathForName(v->name);
    // Volumes that are absent or cannot be unmounted are left alone and are not recreated.
    if (!zk::WorkspaceIsUnmountable(path)) continue;
    zk::WorkspaceUnmountAndEjectDeviceAtPath(path);
    // The recreate goes through autoCreateVolumesWithNames, which skips the volume if its folder
    // still exists after the eject.
    if (recreate) autoCreateVolumesWithNames({v->name});
  }
}

void TmpDiskManager::openVolumeWithName(const std::string& name) {
  zk::CurrentDiskCommandRunner()->Launch("/usr/bin/xdg-open", {pathForName(name)}, nullptr);
}

bool TmpDiskManager::adjust_Path(const std::string& devicePath, const std::string& folderPath) {
  // The device is first retyped with asr and only then mounted as HFS on folderPath. A failure of
  // the first step skips the mount.
  if (!SudoShell(zk::Format("asr adjust -target %@ -settype 'Apple_Boot'", devicePath))) return false;
  return SudoShell(zk::Format("mount -t hfs %@ %@", devicePath, folderPath));
}

bool TmpDiskManager::SudoShell(const std::string& command) {
  // The command is placed unescaped inside the quoted AppleScript string. Success means the runner
  // returned any value at all.
  const std::string source = zk::Format("do shell script \"%@\" with administrator privileges", command);
  return zk::CurrentDiskCommandRunner()->RunAdministratorScript(source).has_value();
}

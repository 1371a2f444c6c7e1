/*
 * Provides a disk-arbitration style API over pluggable disk sources. A process-wide Registry holds
 * the sources, the disks present at the last scan, and the sessions. ScanAll merges every source's
 * entries, updates raw device mappings and mount registrations, and posts workspace mount and
 * unmount notifications. It then tells each scheduled session which disks left and arrived since
 * it last heard. Scans run from a repeating run-loop timer created when the first session is
 * scheduled, from source change callbacks funnelled through QueueRescan onto the main queue, and
 * from DARescanNow.
 */
#include "platform/diskarbitration/DiskArbitration.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/diskarbitration/BlockDiskSource.h"
#include "platform/diskarbitration/DiskNames.h"
#include "platform/diskarbitration/ImageDiskSource.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/process/NSTask.h"

class DASession {
 public:
  struct Callback {
    std::function<void(DADiskRef, void*)> block;
    void* context;
  };
  std::vector<Callback> appeared;
  std::vector<Callback> disappeared;
  bool scheduled = false;
  // known belongs to each session, so a session scheduled later still gets appeared calls for
  // disks already present.
  std::set<std::string> known;  // names this session has reported present
};

namespace {

// Process-wide disk state. Everything but the source list and the image
// list is touched on the main thread only.
struct Registry {
  std::mutex lock;
  bool useDefaults = true;
  std::vector<std::shared_ptr<zk::DiskSource>> sources;
  std::vector<std::string> commandLineImages;
  bool watching = false;

  std::vector<std::weak_ptr<DASession>> sessions;
  std::vector<std::string> order;  // present names in report order
  std::map<std::string, zk::DiskEntry> present;
  bool scannedOnce = false;
  std::shared_ptr<NSTimer> timer;
  double interval = 2.0;
  // Atomic because source change callbacks can run off the main thread.
  std::atomic<bool> rescanQueued{false};
};

Registry& R() {
  // The registry is allocated once and never deleted here.
  static Registry* r = new Registry();
  return *r;
}

std::vector<std::shared_ptr<zk::DiskSource>> CurrentSources() {
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  // Default sources are built lazily when defaults are selected and the list is empty. A copy is
  // returned, so callers iterate without holding the lock.
  if (r.useDefaults && r.sources.empty()) {
    r.sources.push_back(std::make_shared<zk::BlockDiskSource>());
    r.sources.push_back(std::make_shared<zk::ImageDiskSource>());
  }
  return r.sources;
}

void ScanAll();

void QueueRescan() {
  // exchange merges bursts: while a rescan is queued, further calls return at once. The flag
  // clears before scanning, so a change during the scan queues another rescan.
  if (R().rescanQueued.exchange(true)) return;
  DispatchQueue::Main()->async([] {
    R().rescanQueued = false;
    ScanAll();
  });
}

void StartWatching() {
  Registry& r = R();
  if (r.watching) return;
  r.watching = true;
  // Change callbacks may run on other queues, so they only queue a rescan on the main queue.
  for (auto& s : CurrentSources()) s->StartWatching([] { QueueRescan(); });
}

std::vector<std::shared_ptr<DASession>> LiveSessions() {
  std::vector<std::shared_ptr<DASession>> out;
  auto& list = R().sessions;
  // Sessions whose owners have released them are erased from the list while the live ones are
  // collected.
  for (auto it = list.begin(); it != list.end();) {
    if (auto s = it->lock()) {
      out.push_back(s);
      ++it;
    } else {
      it = list.erase(it);
    }
  }
  return out;
}

DADiskRef DiskOf(const zk::DiskEntry& e) {
  return std::make_shared<DADisk>(e.bsdName, e.wholeBsdName, e.description);
}

std::string VolumeNameOf(const zk::DiskEntry& e) {
  if (const auto* v = e.description.get(kDADiskDescriptionVolumeNameKey)) return v->string();
  return e.bsdName;
}

void ScanAll() {
  Registry& r = R();
  std::vector<zk::DiskEntry> found;
  std::set<std::string> seen;
  for (auto& source : CurrentSources()) {
    for (auto& e : source->Scan()) {
      // Nameless entries are dropped, and when two sources report one name the earlier source
      // wins, so block devices come before images under the defaults.
      if (e.bsdName.empty() || !seen.insert(e.bsdName).second) continue;
      found.push_back(std::move(e));
    }
  }
  // The first scan registers existing mounts without announcing them; only later scans post mount
  // notifications.
  const bool announceMounts = r.scannedOnce;
  r.scannedOnce = true;

  // Gone disks first, then changed mounts, then new disks.
  std::map<std::string, zk::DiskEntry> next;
  std::vector<std::string> nextOrder;
  for (auto& e : found) {
    nextOrder.push_back(e.bsdName);
    next.emplace(e.bsdName, e);
  }
  // For each disk gone since the last scan, a recorded mount is unregistered and announced as
  // unmounted, then the disk's raw mapping is removed.
  for (const auto& name : r.order) {
    if (next.count(name)) continue;
    const auto& old = r.present[name];
    if (!old.mountPoint.empty()) {
      zk::UnregisterDiskMount(old.mountPoint);
      zk::PostWorkspaceVolumeNotification(NSWorkspaceDidUnmountNotification, old.mountPoint, VolumeNameOf(old));
    }
    zk::RawDevice::Unmap(name);
  }
  for (auto& e : found) {
    // Every present disk's raw mapping is set again on each scan.
    zk::RawDevice::Map(e.bsdName, e.raw);
    auto old = r.present.find(e.bsdName);
    const std::string before = old == r.present.end() ? std::string() : old->second.mountPoint;
    // An unchanged mount point is only registered again. For example, a disk at /mnt/a in both
    // scans posts nothing.
    if (before == e.mountPoint) {
      if (!e.mountPoint.empty()) zk::RegisterDiskMount(e.mountPoint, e.bsdName);
      continue;
    }
    // When the mount point changed, the old one is unregistered and announced before the new one
    // is registered.
    if (!before.empty()) {
      zk::UnregisterDiskMount(before);
      zk::PostWorkspaceVolumeNotification(NSWorkspaceDidUnmountNotification, before, VolumeNameOf(e));
    }
    if (!e.mountPoint.empty()) {
      zk::RegisterDiskMount(e.mountPoint, e.bsdName);
      if (announceMounts)
        zk::PostWorkspaceVolumeNotification(NSWorkspaceDidMountNotification, e.mountPoint, VolumeNameOf(e));
    }
  }
  r.present = std::move(next);
  r.order = std::move(nextOrder);

  for (auto& session : LiveSessions()) {
    // Unscheduled sessions get no callbacks and keep their known set, so rescheduling later
    // reports the difference.
    if (!session->scheduled) continue;
    std::vector<std::string> gone;
    for (const auto& name : session->known)
      if (!r.present.count(name)) gone.push_back(name);
    for (const auto& name : gone) {
      session->known.erase(name);
      // A departed disk has no entry left in present, so it is reported with an empty description.
      auto disk = std::make_shared<DADisk>(name, zk::DiskNames::WholePart(name), zk::PlistValue());
      for (auto& cb : session->disappeared) cb.block(disk, cb.context);
    }
    // Appeared callbacks follow the scan's report order.
    for (const auto& name : r.order) {
      if (session->known.count(name)) continue;
      session->known.insert(name);
      auto disk = DiskOf(r.present[name]);
      for (auto& cb : session->appeared) cb.block(disk, cb.context);
    }
  }
}

}  // namespace

const std::vector<std::string>& DADiskDescriptionKeys() {
  static const std::vector<std::string> keys = {
      kDADiskDescriptionAppearanceTimeKey, kDADiskDescriptionBusNameKey,
      kDADiskDescriptionBusPathKey, kDADiskDescriptionDeviceInternalKey,
      kDADiskDescriptionDeviceModelKey, kDADiskDescriptionDevicePathKey,
      kDADiskDescriptionDeviceProtocolKey, kDADiskDescriptionDeviceRevisionKey,
      kDADiskDescriptionDeviceUnitKey, kDADiskDescriptionDeviceVendorKey,
      kDADiskDescriptionMediaBSDMajorKey, kDADiskDescriptionMediaBSDMinorKey,
      kDADiskDescriptionMediaBSDNameKey, kDADiskDescriptionMediaBSDUnitKey,
      kDADiskDescriptionMediaBlockSizeKey, kDADiskDescriptionMediaContentKey,
      kDADiskDescriptionMediaEjectableKey, kDADiskDescriptionMediaEncryptedKey,
      kDADiskDescriptionMediaEncryptionDetailKey, kDADiskDescriptionMediaKindKey,
      kDADiskDescriptionMediaLeafKey, kDADiskDescriptionMediaNameKey,
      kDADiskDescriptionMediaPathKey, kDADiskDescriptionMediaRemovableKey,
      kDADiskDescriptionMediaSizeKey, kDADiskDescriptionMediaUUIDKey,
      kDADiskDescriptionMediaWholeKey, kDADiskDescriptionMediaWritableKey,
      kDADiskDescriptionVolumeKindKey, kDADiskDescriptionVolumeMountableKey,
      kDADiskDescriptionVolumeNameKey, kDADiskDescriptionVolumeNetworkKey,
      kDADiskDescriptionVolumePathKey, kDADiskDescriptionVolumeTypeKey,
      kDADiskDescriptionVolumeUUIDKey};
  return keys;
}

DASessionRef DASessionCreate() {
  auto session = std::make_shared<DASession>();
  R().sessions.push_back(session);
  return session;
}

void DARegisterDiskAppearedCallback(const DASessionRef& session, const zk::PlistValue*,
                                    DADiskAppearedCallback callback, void* context) {
  // A null session or an empty callback is ignored.
  if (session && callback) session->appeared.push_back({std::move(callback), context});
}

void DARegisterDiskDisappearedCallback(const DASessionRef& session, const zk::PlistValue*,
                                       DADiskDisappearedCallback callback, void* context) {
  if (session && callback) session->disappeared.push_back({std::move(callback), context});
}

void DASessionScheduleWithRunLoop(const DASessionRef& session, const std::shared_ptr<NSRunLoop>& runLoop,
                                  const std::string& mode) {
  if (!session || !runLoop) return;
  session->scheduled = true;
  Registry& r = R();
  StartWatching();
  // Only the first scheduling creates the timer, on that call's run loop and mode, and later
  // sessions share it.
  if (!r.timer) {
    r.timer = NSTimer::timerWithTimeInterval_repeats_block(r.interval, true, [](NSTimer&) { ScanAll(); });
    runLoop->addTimer_forMode(r.timer, mode);
  }
  // An immediate scan is queued on the run loop, so a new session hears of present disks without
  // waiting for the timer.
  runLoop->performBlock([] { ScanAll(); });
}

void DASessionUnscheduleFromRunLoop(const DASessionRef& session, const std::shared_ptr<NSRunLoop>&,
                                    const std::string&) {
  // Only stops callbacks to this session; the timer and watchers keep running.
  if (session) session->scheduled = false;
}

const char* DADiskGetBSDName(const DADiskRef& disk) {
  if (!disk || disk->bsdName().empty()) return nullptr;
  // The returned pointer is valid only while the disk object lives.
  return disk->bsdName().c_str();
}

std::optional<zk::PlistValue> DADiskCopyDescription(const DADiskRef& disk) {
  if (!disk || disk->description().type() != zk::PlistValue::Type::Dictionary) return std::nullopt;
  return disk->description();
}

DADiskRef DADiskCopyWholeDisk(const DADiskRef& disk) {
  if (!disk) return nullptr;
  // A whole disk, or a disk with no whole name, is its own whole disk.
  if (disk->wholeBsdName().empty() || disk->wholeBsdName() == disk->bsdName()) return disk;
  auto it = R().present.find(disk->wholeBsdName());
  if (it != R().present.end()) return DiskOf(it->second);
  // When the whole disk is not present, a bare disk with an empty description is returned.
  return std::make_shared<DADisk>(disk->wholeBsdName(), disk->wholeBsdName(), zk::PlistValue());
}

DADiskRef DADiskCreateFromBSDName(const DASessionRef&, const std::string& name) {
  // A leading "/dev/" is stripped, so "/dev/X" and "X" find the same entry.
  const std::string bsd = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name;
  auto it = R().present.find(bsd);
  if (it == R().present.end()) return nullptr;
  return DiskOf(it->second);
}

namespace {

void RunMountTool(const DADiskRef& disk, const std::string& tool, std::vector<std::string> args,
                  DADiskUnmountCallback callback, void* context) {
  DispatchQueue::Global()->async([disk, tool, args = std::move(args), callback, context] {
    auto result = zk::RunTask(tool, args);
    std::optional<std::string> dissenter;
    // A failed run reports the tool's standard error, or the launch error when it never started;
    // success passes no dissenter.
    if (!result.exitedWith(0))
      dissenter = result.launched ? result.standardError : result.error;
    DispatchQueue::Main()->async([disk, dissenter, callback, context] {
      if (callback) callback(disk, dissenter, context);
    });
  });
}

}  // namespace

void DADiskUnmount(const DADiskRef& disk, unsigned, DADiskUnmountCallback callback, void* context) {
  std::string point;
  if (disk) {
    auto it = R().present.find(disk->bsdName());
    if (it != R().present.end()) point = it->second.mountPoint;
  }
  // A disk that is unknown or has no recorded mount point fails without running umount, and the
  // callback still arrives later on the main queue.
  if (point.empty()) {
    DispatchQueue::Main()->async([disk, callback, context] {
      if (callback) callback(disk, std::string("not mounted"), context);
    });
    return;
  }
  RunMountTool(disk, "/bin/umount", {point}, std::move(callback), context);
}

void DADiskMount(const DADiskRef& disk, const std::optional<std::string>& path, unsigned,
                 DADiskMountCallback callback, void* context) {
  std::string node;
  if (disk) {
    auto it = R().present.find(disk->bsdName());
    // Only entries whose raw source has offset 0 and length 0 get a node to mount.
    if (it != R().present.end() && it->second.raw.offset == 0 && it->second.raw.length == 0)
      node = it->second.raw.path;
  }
  if (node.empty() || !path) {
    DispatchQueue::Main()->async([disk, callback, context] {
      if (callback) callback(disk, std::string("cannot mount"), context);
    });
    return;
  }
  RunMountTool(disk, "/bin/mount", {node, *path}, std::move(callback), context);
}

void DASetDiskSources(std::vector<std::shared_ptr<zk::DiskSource>> sources) {
  Registry& r = R();
  std::vector<std::shared_ptr<zk::DiskSource>> old;
  {
    std::lock_guard<std::mutex> g(r.lock);
    // Old sources are swapped out under the lock but stopped after it is released.
    old.swap(r.sources);
    r.sources = std::move(sources);
    r.useDefaults = false;
  }
  for (auto& s : old) s->StopWatching();
  // If watching was on, it restarts on the new sources.
  if (r.watching) {
    r.watching = false;
    StartWatching();
  }
}

void DAUseDefaultDiskSources() {
  Registry& r = R();
  std::vector<std::shared_ptr<zk::DiskSource>> old;
  {
    std::lock_guard<std::mutex> g(r.lock);
    old.swap(r.sources);
    // sources is left empty, so CurrentSources rebuilds the defaults on next use.
    r.useDefaults = true;
  }
  for (auto& s : old) s->StopWatching();
  if (r.watching) {
    r.watching = false;
    StartWatching();
  }
}

void DASetCommandLineImages(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> g(R().lock);
  R().commandLineImages = std::move(paths);
}

std::vector<std::string> DACommandLineImages() {
  std::lock_guard<std::mutex> g(R().lock);
  return R().commandLineImages;
}

void DAReadImageArguments(int argc, const char* const* argv) {
  std::vector<std::string> images;
  // --image takes the following argument, and a final --image with no value is ignored. For
  // example, {prog, --image, a.img} gives {a.img}.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--image") images.push_back(argv[++i]);
  }
  // Without any --image argument, an earlier list stays in place.
  if (!images.empty()) DASetCommandLineImages(std::move(images));
}

void DARescanNow() { ScanAll(); }

void DASetRescanInterval(double seconds) {
  Registry& r = R();
  // A zero or negative interval falls back to 2 seconds.
  r.interval = seconds > 0 ? seconds : 2.0;
  if (r.timer) {
    r.timer->invalidate();
    // The replacement timer goes on the main run loop in the default mode, wherever the first
    // timer was scheduled.
    r.timer = NSTimer::timerWithTimeInterval_repeats_block(r.interval, true, [](NSTimer&) { ScanAll(); });
    NSRunLoop::mainRunLoop()->addTimer_forMode(r.timer, "kCFRunLoopDefaultMode");
  }
}

namespace zk {

void DAResetForTesting() {
  Registry& r = R();
  std::vector<std::shared_ptr<DiskSource>> old;
  {
    std::lock_guard<std::mutex> g(r.lock);
    old.swap(r.sources);
    r.useDefaults = true;
    r.commandLineImages.clear();
  }
  for (auto& s : old) s->StopWatching();
  r.watching = false;
  // Raw mappings are removed while order still lists the present names.
  for (const auto& name : r.order) RawDevice::Unmap(name);
  r.sessions.clear();
  r.order.clear();
  r.present.clear();
  r.scannedOnce = false;
  if (r.timer) r.timer->invalidate();
  r.timer.reset();
  r.interval = 2.0;
  ClearDiskMounts();
}

}  // namespace zk

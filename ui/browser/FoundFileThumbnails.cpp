/*
 * Queues found files for thumbnails and, on each timer tick, starts up to kRequestsPerTick
 * requests through the fetch function on the global queue. Load records the file in loading_ and
 * runs fetch with a copy of the disk texts. The reply hops to the main queue, where Answered
 * clears loading_ and then hands on the picture, stores the text or marks the file damaged. The
 * object is reached through weak_from_this, so it must be owned by a shared_ptr, and an answer
 * that arrives after it is gone is dropped.
 */
#include "ui/browser/FoundFileThumbnails.h"

#include <algorithm>
#include <mutex>

#include "app/Configuration.h"
#include "disk/NSDiskModel.h"
#include "platform/dispatch/Dispatch.h"
#include "preview/NSFilePreviewFormat.h"
#include "preview/NSFileThumbnailsManager.h"
#include "scan/NSFileData.h"
#include "toolkit/NSString+MyExtensions.h"

FoundFileThumbnails::Fetch FoundFileThumbnails::ServiceFetch() {
  // A few clients, each on one of the shared connections, taken in turn.
  struct Clients {
    std::mutex lock;
    std::vector<std::shared_ptr<NSFileThumbnailsManager>> all;
    size_t next = 0;
  };
  auto clients = std::make_shared<Clients>();
  return [clients](const std::shared_ptr<NSFileData>& file, const Disk& disk, Reply reply) {
    std::shared_ptr<NSFileThumbnailsManager> client;
    {
      std::lock_guard<std::mutex> g(clients->lock);
      // The four clients are made on the first request, under the lock. Each request then takes
      // the next client in turn, so the fifth request goes to the first client again.
      if (clients->all.empty())
        for (int i = 0; i < 4; ++i) clients->all.push_back(NSFileThumbnailsManager::init());
      client = clients->all[clients->next++ % clients->all.size()];
    }
    client->ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        file, disk.bsdName, disk.rootDir, disk.kind, disk.volumeType, file->ScanMode(), std::move(reply));
  };
}

FoundFileThumbnails::FoundFileThumbnails(Fetch fetch) : fetch_(std::move(fetch)) {}

bool FoundFileThumbnails::Wanted(const NSFileData& file) {
  if (file.isDamaged() || !file.PreviewText().empty()) return false;
  return NSFilePreviewFormat::shareInstance()->isThumbnailPreview(NSString_MyExtensions::Suffix(file.FileName()));
}

void FoundFileThumbnails::setDisk(const std::shared_ptr<NSDiskModel>& disk) {
  disk_ = Disk();
  if (!disk) return;
  disk_.bsdName = disk->DAMediaBSDName();
  disk_.rootDir = disk->GetRootDir();
  disk_.kind = disk->DAVolumeKind();
  disk_.volumeType = disk->DAVolumeType();
}

void FoundFileThumbnails::Want(const std::shared_ptr<NSFileData>& file) {
  if (file) queue_.push_back(file);
}

void FoundFileThumbnails::Tick() {
  // After Scrolled sets the count to 2, the next two ticks only count down, and the third may
  // start requests.
  if (StopScrollTime_ >= 1) {
    --StopScrollTime_;
    return;
  }
  if (!Configuration::shareInstance()->isShowThumbnail()) return;
  if (queue_.empty()) return;
  // The first entries take their turn; one whose request is still open
  // waits in the queue.
  std::unordered_set<std::shared_ptr<NSFileData>> taken;
  const size_t look = std::min(kRequestsPerTick, queue_.size());
  for (size_t i = 0; i < look; ++i) {
    const auto file = queue_[i];
    // A file still loading waits in the queue. A file seen twice within the window counts once,
    // and every entry of a taken file leaves the queue, even entries past the window.
    if (isLoading(file) || !taken.insert(file).second) continue;
    Load(file);
  }
  std::erase_if(queue_, [&](const auto& f) { return taken.count(f) != 0; });
}

void FoundFileThumbnails::Load(const std::shared_ptr<NSFileData>& file) {
  if (file->isDamaged()) return;
  // Only what a cell shows is asked for.
  if (isShown && !isShown(*file)) return;
  if (!file->PreviewText().empty()) {
    // A known text is shown at once, with nullptr as the picture, and no request is made.
    if (handlerLoaded) handlerLoaded(file, nullptr);
    return;
  }
  loading_.insert(file);
  std::weak_ptr<FoundFileThumbnails> weak = weak_from_this();
  // The reply may run on any thread. Its answer is applied on the main queue, and only if this
  // object still exists.
  auto reply = [weak, file](std::shared_ptr<NSImage> image, Text text) {
    dispatch_async(dispatch_get_main_queue(), [weak, file, image = std::move(image), text = std::move(text)] {
      if (auto self = weak.lock()) self->Answered(file, image, text);
    });
  };
  // fetch_ and disk_ are copied into the block, so a later setDisk does not change a request
  // already started.
  dispatch_async(DispatchQueue::Global(), [fetch = fetch_, file, disk = disk_, reply = std::move(reply)] {
    fetch(file, disk, reply);
  });
}

void FoundFileThumbnails::Answered(const std::shared_ptr<NSFileData>& file, std::shared_ptr<NSImage> image,
                                   const Text& text) {
  loading_.erase(file);
  if (image) {
    if (handlerLoaded) handlerLoaded(file, std::move(image));
  } else if (text && !text->empty()) {
    file->setPreviewText(*text);
    if (handlerLoaded) handlerLoaded(file, nullptr);
  } else {
    // No picture and no non-empty text marks the file damaged without calling handlerLoaded;
    // Wanted and Load skip it from then on.
    file->setIsDamaged(true);
  }
}

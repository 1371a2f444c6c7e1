// The thumbnails of the found files the grid shows. The grid names each
// file whose cell wants a thumbnail; a 0.5-second timer starts at most five
// requests a tick, none while the user scrolls, and only for files a cell
// still shows. An answer belongs to the found file that was asked for (the
// file object itself, never its name: two found files may share a name):
// a text is kept in the file, a file with neither picture nor text is
// marked damaged and never asked again, and the grid shows the answer in
// whichever cell shows that file now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class NSDiskModel;
class NSFileData;
class NSImage;

class FoundFileThumbnails : public std::enable_shared_from_this<FoundFileThumbnails> {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using Text = std::optional<std::string>;
  // The texts of the scanned volume a request carries (none for a disk
  // without a volume).
  struct Disk {
    Text bsdName, rootDir, kind, volumeType;
  };
  using Reply = std::function<void(std::shared_ptr<NSImage> image, Text text)>;
  // Asks the scan service for one file's thumbnail; `reply` runs once, on
  // any thread.
  using Fetch = std::function<void(const std::shared_ptr<NSFileData>& file, const Disk& disk, Reply reply)>;

  static constexpr size_t kRequestsPerTick = 5;
  static constexpr int32_t kTicksAfterScroll = 2;

  // The requests over the preview clients' shared connections to the scan
  // service.
  static Fetch ServiceFetch();
  explicit FoundFileThumbnails(Fetch fetch);

  // Whether a thumbnail is worth asking for: not damaged, no text known,
  // and an extension that has thumbnails.
  static bool Wanted(const NSFileData& file);

  // Whether a cell still shows the file (asked when its turn comes).
  std::function<bool(const NSFileData& file)> isShown;
  // An answer came for the file (main thread): the picture, or nullptr when
  // the file's text (its PreviewText) is what to show.
  std::function<void(const std::shared_ptr<NSFileData>& file, std::shared_ptr<NSImage> image)> handlerLoaded;

  void setDisk(const std::shared_ptr<NSDiskModel>& disk);
  // The file's cell came into view: it joins the queue (a file may stand
  // in it more than once).
  void Want(const std::shared_ptr<NSFileData>& file);
  // The grid scrolled: the next two ticks start nothing.
  void Scrolled() { StopScrollTime_ = kTicksAfterScroll; }
  // The timer's tick.
  void Tick();

  const FileList& Queue() const { return queue_; }
  bool isLoading(const std::shared_ptr<NSFileData>& file) const { return loading_.count(file) != 0; }
  int32_t StopScrollTime() const { return StopScrollTime_; }

 private:
  // Starts the file's request, or ends its turn without one.
  void Load(const std::shared_ptr<NSFileData>& file);
  void Answered(const std::shared_ptr<NSFileData>& file, std::shared_ptr<NSImage> image, const Text& text);

  Fetch fetch_;
  Disk disk_;
  FileList queue_;
  std::unordered_set<std::shared_ptr<NSFileData>> loading_;
  int32_t StopScrollTime_ = 0;
};

/*
 * Loads thin 64-bit Mach-O files into anonymous memory and keeps the list of loaded images that
 * the dyld-style query and notification functions read. zk_dyld_load_image reads the whole file
 * and has parse_segments check the load commands. It then copies every mappable segment into one
 * reservation, rebases it through zk_dyld_apply_rebases, sets each segment's protection, publishes
 * the image and calls the add callbacks. g_images, g_add and g_remove are shared under g_mutex,
 * and both callback lists are called with it held.
 */
#include "platform/mach/zk_dyld.h"

#include "platform/mach/zk_dyld_rebase.h"
#include "platform/mach/zk_macho.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Caps on the bytes read from the file (64 MiB) and on the address range reserved for its segments
// (256 MiB).
constexpr uint64_t kMaxImageFile = 64ull << 20;
constexpr uint64_t kMaxImageSpan = 256ull << 20;

// header points into the mapping; base and span are what munmap needs on unload; slide is the
// mapping address minus the lowest preferred segment address.
struct LoadedImage {
  const mach_header* header;
  intptr_t slide;
  std::string path;
  void* base;
  size_t span;
};

struct Segment {
  uint64_t vmaddr, vmsize, fileoff, filesize;
  int32_t initprot;
};

// Recursive: a callback may ask for the path of the image it is told about.
std::recursive_mutex g_mutex;
std::vector<LoadedImage> g_images;
std::vector<zk_dyld_image_callback> g_add;
std::vector<zk_dyld_image_callback> g_remove;

// Refuses reads that would run past the end; the check is written as a subtraction so a huge
// offset cannot wrap the sum.
template <class T>
bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  if (offset > file.size() || sizeof(T) > file.size() - offset) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

bool parse_segments(const std::vector<uint8_t>& file, std::vector<Segment>* segments,
                    std::string* error) {
  mach_header_64 header;
  if (!read_at(file, 0, &header) || header.magic != MH_MAGIC_64) {
    *error = "not a thin 64-bit little-endian Mach-O image";
    return false;
  }
  // end bounds every load command, so a command claiming bytes past sizeofcmds is rejected even
  // when the file itself is long enough.
  uint64_t end = sizeof(header) + uint64_t(header.sizeofcmds);
  if (end > file.size()) {
    *error = "load commands run past the end of the file";
    return false;
  }
  uint64_t at = sizeof(header);
  for (uint32_t i = 0; i < header.ncmds; ++i) {
    load_command lc;
    // Each command must fit in the command area and claim at least its own header, otherwise at
    // would stop advancing or step outside it.
    if (at + sizeof(lc) > end || !read_at(file, at, &lc) || lc.cmdsize < sizeof(lc) ||
        at + lc.cmdsize > end) {
      *error = "malformed load command";
      return false;
    }
    if (lc.cmd == LC_SEGMENT_64) {
      segment_command_64 seg;
      if (lc.cmdsize < sizeof(seg) || !read_at(file, at, &seg)) {
        *error = "segment command too short";
        return false;
      }
      // The last test catches vmaddr + vmsize wrapping past 2^64, which would break the span
      // arithmetic in zk_dyld_load_image.
      if (seg.filesize > seg.vmsize || seg.fileoff > file.size() ||
          seg.filesize > file.size() - seg.fileoff || seg.vmaddr + seg.vmsize < seg.vmaddr) {
        *error = "segment outside the file or the address space";
        return false;
      }
      // Segments with no size or no access are skipped, so they neither widen the reserved range
      // nor get copied.
      if (seg.vmsize != 0 && seg.initprot != 0)
        segments->push_back({seg.vmaddr, seg.vmsize, seg.fileoff, seg.filesize, seg.initprot});
    }
    at += lc.cmdsize;
  }
  if (segments->empty()) {
    *error = "no mappable segment";
    return false;
  }
  return true;
}

}  // namespace

// Existing images are replayed to the new callback while the lock is held, so an image loaded by
// another thread at the same moment is neither missed nor reported twice.
void _dyld_register_func_for_add_image(zk_dyld_image_callback func) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_add.push_back(func);
  for (const LoadedImage& image : g_images) func(image.header, image.slide);
}

void _dyld_register_func_for_remove_image(zk_dyld_image_callback func) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_remove.push_back(func);
}

uint32_t _dyld_image_count() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return static_cast<uint32_t>(g_images.size());
}

const mach_header* _dyld_get_image_header(uint32_t index) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return index < g_images.size() ? g_images[index].header : nullptr;
}

intptr_t _dyld_get_image_vmaddr_slide(uint32_t index) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return index < g_images.size() ? g_images[index].slide : 0;
}

// The pointer points into g_images and can dangle once an image is loaded or unloaded, since the
// vector may move or erase the string.
const char* _dyld_get_image_name(uint32_t index) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return index < g_images.size() ? g_images[index].path.c_str() : nullptr;
}

const char* zk_dyld_image_path(const mach_header* mh) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  for (const LoadedImage& image : g_images)
    if (image.header == mh) return image.path.c_str();
  return nullptr;
}

const mach_header* zk_dyld_load_image(const char* path, std::string* error) {
  std::string ignored;
  // Lets callers pass nullptr without every error path checking it.
  if (error == nullptr) error = &ignored;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string("cannot open ") + path;
    return nullptr;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg returns -1 on failure, which the size < 0 test rejects.
  if (size < 0 || uint64_t(size) > kMaxImageFile) {
    *error = "image file too large";
    return nullptr;
  }
  in.seekg(0);
  std::vector<uint8_t> file(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(file.data()), size)) {
    *error = "cannot read image file";
    return nullptr;
  }
  std::vector<Segment> segments;
  if (!parse_segments(file, &segments, error)) return nullptr;

  // low and high become the lowest and highest preferred addresses over all segments; text is the
  // segment whose file bytes start at offset 0 and so hold the Mach-O header.
  uint64_t low = UINT64_MAX, high = 0;
  const Segment* text = nullptr;
  for (const Segment& s : segments) {
    low = std::min(low, s.vmaddr);
    high = std::max(high, s.vmaddr + s.vmsize);
    if (s.fileoff == 0 && s.filesize >= sizeof(mach_header_64)) text = &s;
  }
  if (text == nullptr) {
    *error = "no segment holds the header";
    return nullptr;
  }
  const uint64_t page = 4096;
  // Example: segments spanning 0x100000000 to 0x100004123 give low 0x100000000 and span 0x5000,
  // five pages.
  low &= ~(page - 1);
  uint64_t span = ((high - low) + page - 1) & ~(page - 1);
  if (span == 0 || span > kMaxImageSpan) {
    *error = "image span too large";
    return nullptr;
  }
  // Mapped writable at first so segments can be copied and rebased; final protections are set
  // afterwards. The kernel picks the address, so the slide differs between loads.
  void* base = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    *error = "cannot reserve memory for the image";
    return nullptr;
  }
  auto* b = static_cast<uint8_t*>(base);
  // Each segment lands at its offset from low; bytes between filesize and vmsize stay zero from
  // the anonymous mapping.
  for (const Segment& s : segments) std::memcpy(b + (s.vmaddr - low), file.data() + s.fileoff, s.filesize);
  // Pointers in the image's data hold preferred addresses until rebased.
  if (!zk_dyld_apply_rebases(file, b, low, span,
                             static_cast<int64_t>(reinterpret_cast<uintptr_t>(b) - low), error)) {
    munmap(base, span);
    return nullptr;
  }
  // Protections are applied per page range and only the read and write bits of initprot are used,
  // so no page is executable; two segments sharing a page leave it with the later one's
  // protection.
  for (const Segment& s : segments) {
    uint64_t start = (s.vmaddr - low) & ~(page - 1);
    uint64_t end = ((s.vmaddr - low + s.vmsize) + page - 1) & ~(page - 1);
    int prot = PROT_NONE;
    if (s.initprot & 1) prot |= PROT_READ;
    if (s.initprot & 2) prot |= PROT_WRITE;
    mprotect(b + start, end - start, prot);
  }
  LoadedImage image;
  image.header = reinterpret_cast<const mach_header*>(b + (text->vmaddr - low));
  image.slide = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(b) - low);
  image.path = path;
  image.base = base;
  image.span = span;
  // The lock is taken only to publish: reading and mapping run unlocked, and the add callbacks run
  // after push_back so the query functions already list the new image.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_images.push_back(image);
  for (zk_dyld_image_callback func : g_add) func(image.header, image.slide);
  return image.header;
}

bool zk_dyld_unload_image(const mach_header* mh) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = std::find_if(g_images.begin(), g_images.end(),
                         [mh](const LoadedImage& i) { return i.header == mh; });
  if (it == g_images.end()) return false;
  // Remove callbacks run before munmap, so they can still read the image's header.
  for (zk_dyld_image_callback func : g_remove) func(it->header, it->slide);
  munmap(it->base, it->span);
  g_images.erase(it);
  return true;
}

// Loaded images stay mapped and listed; only the callback lists are emptied.
void zk_dyld_reset_callbacks_for_testing() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_add.clear();
  g_remove.clear();
}

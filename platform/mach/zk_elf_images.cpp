/*
 * Tracks the system loader's objects and reports additions and removals to registered watchers.
 * list_loaded snapshots dl_iterate_phdr, keying each object by header_of; g_known holds the keys
 * last reported, and zk_elf_images_refresh diffs a new snapshot against it. Watchers and g_known
 * are shared under g_lock, which is held while callbacks run and is not recursive, so a callback
 * must not call zk_elf_images_register or zk_elf_images_refresh.
 */
#include "platform/mach/zk_elf_images.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Watcher {
  zk_elf_image_added added;
  zk_elf_image_removed removed;
  void* context;
};

std::mutex g_lock;
std::vector<Watcher> g_watchers;
std::vector<uintptr_t> g_known;  // headers of the objects reported so far

// Objects with no PT_LOAD segment give 0 and are left out of the lists.
uintptr_t header_of(const dl_phdr_info* info) {
  uintptr_t low = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low) low = info->dlpi_phdr[i].p_vaddr;
  return low == UINTPTR_MAX ? 0 : info->dlpi_addr + low;
}

std::string exe_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // readlink adds no terminator, so the string is built from the returned length.
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

struct Loaded {
  uintptr_t header;
  std::string path;
  zk_elf_image image;
};

std::vector<Loaded> list_loaded() {
  std::vector<Loaded> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* v = static_cast<std::vector<Loaded>*>(data);
        uintptr_t header = header_of(info);
        if (header == 0) return 0;
        Loaded l;
        l.header = header;
        // The first object is the main program, which the loader names "".
        l.path = (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') ? (v->empty() ? exe_path() : "")
                                                                             : info->dlpi_name;
        l.image = {nullptr, info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum};
        v->push_back(std::move(l));
        return 0;
      },
      &out);
  // path is filled in only once the vector is complete, since push_back may move the strings and
  // invalidate earlier c_str pointers.
  for (auto& l : out) l.image.path = l.path.c_str();
  return out;
}

}  // namespace

void zk_elf_images_register(zk_elf_image_added added, zk_elf_image_removed removed, void* context) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_watchers.push_back({added, removed, context});
  // The first registration seeds g_known, so objects already loaded count as known without any
  // watcher being told of them twice.
  if (g_known.empty())
    for (const auto& l : list_loaded()) g_known.push_back(l.header);
  // Only objects already in g_known are replayed to the new watcher; ones loaded since the last
  // refresh reach every watcher at the next refresh.
  for (const auto& l : list_loaded())
    if (std::find(g_known.begin(), g_known.end(), l.header) != g_known.end() && added) added(&l.image, context);
}

void zk_elf_images_refresh() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Loaded> now = list_loaded();
  std::vector<uintptr_t> next;
  for (const auto& l : now) {
    next.push_back(l.header);
    if (std::find(g_known.begin(), g_known.end(), l.header) == g_known.end())
      for (const auto& w : g_watchers)
        if (w.added) w.added(&l.image, w.context);
  }
  for (uintptr_t h : g_known)
    if (std::find(next.begin(), next.end(), h) == next.end())
      for (const auto& w : g_watchers)
        if (w.removed) w.removed(h, w.context);
  g_known = std::move(next);
}

void* zk_dlopen(const char* path, int flags) {
  void* handle = dlopen(path, flags);
  // A failed dlopen loads nothing, so no refresh is run; zk_dlclose refreshes whatever dlclose
  // returns.
  if (handle != nullptr) zk_elf_images_refresh();
  return handle;
}

int zk_dlclose(void* handle) {
  int rc = dlclose(handle);
  zk_elf_images_refresh();
  return rc;
}

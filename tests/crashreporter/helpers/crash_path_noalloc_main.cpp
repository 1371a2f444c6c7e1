// Checks that the crash-path calls never allocate: malloc and its family
// are interposed and count calls while a check runs. Built without
// sanitizers (they interpose the allocator themselves).
#include "crashreporter/async/zkcrash_async_file.h"
#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/async/zkcrash_async_macho_symtab.h"
#include "crashreporter/async/zkcrash_async_symbol.h"
#include "crashreporter/async/zkframe_cursor.h"
#include "platform/mach/zk_thread.h"
#include "platform/mach/zk_dyld.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
// The C library's own allocator entry points. The interposed functions below forward to these, so
// counting never calls back into itself.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Counting is on only while a check's body runs. volatile keeps the flag and the count in memory
// around the calls.
volatile bool g_counting = false;
volatile int g_allocations = 0;
// Every interposed function calls this first, free included, so any allocator traffic fails a
// check, not just allocation.
void Count() {
  if (g_counting) g_allocations = g_allocations + 1;
}
}  // namespace

extern "C" {
// Defining malloc and its family in the executable interposes them over the C library's versions
// for the whole process, so calls from library code are counted too.
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  Count();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) {
  Count();
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
// Forwards to memalign as well, with the alignment first.
void* aligned_alloc(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
// Returns 0 on success and a non-zero code when no memory came back, as posix_memalign callers
// expect.
int posix_memalign(void** out, size_t a, size_t n) {
  Count();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;
}
}

namespace {

// Number of failed checks; main exits with 1 when it is non-zero.
int g_failures = 0;

// Runs body with counting on. The check fails if body returns false or if any allocator call
// happened in between. The count is reset first, so each check sees only its own calls. Results go
// to stdout, because descriptor 2 points at /dev/null while the checks run.
template <class F>
void Check(const char* what, F&& body) {
  g_allocations = 0;
  g_counting = true;
  bool ok = body();
  g_counting = false;
  if (!ok || g_allocations != 0) {
    ++g_failures;
    fprintf(stdout, "FAIL %s: result %s, %d allocation(s)\n", what, ok ? "ok" : "wrong", g_allocations);
  } else {
    fprintf(stdout, "ok   %s\n", what);
  }
}

// Symbol callback that ignores the name and only counts reports, through the int that context
// points at.
void IgnoreSymbol(zk_vm_address_t, const char*, void* context) { ++*static_cast<int*>(context); }

// A capture of the calling thread inside the fixture's call chain, and a
// walk of its stack that names every frame it can.
struct ChainWalk {
  zkcrash_async_image_list* list;
  zkcrash_async_image* image;
  zkcrash_async_symbol_cache* cache;
  // Frames stepped so far; the walk stops at 6.
  int frames;
  // Names reported for frames whose IP lies in image.
  int named;
};

// Callback given the captured state. It steps a cursor over at most 6 frames and, for each IP
// inside the chain image, looks up its symbol through the shared cache. A failed lookup fails the
// walk with ZKCRASH_EUNKNOWN.
zkcrash_error_t WalkAndName(zkcrash_async_thread_state* state, void* context) {
  auto* walk = static_cast<ChainWalk*>(context);
  zkframe_cursor cursor;
  zkframe_cursor_init(&cursor, mach_task_self(), state, walk->list);
  while (walk->frames < 6 && zkframe_cursor_next(&cursor) == ZKFRAME_ESUCCESS) {
    ++walk->frames;
    zkcrash_greg_t ip = 0;
    zkframe_cursor_get_reg(&cursor, ZKCRASH_REG_IP, &ip);
    if (zkcrash_async_macho_contains_address(walk->image, ip) &&
        zkcrash_async_find_symbol(walk->image, ZKCRASH_ASYNC_SYMBOL_STRATEGY_ALL, walk->cache, ip, IgnoreSymbol,
                                  &walk->named) != ZKCRASH_ESUCCESS)
      return ZKCRASH_EUNKNOWN;
  }
  zkframe_cursor_free(&cursor);
  return ZKCRASH_ESUCCESS;
}

// Signature used to call the fixture's entry point: the capture function, the callback and its
// context are passed as plain pointers, with a seed value.
typedef long (*ChainFn)(void* capture, void* callback, void* context, long seed);

// Busy-waits with acquire loads until main stores 1, keeping a live sibling thread that can be
// suspended and read.
void* Spin(void* flag) {
  while (!__atomic_load_n(static_cast<int*>(flag), __ATOMIC_ACQUIRE)) {
  }
  return nullptr;
}

}  // namespace

int main() {
  // The interposer must see an ordinary allocation, or the checks prove nothing.
  g_allocations = 0;
  g_counting = true;
  // The allocation goes through the interposed malloc; volatile on the pointer keeps the call from
  // being dropped.
  char* volatile copy = strdup("seen");
  g_counting = false;
  free(copy);
  if (g_allocations == 0) {
    fprintf(stdout, "FAIL the allocator is not interposed\n");
    return 1;
  }
  // Set-up, off the crash path: load a fixture and list it.
  std::string path = std::string(ZK_TEST_DIR) + "/fixtures/macho/libsyms.dylib";
  std::string error;
  const mach_header* header = zk_dyld_load_image(path.c_str(), &error);
  if (header == nullptr) {
    fprintf(stdout, "FAIL cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // The checks below look up addresses at fixed offsets from this header.
  const uint64_t header_addr = reinterpret_cast<uint64_t>(header);
  zkcrash_async_image_list list;
  zkcrash_nasync_image_list_init(&list, mach_task_self());
  zkcrash_nasync_image_list_append(&list, header_addr, path.c_str());
  long page = sysconf(_SC_PAGESIZE);
  // Three pages: the first is readable and holds a NUL-terminated run of 'a', the second is made
  // inaccessible, and the third is unmapped. Together they give one address for each of a task
  // read's success, access-denied and not-found outcomes.
  auto* pages = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  memset(pages, 'a', page);
  // A string starting at pages+100 therefore has length page-101, for example 3995 with 4096-byte
  // pages, as checked later.
  pages[page - 1] = '\0';
  mprotect(pages + page, page, PROT_NONE);
  munmap(pages + 2 * page, page);
  int devnull = open("/dev/null", O_WRONLY);
  // The original descriptor 2 is kept here and restored once all checks are done.
  int saved_stderr = dup(2);
  dup2(devnull, 2);  // the log lines of the failure cases go nowhere

  // Formatting a line with integer, string and hex arguments must not allocate.
  Check("log line", [] {
    zkcrash_async_log_line("check", 1, "value %d %s 0x%llx", 5, "text", 0x1234ull);
    return true;
  });
  Check("task reads", [&] {
    uint8_t buf[16];
    uint32_t v;
    return zkcrash_async_task_memcpy(mach_task_self(), reinterpret_cast<uint64_t>(pages), 0, buf, 16) == ZKCRASH_ESUCCESS &&
           zkcrash_async_task_memcpy(mach_task_self(), reinterpret_cast<uint64_t>(pages + page), 0, buf, 1) == ZKCRASH_EACCESS &&
           zkcrash_async_task_memcpy(mach_task_self(), reinterpret_cast<uint64_t>(pages + 2 * page), 0, buf, 1) == ZKCRASH_ENOTFOUND &&
           zkcrash_async_task_read_uint32(mach_task_self(), zkcrash_async_byteorder_swapped(), header_addr, 0, &v) == ZKCRASH_ESUCCESS &&
           zk_mach_thread_self() != 0 && zkcrash_async_strerror(5) != nullptr;
  });
  Check("buffered file", [&] {
    zkcrash_async_file file;
    char big[600] = {};
    // dup gives the file its own descriptor to close. A short write followed by a larger one also
    // exercises the file's buffering before the explicit flush.
    return zkcrash_async_file_init(&file, dup(devnull), 0) && zkcrash_async_file_write(&file, "abc", 3) &&
           zkcrash_async_file_write(&file, big, sizeof(big)) && zkcrash_async_file_flush(&file) &&
           zkcrash_async_file_close(&file);
  });
  // Each memory-object check runs once per mode. zkcrash_async_mobject_set_mode sets the mode for
  // objects made afterwards, not for one object.
  for (auto mode : {ZKCRASH_ASYNC_MOBJECT_COPY, ZKCRASH_ASYNC_MOBJECT_IDENTITY}) {
    zkcrash_async_mobject_set_mode(mode);
    Check(mode == ZKCRASH_ASYNC_MOBJECT_COPY ? "memory object (copy)" : "memory object (identity)", [&] {
      zkcrash_async_mobject mobj;
      // Asks for 2*page bytes from pages+10, but the length comes back as page-10 (4086 with
      // 4096-byte pages): the object ends where the readable first page ends.
      if (zkcrash_async_mobject_init(&mobj, mach_task_self(), reinterpret_cast<uint64_t>(pages) + 10, 2 * page, false) !=
          ZKCRASH_ESUCCESS)
        return false;
      uint64_t v;
      bool ok = zkcrash_async_mobject_length(&mobj) == static_cast<uint64_t>(page - 10) &&
                zkcrash_async_mobject_read_uint64(&mobj, zkcrash_async_byteorder_direct(), reinterpret_cast<uint64_t>(pages), 16, &v) ==
                    ZKCRASH_ESUCCESS &&
                zkcrash_async_mobject_remap_address(&mobj, reinterpret_cast<uint64_t>(pages), 0, 1) == nullptr;
      zkcrash_async_mobject_free(&mobj);
      zkcrash_async_mobject mobj2;
      // The same size from pages, with the last argument true, must fail with ENOMEM; the range
      // spans the inaccessible second page.
      ok = ok && zkcrash_async_mobject_init(&mobj2, mach_task_self(), reinterpret_cast<uint64_t>(pages), 2 * page, true) == ZKCRASH_ENOMEM;
      return ok;
    });
  }
  // Later checks run in copy mode again, since the loop left identity mode set.
  zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
  Check("image list walk, Mach-O commands, sections, symbols, strings", [&] {
    // Reading is turned on around the lookups and off again before the check returns.
    zkcrash_async_image_list_set_reading(&list, true);
    // 0x3c0 past the header lies inside the fixture, so the one listed image is found, and nothing
    // follows it in the list.
    zkcrash_async_image* image = zkcrash_async_image_containing_address(&list, header_addr + 0x3c0);
    bool ok = image != nullptr && zkcrash_async_image_list_next(&list, image) == nullptr;
    if (ok) {
      ok = zkcrash_async_macho_find_command(image, LC_UUID) != nullptr &&
           zkcrash_async_macho_find_segment_cmd(image, "__LINKEDIT") != nullptr &&
           zkcrash_async_macho_next_command_type(image, nullptr, LC_SYMTAB) != nullptr;
      zkcrash_async_mobject unwind;
      ok = ok && zkcrash_async_macho_map_section(image, "__TEXT", "__unwind_info", &unwind) == ZKCRASH_ESUCCESS;
      if (ok) zkcrash_async_mobject_free(&unwind);
      zkcrash_async_macho_mapped_segment seg;
      ok = ok && zkcrash_async_macho_map_segment(image, "__DATA", &seg) == ZKCRASH_ESUCCESS;
      if (ok) zkcrash_async_macho_mapped_segment_free(&seg);
      int calls = 0;
      // The address 0x3e4 past the header must be reported to the callback exactly once.
      ok = ok && zkcrash_async_macho_find_symbol_by_pc(image, header_addr + 0x3e4, IgnoreSymbol, &calls) == ZKCRASH_ESUCCESS &&
           calls == 1;
      zkcrash_async_macho_string str;
      uint64_t length = 0;
      const char* text = nullptr;
      // The string is read from the scratch pages, not from the image; its length runs up to the
      // NUL placed at the end of the first page.
      zkcrash_async_macho_string_init(&str, image, reinterpret_cast<uint64_t>(pages) + 100);
      ok = ok && zkcrash_async_macho_string_get_length(&str, &length) == ZKCRASH_ESUCCESS && length == static_cast<uint64_t>(page - 101) &&
           zkcrash_async_macho_string_get_pointer(&str, &text) == ZKCRASH_ESUCCESS;
      zkcrash_async_macho_string_free(&str);
    }
    zkcrash_async_image_list_set_reading(&list, false);
    return ok;
  });

  // The unwinding and naming path: capture, cursor with every reader,
  // symbol table and Objective-C lookups.
  std::string chain_path = std::string(ZK_TEST_DIR) + "/fixtures/macho/libunwind_chain.dylib";
  std::string objc_path = std::string(ZK_TEST_DIR) + "/fixtures/objc/libobjc_classes.dylib";
  const mach_header* chain = zk_dyld_load_image(chain_path.c_str(), &error);
  const mach_header* objc = zk_dyld_load_image(objc_path.c_str(), &error);
  if (chain == nullptr || objc == nullptr) {
    fprintf(stdout, "FAIL cannot load the unwind or Objective-C fixture: %s\n", error.c_str());
    return 1;
  }
  zkcrash_async_image_list chain_list;
  zkcrash_nasync_image_list_init(&chain_list, mach_task_self());
  zkcrash_nasync_image_list_append(&chain_list, reinterpret_cast<uint64_t>(chain), chain_path.c_str());
  zkcrash_nasync_image_list_append(&chain_list, reinterpret_cast<uint64_t>(objc), objc_path.c_str());
  // Reading stays on through the walk and both lookups, so the list can be used inside the
  // callback.
  zkcrash_async_image_list_set_reading(&chain_list, true);
  // Images come back in the order they were appended: the chain fixture, then the Objective-C one.
  zkcrash_async_image* chain_image = zkcrash_async_image_list_next(&chain_list, nullptr);
  zkcrash_async_image* objc_image = zkcrash_async_image_list_next(&chain_list, chain_image);
  // Makes the chain fixture's text executable so its code can be called below; text_size bounds
  // the change.
  mprotect(const_cast<mach_header*>(chain), chain_image->text_size, PROT_READ | PROT_EXEC);
  zkcrash_async_symbol_cache cache;
  // One cache serves both the stack walk and the Objective-C lookup, and it is freed after both.
  zkcrash_async_symbol_cache_init(&cache);
  Check("capture, stack walk and symbol lookup", [&] {
    ChainWalk walk = {&chain_list, chain_image, &cache, 0, 0};
    // The function and the callback go across as opaque pointers. The check needs at least 5
    // frames walked, out of the callback's cap of 6, and exactly 4 of them named inside the chain
    // image.
    auto run = reinterpret_cast<ChainFn>(reinterpret_cast<uint64_t>(chain) + 0x3d0);  // chain_dwarf
    run(reinterpret_cast<void*>(&zkcrash_async_thread_state_current), reinterpret_cast<void*>(&WalkAndName), &walk, 3);
    return walk.frames >= 5 && walk.named == 4;
  });
  Check("Objective-C method lookup", [&] {
    int named = 0;
    // One method name must be reported for the address 0x5f4 past the Objective-C fixture's
    // header.
    return zkcrash_async_find_symbol(objc_image, ZKCRASH_ASYNC_SYMBOL_STRATEGY_OBJC, &cache,
                                     reinterpret_cast<uint64_t>(objc) + 0x5f4, IgnoreSymbol, &named) == ZKCRASH_ESUCCESS &&
           named == 1;
  });
  zkcrash_async_symbol_cache_free(&cache);
  zkcrash_async_image_list_set_reading(&chain_list, false);
  // The flag Spin waits on; main sets it after the sibling-thread check.
  int stop = 0;
  pthread_t spinner;
  pthread_create(&spinner, nullptr, Spin, &stop);
  pid_t spinner_tid = 0;
  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t count = 0;
  // Keeps the last listed thread that is not the calling one as the spinner. The list's memory is
  // then given back with mach_vm_deallocate.
  if (task_threads(mach_task_self(), &threads, &count) == KERN_SUCCESS) {
    for (mach_msg_type_number_t i = 0; i < count; ++i)
      if (static_cast<pid_t>(threads[i]) != static_cast<pid_t>(zk_mach_thread_self())) spinner_tid = threads[i];
    mach_vm_deallocate(mach_task_self(), reinterpret_cast<mach_vm_address_t>(threads), count * sizeof(thread_t));
  }
  // Suspends the spinner, reads its register state and then resumes it in every case. The check
  // passes only if suspend, read and resume all succeed.
  Check("parking and reading a sibling thread", [&] {
    zkcrash_async_thread_state state;
    bool ok = thread_suspend(spinner_tid) == KERN_SUCCESS &&
              zkcrash_async_thread_state_mach_thread_init(&state, spinner_tid) == ZKCRASH_ESUCCESS;
    return thread_resume(spinner_tid) == KERN_SUCCESS && ok;
  });
  // This release store pairs with Spin's acquire load; it ends the loop so the thread can be
  // joined.
  __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
  pthread_join(spinner, nullptr);
  zkcrash_nasync_image_list_free(&chain_list);
  zk_dyld_unload_image(chain);
  zk_dyld_unload_image(objc);

  // Descriptor 2 goes back to its saved target before cleanup. The failure summary, like each
  // check's line, goes to stdout.
  dup2(saved_stderr, 2);
  zkcrash_nasync_image_list_free(&list);
  zk_dyld_unload_image(header);
  if (g_failures != 0) fprintf(stdout, "%d check(s) failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}

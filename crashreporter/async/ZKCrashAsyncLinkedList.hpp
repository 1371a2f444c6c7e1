// A doubly linked list whose readers never lock: writers serialise on a
// spin lock and publish links with sequentially consistent atomics; readers
// count themselves in and walk the next links, also inside a signal
// handler. A node removed while any reader is counted is never freed: it
// goes to a free list (still readable, its next link leading into the free
// list) and is reused by a later insertion.
//
// Writers allocate nodes (malloc) and so never run on a crash path; readers
// (set_reading, next, node::value) are async-signal-safe.
#pragma once

#include "crashreporter/async/zkcrash_async.h"
#include "platform/mach/zk_spinlock.h"

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

namespace zkcrash {
namespace ZK_ {
namespace async {

template <typename T>
class async_list {
  static_assert(std::is_trivially_copyable_v<T>, "list values are copied word by word");

 public:
  class node {
   public:
    explicit node(T value) : _prev(nullptr), _next(nullptr) { store(value); }

    // A copy of the value. A reader may stand on a node that a writer
    // recycles meanwhile; the value is therefore moved in whole words with
    // atomic loads and stores (a reader sees the old or the new word), the
    // store releasing and the load acquiring, so that what a new value
    // points to is complete when the reader sees it.
    T value() const {
      Words copy;
      for (size_t i = 0; i < kWords; ++i) copy.w[i] = __atomic_load_n(&_value.w[i], __ATOMIC_ACQUIRE);
      T out;
      std::memcpy(static_cast<void*>(&out), copy.w, sizeof(T));
      return out;
    }

    // New value, no links.
    void reset(T value) {
      store(value);
      _prev = nullptr;
      _next.store(nullptr);
    }

    static void* operator new(size_t size) {
      void* ptr = malloc(size);
      if (!(ptr != nullptr)) zkcrash_async_assert_fail("ptr != __null", "operator new", "ZKCrashAsyncLinkedList.hpp", __LINE__);
      return ptr;
    }
    static void operator delete(void* ptr) { free(ptr); }

   private:
    friend class async_list;
    static constexpr size_t kWords = (sizeof(T) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t);
    struct Words {
      uintptr_t w[kWords];
    };

    void store(const T& value) {
      Words copy{};
      std::memcpy(copy.w, static_cast<const void*>(&value), sizeof(T));
      for (size_t i = 0; i < kWords; ++i) __atomic_store_n(&_value.w[i], copy.w[i], __ATOMIC_RELEASE);
    }

    Words _value;
    node* _prev;  // writers only
    std::atomic<node*> _next;
  };

  async_list() : _write_lock(OS_SPINLOCK_INIT), _head(nullptr), _tail(nullptr), _refcount(0), _free(nullptr) {}

  ~async_list() {
    free_list(_head.load());
    free_list(_free);
  }

  async_list(const async_list&) = delete;
  async_list& operator=(const async_list&) = delete;

  void nasync_append(T value) {
    OSSpinLockLock(&_write_lock);
    node* n = take_node(value);
    full_fence();
    if (_tail == nullptr) {
      _tail = n;
      node* expected = nullptr;
      if (!_head.compare_exchange_strong(expected, n))
        ZKCRASH_ASYNC_LOG("An async image head was set with tail == NULL despite holding lock.");
    } else {
      node* expected = nullptr;
      if (!_tail->_next.compare_exchange_strong(expected, n))
        ZKCRASH_ASYNC_LOG("Failed to append to image list despite holding lock");
      n->_prev = _tail;
      _tail = n;
    }
    OSSpinLockUnlock(&_write_lock);
  }

  void nasync_prepend(T value) {
    OSSpinLockLock(&_write_lock);
    node* n = take_node(value);
    full_fence();
    if (_tail == nullptr) {
      _tail = n;
      node* expected = nullptr;
      if (!_head.compare_exchange_strong(expected, n))
        ZKCRASH_ASYNC_LOG("An async image head was set with tail == NULL despite holding lock.");
    } else {
      node* old_head = _head.load();
      n->_next.store(old_head);
      n->_prev = nullptr;
      old_head->_prev = n;
      full_fence();
      if (!_head.compare_exchange_strong(old_head, n))
        ZKCRASH_ASYNC_LOG("Failed to prepend to image list despite holding lock");
    }
    OSSpinLockUnlock(&_write_lock);
  }

  void nasync_remove_node(node* deleted) {
    OSSpinLockLock(&_write_lock);
    node* item = _head.load();
    while (item != nullptr && item != deleted) item = item->_next.load();
    if (item == nullptr) {
      OSSpinLockUnlock(&_write_lock);
      return;
    }
    node* next = deleted->_next.load();
    if (deleted == _head.load()) {
      node* expected = deleted;
      if (!_head.compare_exchange_strong(expected, next))
        ZKCRASH_ASYNC_LOG("Failed to remove image list head despite holding lock");
    } else {
      node* expected = deleted;
      if (!deleted->_prev->_next.compare_exchange_strong(expected, next))
        ZKCRASH_ASYNC_LOG("Failed to remove image list item despite holding lock");
    }
    if (next != nullptr)
      next->_prev = deleted->_prev;
    else
      _tail = deleted->_prev;

    if (_refcount.load() < 1) {
      delete deleted;
    } else {
      deleted->_prev = nullptr;
      deleted->_next.store(_free);
      if (_free != nullptr) _free->_prev = deleted;
      _free = deleted;
    }
    OSSpinLockUnlock(&_write_lock);
  }

  void set_reading(bool enable) {
    if (enable)
      _refcount.fetch_add(1);
    else
      _refcount.fetch_sub(1);
  }

  // The node after current (the head for nullptr); nullptr at the end.
  // Only inside a set_reading(true) ... set_reading(false) bracket.
  node* next(node* current) {
    if (!(_refcount.load() > 0)) zkcrash_async_assert_fail("_refcount > 0", "next", "ZKCrashAsyncLinkedList.hpp", __LINE__);
    if (current == nullptr) return _head.load();
    return current->_next.load();
  }

  // Readers counted right now (for writers deciding what they may release).
  int32_t reader_count() const { return _refcount.load(); }

  // Frees a chain of nodes linked by next.
  static void free_list(node* first) {
    while (first != nullptr) {
      node* next = first->_next.load();
      delete first;
      first = next;
    }
  }

  // Tests: the first node kept for reuse.
  node* free_nodes_for_testing() const { return _free; }

 private:
  static void full_fence() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model fences; the sequentially consistent
    // exchanges that publish a node give the same order.
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
  }

  node* take_node(T value) {
    if (_free != nullptr) {
      node* n = _free;
      _free = n->_next.load();
      if (_free != nullptr) _free->_prev = nullptr;
      n->reset(value);
      return n;
    }
    return new node(value);
  }

  OSSpinLock _write_lock;
  std::atomic<node*> _head;
  node* _tail;
  std::atomic<int32_t> _refcount;
  node* _free;
};

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash

/*
 * Exercises the reader-guarded linked list and the Mach-O image list built on it. Every walk or
 * address lookup must sit between set_reading(true) and set_reading(false), because next asserts
 * that a reader is counted. A node removed while any reader is active is not freed; it goes to the
 * head of a free list, and the next append or prepend reuses it. With no reader active, a removal
 * frees the node at once. The image tests also check that the list gives back every extra
 * reference to mach_task_self it took, and that the loader's add and remove callbacks keep the
 * list in step.
 */
#include "crashreporter/async/zkcrash_async_image_list.h"
#include "platform/mach/zk_dyld.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using zkcrash::ZK_::async::async_list;
using zktest::PlacedImage;
using zktest::StderrCapture;
using zktest::SyntheticImage;
using zktest::WithoutLine;

// Copies every value in list order inside one reading bracket, so callers compare plain ints after
// the bracket has closed.
std::vector<int> Walk(async_list<int>& list) {
  std::vector<int> values;
  list.set_reading(true);
  for (auto* n = list.next(nullptr); n != nullptr; n = list.next(n)) values.push_back(n->value());
  list.set_reading(false);
  return values;
}

// Returns the first node holding value, or nullptr. The bracket is closed before the pointer is
// used, which is what lets the removal that follows free the node at once.
async_list<int>::node* NodeOf(async_list<int>& list, int value) {
  list.set_reading(true);
  auto* n = list.next(nullptr);
  while (n != nullptr && n->value() != value) n = list.next(n);
  list.set_reading(false);
  return n;
}

TEST(AsyncList, AppendPrependRemove) {
  async_list<int> list;
  EXPECT_TRUE(Walk(list).empty());
  list.nasync_append(1);
  EXPECT_EQ(Walk(list), std::vector<int>({1}));
  list.nasync_remove_node(NodeOf(list, 1));  // the only node: head and tail both cleared
  EXPECT_TRUE(Walk(list).empty());
  list.nasync_prepend(2);  // prepend into an empty list
  list.nasync_append(3);
  list.nasync_prepend(1);
  list.nasync_append(4);
  // Traced: prepend 2 gives [2], append 3 gives [2,3], prepend 1 gives [1,2,3], append 4 gives
  // [1,2,3,4].
  EXPECT_EQ(Walk(list), std::vector<int>({1, 2, 3, 4}));
  list.nasync_remove_node(NodeOf(list, 1));  // head
  list.nasync_remove_node(NodeOf(list, 4));  // tail
  EXPECT_EQ(Walk(list), std::vector<int>({2, 3}));
  list.nasync_append(5);  // the tail moved back correctly
  list.nasync_remove_node(NodeOf(list, 3));  // middle
  EXPECT_EQ(Walk(list), std::vector<int>({2, 5}));
  list.nasync_remove_node(nullptr);  // not in the list: nothing changes
  EXPECT_EQ(Walk(list), std::vector<int>({2, 5}));
  EXPECT_EQ(list.free_nodes_for_testing(), nullptr);  // no reader was active: freed at once
}

TEST(AsyncList, NodeRemovedUnderAReaderStaysReadableAndIsReused) {
  async_list<int> list;
  for (int v : {1, 2, 3}) list.nasync_append(v);
  list.set_reading(true);
  auto* first = list.next(nullptr);
  auto* second = list.next(first);
  ASSERT_EQ(second->value(), 2);
  // A reader is open, so the removed node goes onto the free list instead of being freed.
  list.nasync_remove_node(second);
  // The reader standing on it still reads it.
  EXPECT_EQ(second->value(), 2);
  EXPECT_EQ(list.free_nodes_for_testing(), second);
  list.nasync_remove_node(NodeOf(list, 3));
  auto* third = list.free_nodes_for_testing();
  EXPECT_NE(third, second);  // the latest removal heads the free list
  // The next insertions take the first free node, then the following one.
  list.nasync_append(9);
  // Node 3 was the head of the free list, so append 9 takes it and leaves only the node that held
  // 2.
  EXPECT_EQ(third->value(), 9);
  EXPECT_EQ(list.free_nodes_for_testing(), second);
  list.nasync_prepend(8);
  EXPECT_EQ(second->value(), 8);
  EXPECT_EQ(list.free_nodes_for_testing(), nullptr);
  list.set_reading(false);
  // 1 was never removed, 9 was appended after it, and 8 was prepended before it.
  EXPECT_EQ(Walk(list), std::vector<int>({8, 1, 9}));
}

// The stored value is the whole struct. pad[2] is its last byte, so a short copy would lose it.
TEST(AsyncList, LargeValuesAreCopiedWhole) {
  struct Action {
    int signal;
    void* handler;
    uint32_t mask;
    uint32_t flags;
    char pad[3];
  };
  async_list<Action> list;
  list.nasync_append({11, reinterpret_cast<void*>(0x1234), 0xff, 0x41, {'a', 'b', 'c'}});
  list.set_reading(true);
  Action a = list.next(nullptr)->value();
  list.set_reading(false);
  EXPECT_EQ(a.signal, 11);
  EXPECT_EQ(a.handler, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(a.flags, 0x41u);
  EXPECT_EQ(a.pad[2], 'c');
}

TEST(AsyncListDeathTest, WalkingOutsideAReadingBracketStops) {
  async_list<int> list;
  list.nasync_append(1);
  // next without an open bracket hits the reader-count assertion, so a walk outside set_reading
  // stops the process.
  EXPECT_DEATH(list.next(nullptr), "Assertion failed: \\(_refcount > 0\\), function next, file ZKCrashAsyncLinkedList.hpp");
}

class ImageList : public ::testing::Test {
 protected:
  void SetUp() override {
    zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
    // Taken before init, so TearDown can show that init, appends, removals and free together hand
    // back every extra task-port reference.
    refs_ = zk_mach_task_self_extra_refs();
    zkcrash_nasync_image_list_init(&list_, mach_task_self());
  }
  void TearDown() override {
    zkcrash_nasync_image_list_free(&list_);
    EXPECT_EQ(zk_mach_task_self_extra_refs(), refs_);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    zkcrash_async_image_list_set_reading(&list_, true);
    for (zkcrash_async_image* i = zkcrash_async_image_list_next(&list_, nullptr); i != nullptr;
         i = zkcrash_async_image_list_next(&list_, i))
      names.push_back(i->name);
    zkcrash_async_image_list_set_reading(&list_, false);
    return names;
  }
  // Set up fresh for each test by SetUp and released by TearDown.
  zkcrash_async_image_list list_;
  int64_t refs_ = 0;
};

TEST_F(ImageList, AppendFindRemove) {
  std::vector<std::unique_ptr<PlacedImage>> images;
  for (int i = 0; i < 3; ++i) {
    SyntheticImage s;
    images.push_back(std::make_unique<PlacedImage>(s.Build()));
    zkcrash_nasync_image_list_append(&list_, images.back()->address(), ("/lib/img" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(Names(), std::vector<std::string>({"/lib/img0", "/lib/img1", "/lib/img2"}));

  zkcrash_async_image_list_set_reading(&list_, true);
  // A lookup must run inside a reading bracket. An offset of 0x900 lies in image 1's text.
  zkcrash_async_image* hit = zkcrash_async_image_containing_address(&list_, images[1]->address() + 0x900);
  ASSERT_NE(hit, nullptr);
  EXPECT_STREQ(hit->name, "/lib/img1");
  // Offset 0x1000 is one past the synthetic image's 0x1000-byte text, so the range is [header,
  // header + 0x1000).
  EXPECT_EQ(zkcrash_async_image_containing_address(&list_, images[1]->address() + 0x1000), nullptr);
  zkcrash_async_image_list_set_reading(&list_, false);

  zkcrash_nasync_image_list_remove(&list_, images[1]->address());
  EXPECT_EQ(Names(), std::vector<std::string>({"/lib/img0", "/lib/img2"}));
  {
    StderrCapture capture;
    // An address that is in no listed image logs exactly one line and changes nothing.
    zkcrash_nasync_image_list_remove(&list_, 12345);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_nasync_image_list_remove: Can't find header addr=12345 in Mach-O image list.");
  }
  EXPECT_EQ(Names(), std::vector<std::string>({"/lib/img0", "/lib/img2"}));
  zkcrash_nasync_image_list_remove(&list_, images[0]->address());
  zkcrash_nasync_image_list_remove(&list_, images[2]->address());
  EXPECT_TRUE(Names().empty());
  // A later image reuses a node of the removed ones (remove walks as a reader).
  EXPECT_NE(list_.list->free_nodes_for_testing(), nullptr);
  // Appending at images[1]'s address again is accepted after its removal.
  zkcrash_nasync_image_list_append(&list_, images[1]->address(), "/lib/again");
  EXPECT_EQ(Names(), std::vector<std::string>({"/lib/again"}));
}

TEST_F(ImageList, RemovedImageStaysReadableForAnActiveReader) {
  SyntheticImage s;
  PlacedImage a(s.Build()), b(s.Build()), c(s.Build());
  zkcrash_nasync_image_list_append(&list_, a.address(), "a");
  zkcrash_nasync_image_list_append(&list_, b.address(), "b");
  zkcrash_async_image_list_set_reading(&list_, true);
  zkcrash_async_image* first = zkcrash_async_image_list_next(&list_, nullptr);
  zkcrash_async_image* second = zkcrash_async_image_list_next(&list_, first);
  ASSERT_STREQ(second->name, "b");
  // b is removed while the reader stands on its record.
  zkcrash_nasync_image_list_remove(&list_, b.address());
  // The record and its node are still there for the reader...
  EXPECT_STREQ(second->name, "b");
  // b was the tail, so nothing follows it.
  EXPECT_EQ(zkcrash_async_image_list_next(&list_, second), nullptr);
  // ...and the node is reused by the next append while the reader is active.
  auto* free_node = list_.list->free_nodes_for_testing();
  // The free node is reused even though the reader that caused the deferral is still open, so the
  // record the reader holds may change under it.
  zkcrash_nasync_image_list_append(&list_, c.address(), "c");
  EXPECT_EQ(list_.list->free_nodes_for_testing(), nullptr);
  EXPECT_STREQ(free_node->value()->name, "c");
  zkcrash_async_image_list_set_reading(&list_, false);
  EXPECT_EQ(Names(), std::vector<std::string>({"a", "c"}));
}

TEST_F(ImageList, UnreadableHeaderIsNotListed) {
  // A page with no access makes reading the header fail, so the image is never listed.
  zktest::Pages pages(1, PROT_NONE);
  StderrCapture capture;
  zkcrash_nasync_image_list_append(&list_, pages.address(), "/broken/libgone.dylib");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  char header_line[200];
  snprintf(header_line, sizeof(header_line),
           "[ZKCrashReporter] zkcrash_nasync_macho_init: Failed to read Mach-O header from 0x%llx for image /broken/libgone.dylib, ret=7",
           static_cast<unsigned long long>(pages.address()));
  EXPECT_EQ(WithoutLine(lines[0]), header_line);
  // Two lines are expected: the header-read failure, then the append failure it causes.
  EXPECT_EQ(WithoutLine(lines[1]),
            "[ZKCrashReporter] zkcrash_nasync_image_list_append: Unexpected failure initializing Mach-O structure for /broken/libgone.dylib: 6");
  EXPECT_TRUE(Names().empty());
}

// The loader's callbacks feed a process-wide list, as the reporter does.
zkcrash_async_image_list* g_callback_list = nullptr;
// Lists the image under the path the loader reports for it. The callbacks do nothing while
// g_callback_list is null.
void OnAdd(const mach_header* mh, intptr_t) {
  if (g_callback_list != nullptr) {
    const char* path = zk_dyld_image_path(mh);
    zkcrash_nasync_image_list_append(g_callback_list, reinterpret_cast<uint64_t>(mh), path);
  }
}
void OnRemove(const mach_header* mh, intptr_t) {
  if (g_callback_list != nullptr) zkcrash_nasync_image_list_remove(g_callback_list, reinterpret_cast<uint64_t>(mh));
}

TEST_F(ImageList, FedByTheLoaderCallbacks) {
  std::string error;
  const mach_header* first = zk_dyld_load_image(zktest::FixturePath("libsyms.dylib").c_str(), &error);
  ASSERT_NE(first, nullptr) << error;
  g_callback_list = &list_;
  _dyld_register_func_for_add_image(OnAdd);  // called at once for the loaded image
  _dyld_register_func_for_remove_image(OnRemove);
  const mach_header* second = zk_dyld_load_image(zktest::FixturePath("libsyms_x.dylib").c_str(), &error);
  ASSERT_NE(second, nullptr) << error;
  // The first image comes first because registration reports it at once; the second follows when
  // it loads.
  EXPECT_EQ(Names(), std::vector<std::string>({zktest::FixturePath("libsyms.dylib"), zktest::FixturePath("libsyms_x.dylib")}));

  zkcrash_async_image_list_set_reading(&list_, true);
  // An offset of 0x3c0 into the second image resolves to that image's record.
  zkcrash_async_image* image = zkcrash_async_image_containing_address(&list_, reinterpret_cast<uint64_t>(second) + 0x3c0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->header_addr, reinterpret_cast<uint64_t>(second));
  zkcrash_async_image_list_set_reading(&list_, false);

  // Unloading fires OnRemove, which takes the image out of the list.
  zk_dyld_unload_image(first);
  EXPECT_EQ(Names(), std::vector<std::string>({zktest::FixturePath("libsyms_x.dylib")}));
  zk_dyld_unload_image(second);
  EXPECT_TRUE(Names().empty());
  // Cleared before the callbacks are reset, so no callback can reach the list after the test has
  // finished with it.
  g_callback_list = nullptr;
  // Clears the registrations so later tests are not fed by these callbacks.
  zk_dyld_reset_callbacks_for_testing();
}

// Writers add and remove images while readers walk the list and look up
// addresses; bounded so that it also runs under ThreadSanitizer.
TEST_F(ImageList, ConcurrentWritersAndReaders) {
  // 8 images: 0–3 stay listed, and 4–7 are added and removed by two writers over 150 rounds each.
  constexpr int kImages = 8;
  constexpr int kRounds = 150;
  std::vector<std::unique_ptr<PlacedImage>> images;
  for (int i = 0; i < kImages; ++i) {
    SyntheticImage s;
    images.push_back(std::make_unique<PlacedImage>(s.Build()));
  }
  // Half of the images stay listed for the whole run.
  for (int i = 0; i < kImages / 2; ++i) zkcrash_nasync_image_list_append(&list_, images[i]->address(), "stable");

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<long> walks{0};
  auto reader = [&] {
    while (!done.load()) {
      zkcrash_async_image_list_set_reading(&list_, true);
      int stable = 0;
      for (zkcrash_async_image* i = zkcrash_async_image_list_next(&list_, nullptr); i != nullptr;
           i = zkcrash_async_image_list_next(&list_, i)) {
        // Every synthetic record has 0x1000 bytes of text, so any other value counts as a failure.
        if (i->text_size != 0x1000) bad.fetch_add(1);
        if (i->name[0] == 's') ++stable;
      }
      // Exactly four stable images must be seen on every walk, whatever the writers are doing.
      if (stable != kImages / 2) bad.fetch_add(1);
      zkcrash_async_image* hit = zkcrash_async_image_containing_address(&list_, images[1]->address() + 8);
      // Image 1 is stable, so a lookup inside it must always find its own record.
      if (hit == nullptr || hit->header_addr != images[1]->address()) bad.fetch_add(1);
      zkcrash_async_image_list_set_reading(&list_, false);
      walks.fetch_add(1);
    }
  };
  auto writer = [&](int first) {
    for (int round = 0; round < kRounds; ++round) {
      // The writers start at 4 and at 5 and step by 2, so they touch disjoint images (4,6 and 5,7)
      // and never remove each other's.
      for (int i = first; i < kImages; i += 2) zkcrash_nasync_image_list_append(&list_, images[i]->address(), "volatile");
      for (int i = first; i < kImages; i += 2) zkcrash_nasync_image_list_remove(&list_, images[i]->address());
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  std::thread w1(writer, kImages / 2), w2(writer, kImages / 2 + 1);
  w1.join();
  w2.join();
  while (walks.load() < 10) std::this_thread::yield();
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Every volatile image was removed in its round, so only the four stable ones remain.
  EXPECT_EQ(Names().size(), static_cast<size_t>(kImages / 2));
}

}  // namespace

// The scan service's reply queue files new found files into the trees while
// the browser runs passes on a global queue and ticks boxes on the main
// thread. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "scan/FoundFileTrees.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/scan/helpers/found_files.h"

namespace {

using scantest::Deleted;

TEST(FoundFilesUnderLoad, WriterAddsWhilePassesAndTickingRun) {
  zk::VirtualTimeScope virtualTime;
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  const char* const kNames[] = {"a.jpg", "b.png", "c.doc", "d.mp3", "e.zip", "f.mov", "g", "h.JPG"};
  auto make = [&](int i) {
    // Every third file has no path, so the path tree fills it in while
    // passes read it.
    return Deleted(std::to_string(i) + kNames[i % 8], i % 3 ? "/Users/u" + std::to_string(i % 5) : "",
                   "2021-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 10:00:00",
                   1 + static_cast<uint64_t>(i % 7) * 1000);
  };
  auto file = [&](const std::shared_ptr<NSFileData>& f) {
    trees.AddTypeList(f);
    trees.AddTimeList(f);
    trees.AddPathList(f, "/Volumes/Disk");
  };
  file(make(0));
  auto root = trees.TypeList()[0];
  m->SetSelectTypeNode(root);

  constexpr int kFiles = 600;
  std::atomic<bool> writerDone{false}, passesDone{false};
  std::thread writer([&] {
    for (int i = 1; i < kFiles; ++i) file(make(i));
    writerDone = true;
  });
  std::thread passes([&] {
    for (int k = 0; !writerDone; ++k) {
      m->setESort(k % 11);
      m->SetSearch(k % 3 == 0 ? "1" : "");
      m->SetFilter_FilterTime(k % 4 == 0 ? 2 : 0, 0);
      for (const auto& top : trees.PathList()) {
        for (const auto& child : top->NextNodeList()) (void)child->NodeFileSize();
        for (const auto& f : top->CopyScanFileList()) (void)f->FilePath();
      }
    }
    m->SetSearch("");
    m->SetFilter_FilterTime(0, 0);
    passesDone = true;
  });
  for (int k = 0; !writerDone || !passesDone; ++k) {
    zk::Clock::Advance(0.5);
    const auto shown = m->FilterPreViewFileList();
    if (!shown.empty() && !m->CheckPreViewFileSelectState(shown[k % shown.size()])) {
      m->AddSelectFileSize(shown[k % shown.size()]);
      m->AddSelectFile(shown[k % shown.size()]);
    }
    if (k % 7 == 3) m->AllSelectPreViewFile();
    if (k % 7 == 5) m->AllNoSelectPreViewFile();
  }
  writer.join();
  passes.join();
  zk::Clock::Advance(3.5);  // the last batch

  // Every file of the node reached the shown list exactly once.
  const auto all = root->CopyScanFileList();
  ASSERT_EQ(all.size(), static_cast<size_t>(kFiles));
  const auto shown = m->PreViewFileList();
  EXPECT_EQ(shown.size(), all.size());
  EXPECT_EQ(std::set<std::shared_ptr<NSFileData>>(shown.begin(), shown.end()),
            std::set<std::shared_ptr<NSFileData>>(all.begin(), all.end()));
  EXPECT_EQ(m->FilterPreViewFileList().size(), all.size());

  // The byte total is the sum of what is ticked, whatever the interleaving.
  auto sum = [&] {
    int64_t bytes = 0;
    for (const auto& f : m->AllSelectFileList()) bytes += NSPreViewFileListManager::SelectSize(f);
    return bytes;
  };
  EXPECT_EQ(m->SelectFileSize(), sum());
  m->AllSelectPreViewFile();
  EXPECT_EQ(m->AllSelectFileList().size(), all.size());
  EXPECT_EQ(m->SelectFileSize(), root->NodeFileSize());
  m->AllNoSelectPreViewFile();
  EXPECT_EQ(m->SelectFileSize(), 0);
  m->ClearData();
}

// Showing a node copies its files outside the locks the page draws with;
// files that arrive meanwhile, across the node's storage blocks, and a
// second selection of the same node racing the first, lose and repeat none.
TEST(FoundFilesUnderLoad, ShowingANodeWhileFilesArriveKeepsEveryFileOnce) {
  zk::VirtualTimeScope virtualTime;
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  std::vector<std::shared_ptr<NSFileData>> made;
  constexpr int kFiles = 20000;  // several blocks of the node's storage
  for (int i = 0; i < kFiles; ++i) made.push_back(Deleted(std::to_string(i) + ".jpg", "/", "", 1));
  for (int i = 0; i < 5000; ++i) trees.AddTypeList(made[size_t(i)]);
  auto root = trees.TypeList()[0];

  std::atomic<int> done{0};
  std::thread writer([&] {
    for (int i = 5000; i < kFiles; ++i) trees.AddTypeList(made[size_t(i)]);
    ++done;
  });
  std::thread first([&] {
    m->SetSelectTypeNode(root);
    ++done;
  });
  std::thread second([&] {
    m->SetSelectTypeNode(root);
    ++done;
  });
  // A selection waits (in clock time) for a pending merge.
  while (done < 3) zk::Clock::Advance(0.25);
  writer.join();
  first.join();
  second.join();
  for (int k = 0; k < 8; ++k) zk::Clock::Advance(1.0);  // the merges

  EXPECT_TRUE(root->CopyScanFileList() == made) << "the node keeps its files in arrival order";
  const auto shown = m->PreViewFileList();
  EXPECT_EQ(shown.size(), made.size());
  EXPECT_EQ(std::set<std::shared_ptr<NSFileData>>(shown.begin(), shown.end()).size(), made.size());
  EXPECT_EQ(m->FilterPreViewFileList().size(), made.size());
  m->ClearData();
}

}  // namespace

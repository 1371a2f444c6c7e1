#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "scan/FoundFileTrees.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/scan/helpers/found_files.h"

namespace {

using FileList = NSPreViewFileListManager::FileList;
using scantest::Deep;
using scantest::Deleted;

std::vector<std::string> Names(const FileList& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f->FileName());
  return out;
}

std::shared_ptr<NSFileData> Sized(const std::string& name, uint64_t size) { return Deleted(name, "/", "", size); }

std::shared_ptr<NSFileData> Aged(const std::string& name, double secondsAgo) {
  auto f = Deleted(name, "/", "", 1);
  f->setFileTime(NSFileData::TimeIntervalStamp() - secondsAgo * 1000.0);
  return f;
}

struct Reports {
  std::vector<std::pair<uint64_t, int64_t>> seen;
  void Attach(NSPreViewFileListManager& m) {
    m.setHandlerUpdateSelectInfo([this](uint64_t count, int64_t bytes) { seen.emplace_back(count, bytes); });
  }
};

TEST(NSPreViewFileListManager, SearchMatchesNameThenPathCaseSensitiveInAnyUnicodeForm) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  const FileList files = {Deleted("a.jpg", "/x", "", 1), Deleted("A.JPG", "/x", "", 1),
                          Deleted("photo.png", "/pics/jpg", "", 1), Deleted("照片.gif", "/家", "", 1),
                          // Stored decomposed ("e" + U+0300) and composed.
                          Deleted("Cre\xCC\x80me.txt", "/recettes", "", 1), Deleted("cr\xC3\xA8me.pdf", "/x", "", 1)};
  struct Case { const char* text; std::vector<std::string> found; };
  const Case cases[] = {
      {"", {"a.jpg", "A.JPG", "photo.png", "照片.gif", "Cre\xCC\x80me.txt", "cr\xC3\xA8me.pdf"}},
      // Composed and decomposed accents find each other; case still counts.
      {"Cr\xC3\xA8me", {"Cre\xCC\x80me.txt"}},
      {"cre\xCC\x80me", {"cr\xC3\xA8me.pdf"}},
      {"\xC3\xA8", {"Cre\xCC\x80me.txt", "cr\xC3\xA8me.pdf"}},
      {"jpg", {"a.jpg", "photo.png"}},
      {"JPG", {"A.JPG"}},
      {"照", {"照片.gif"}},
      {"家", {"照片.gif"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(m->SearchFile_Str(files, c.text)), c.found) << c.text;
}

TEST(NSPreViewFileListManager, SizeBandsCoverEverySizeOnce) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  struct Case { uint64_t size; int64_t band; };
  const Case cases[] = {
      {0, 2},          {1000000, 2},    {1000001, 3},    {99999999, 3},
      {100000000, 4},  {499999999, 4},  {500000000, 5},  {1000000000, 6},
      {2500000000, 7}, {3000000000, 8}, {4999999999, 8}, {5000000000, 9},
      {~0ull, 9},
  };
  for (const auto& c : cases) {
    const FileList one = {Sized("f", c.size)};
    for (int64_t code = 2; code <= 9; ++code)
      EXPECT_EQ(m->FilterSize_eFilterSize(one, code).size(), code == c.band ? 1u : 0u)
          << c.size << " code " << code;
    // Codes outside 2..9 keep everything.
    EXPECT_EQ(m->FilterSize_eFilterSize(one, 0).size(), 1u);
    EXPECT_EQ(m->FilterSize_eFilterSize(one, 10).size(), 1u);
  }
  // The filter dialog's choices.
  const std::pair<const char*, int64_t> choices[] = {
      {"< 1MB", 2},     {"1MB ~ 100MB", 3}, {"100MB ~ 500MB", 4}, {"500MB ~ 1GB", 5},
      {"1GB ~ 2GB", 6}, {"2GB ~ 3GB", 7},   {"3GB ~ 5GB", 8},     {"> 5GB", 9}, {"全部", 0},
  };
  for (const auto& [choice, code] : choices) EXPECT_EQ(NSPreViewFileListManager::SizeFilterCode(choice), code);
  // A deep-scan hit's size counts the same way.
  EXPECT_EQ(m->FilterSize_eFilterSize({Deep("F1.jpg", "jpg", 2000000)}, 3).size(), 1u);
}

TEST(NSPreViewFileListManager, TimeFilterKeepsRecentFilesAndOldOnes) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  const double day = 86400;
  struct Case { double ago; std::vector<int64_t> codes; };
  const Case cases[] = {
      {-day, {1, 2, 3, 4, 5, 6, 7}},            // in the future
      {0.5 * day, {1, 2, 3, 4, 5, 6, 7}},
      {2 * day, {2, 3, 4, 5, 6, 7}},
      {10 * day, {4, 5, 6, 7}},
      {45 * day, {6, 7}},
      {100 * day, {8}},
  };
  for (const auto& c : cases) {
    const FileList one = {Aged("f", c.ago)};
    std::vector<int64_t> kept;
    for (int64_t code = 1; code <= 8; ++code) {
      if (m->FilterTime_eFilterTime(one, code).size() == 1) kept.push_back(code);
    }
    EXPECT_EQ(kept, c.codes) << c.ago / day << " days ago";
    EXPECT_EQ(m->FilterTime_eFilterTime(one, 0).size(), 1u);
  }
}

TEST(NSPreViewFileListManager, SortsByEveryColumn) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  auto f10 = Deleted("F10.PNG", "/b/2", "", 300);
  auto f2 = Deleted("F2.jpg", "/b/10", "", 100);
  auto f1 = Deleted("f1.gif", "/a", "", 200);
  f10->setFileTime(3000);
  f2->setFileTime(1000);
  f1->setFileTime(2000);
  const FileList files = {f10, f2, f1};
  struct Case { int64_t code; std::vector<std::string> order; };
  const Case cases[] = {
      {1, {"F2.jpg", "F10.PNG", "f1.gif"}},  // digit runs by value, then UTF-16 order
      {2, {"f1.gif", "F10.PNG", "F2.jpg"}},
      {3, {"F2.jpg", "f1.gif", "F10.PNG"}},
      {4, {"F10.PNG", "f1.gif", "F2.jpg"}},
      {5, {"f1.gif", "F2.jpg", "F10.PNG"}},  // .gif .jpg .png
      {6, {"F10.PNG", "F2.jpg", "f1.gif"}},
      {7, {"f1.gif", "F10.PNG", "F2.jpg"}},  // /a, /b/2, /b/10
      {8, {"F2.jpg", "F10.PNG", "f1.gif"}},
      {9, {"F10.PNG", "f1.gif", "F2.jpg"}},  // newest first
      {10, {"F2.jpg", "f1.gif", "F10.PNG"}},
      {0, {"F10.PNG", "F2.jpg", "f1.gif"}},
      {11, {"F10.PNG", "F2.jpg", "f1.gif"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(m->Sort_SortType(files, c.code)), c.order) << c.code;

  // Equal keys are a valid ordering too (no comparator that never says equal).
  FileList same;
  for (int i = 0; i < 200; ++i) same.push_back(Sized("s" + std::to_string(i % 3), 7));
  EXPECT_EQ(m->Sort_SortType(same, 4).size(), 200u);
  EXPECT_EQ(m->Sort_SortType(same, 9).size(), 200u);
}

TEST(NSPreViewFileListManager, FilterRunsSearchSizeTimeAndSortOnTheShownList) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  m->SetPreViewFileList({Sized("F10.jpg", 5000000), Sized("F2.jpg", 10), Sized("b.png", 20), Sized("F3.jpg", 30)});
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"F10.jpg", "F2.jpg", "b.png", "F3.jpg"}));
  m->SetSearch("jpg");
  m->setESort(1);
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"F2.jpg", "F3.jpg", "F10.jpg"}));
  m->SetFilter_FilterTime(2, 1);
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"F2.jpg", "F3.jpg"}));
  m->SetSearch("");
  m->setEFilterTime(8);
  EXPECT_TRUE(m->FilterPreViewFileList().empty());
  EXPECT_FALSE(m->isFilter());
}

TEST(NSPreViewFileListManager, TickingKeepsCountAndBytes) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  Reports reports;
  reports.Attach(*m);
  auto a = Sized("a", 100), b = Sized("b", 200), c = Sized("c", 300), other = Sized("x", 1000);
  const FileList node = {a, b, c};
  m->SetPreViewFileList(node);

  // One file ticked first, then its node: only the missing bytes are added.
  m->AddSelectFileSize(a);
  m->AddSelectFile(a);
  m->AddSelectNodeFileSize_NodeFileSize(node, 600);
  m->AddSelectFileList(node);
  EXPECT_EQ(m->SelectFileSize(), 600);
  EXPECT_EQ(m->AllSelectFileList(), node);
  EXPECT_EQ(m->PreViewSelectFileList(), node);
  EXPECT_EQ(m->CheckTreeSelectState(node), 1);
  EXPECT_EQ(m->isAllSelectPreViewFile(), 1);
  // AddSelectFile reports twice (remove, then add), the list add once.
  EXPECT_EQ(reports.seen, (std::vector<std::pair<uint64_t, int64_t>>{{0, 100}, {1, 100}, {3, 600}}));

  // Ticking a ticked file again leaves one entry and reports twice.
  reports.seen.clear();
  m->AddSelectFile(b);
  EXPECT_EQ(m->AllSelectFileList().size(), 3u);
  EXPECT_EQ(reports.seen.size(), 2u);

  // Single unticks.
  m->RemoveSelectFileSize(b);
  m->RemoveSelectFile(b);
  EXPECT_EQ(m->SelectFileSize(), 400);
  EXPECT_EQ(m->CheckTreeSelectState(node), -1);
  EXPECT_FALSE(m->CheckPreViewFileSelectState(b));
  EXPECT_TRUE(m->CheckPreViewFileSelectState(a));
  EXPECT_EQ(m->isAllSelectPreViewFile(), -1);
  EXPECT_EQ(m->CheckTreeSelectState({other}), 0);

  // Unticking a node whose total exceeds the byte total stops at 0.
  m->RemoveSelectNodeFileSize(5000);
  m->RemoveSelectFileList(node);
  EXPECT_EQ(m->SelectFileSize(), 0);
  EXPECT_TRUE(m->AllSelectFileList().empty());
  EXPECT_EQ(m->CheckTreeSelectState(node), 0);
}

TEST(NSPreViewFileListManager, UntickingTheShownNodeSubtractsOnlyWhatWasTicked) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  auto a = Deleted("a.jpg", "/p", "", 100), b = Deleted("b.jpg", "/p", "", 200), c = Deleted("c.jpg", "/p", "", 300);
  auto elsewhere = Deleted("x.doc", "/q", "", 1000);
  for (const auto& f : {a, b, c, elsewhere}) trees.AddPathList(f, "/");
  m->SetSelectPathNode(trees.PathList()[1]);  // "q"
  m->AddSelectFileSize(elsewhere);
  m->AddSelectFile(elsewhere);
  m->SetSelectPathNode(trees.PathList()[0]);  // "p", 600 bytes in all
  m->AddSelectFileSize(a);
  m->AddSelectFile(a);
  ASSERT_EQ(m->SelectFileSize(), 1100);

  Reports reports;
  reports.Attach(*m);
  m->AllNoSelectPreViewFile();
  EXPECT_EQ(m->SelectFileSize(), 1000);  // a's 100 bytes, not the node's 600
  EXPECT_EQ(m->AllSelectFileList(), FileList{elsewhere});
  EXPECT_TRUE(m->PreViewSelectFileList().empty());
  EXPECT_EQ(reports.seen, (std::vector<std::pair<uint64_t, int64_t>>{{1, 1000}}));
}

TEST(NSPreViewFileListManager, TickingEveryShownFile) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  auto a = Deleted("a.jpg", "/p", "", 100), b = Deleted("b.png", "/p", "", 200), c = Deleted("c.jpg", "/p", "", 300);
  for (const auto& f : {a, b, c}) trees.AddPathList(f, "/");
  m->SetSelectPathNode(trees.PathList()[0]);
  m->AddSelectFileSize(b);
  m->AddSelectFile(b);

  // With a search active only the found files are ticked, with their bytes.
  m->SetSearch("jpg");
  m->AllSelectPreViewFile();
  EXPECT_EQ(m->SelectFileSize(), 600);
  EXPECT_EQ(m->AllSelectFileList().size(), 3u);
  EXPECT_EQ(m->PreViewSelectFileList(), (FileList{b, a, c}));
  EXPECT_EQ(m->isAllSelectPreViewFile(), 1);

  // b, hidden by the search, stays ticked and shows so once it is shown
  // again; a box ticked again does not count it twice.
  EXPECT_TRUE(m->CheckPreViewFileSelectState(b));
  m->AddSelectFileSize(b);
  m->AddSelectFile(b);
  EXPECT_EQ(m->SelectFileSize(), 600);
  m->RemoveSelectFileSize(b);
  m->RemoveSelectFile(b);
  m->RemoveSelectFileSize(b);  // not ticked any more: nothing to subtract
  EXPECT_EQ(m->SelectFileSize(), 400);
  m->AddSelectFileSize(b);
  m->AddSelectFile(b);

  // Without one the whole node is ticked, each byte counted once.
  m->RemoveSelectFileSize(a);
  m->RemoveSelectFile(a);
  m->SetSearch("");
  m->AllSelectPreViewFile();
  EXPECT_EQ(m->SelectFileSize(), 600);
  EXPECT_EQ(m->AllSelectFileList().size(), 3u);
  EXPECT_EQ(m->CheckTreeSelectState({a, b, c}), 1);
}

// The header's box after a search or filter: it is about the shown files
// only, whatever the node holds besides; clearing it leaves hidden ticks.
TEST(NSPreViewFileListManager, TheHeaderStateAndItsClearingAreAboutTheShownFiles) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  auto a = Deleted("a.jpg", "/p", "", 100), b = Deleted("b.png", "/p", "", 200), c = Deleted("c.jpg", "/p", "", 300),
       d = Deleted("d.png", "/p", "", 400);
  for (const auto& f : {a, b, c, d}) trees.AddPathList(f, "/");
  m->SetSelectPathNode(trees.PathList()[0]);
  struct Step {
    const char* search;
    std::vector<std::shared_ptr<NSFileData>> ticked;
    int32_t header;
  };
  const Step steps[] = {
      {"", {}, 0},           {"", {a, b, c, d}, 1}, {"jpg", {a, b, c, d}, 1}, {"jpg", {b, d}, 0},
      {"jpg", {a, b, d}, -1}, {"jpg", {a, c}, 1},    {"", {a, c}, -1},         {"zzz", {a}, 0},
  };
  for (const auto& s : steps) {
    m->RemoveSelectNodeFileSize(1000);
    m->RemoveSelectFileList({a, b, c, d});
    for (const auto& f : s.ticked) {
      m->AddSelectFileSize(f);
      m->AddSelectFile(f);
    }
    m->SetSearch(s.search);
    EXPECT_EQ(m->isAllSelectPreViewFile(), s.header) << "search \"" << s.search << "\", " << s.ticked.size() << " ticked";
  }

  // Every file ticked, then a search: the box clears the two shown files,
  // and the two it hides stay ticked with their bytes.
  m->SetSearch("");
  m->AllSelectPreViewFile();
  ASSERT_EQ(m->SelectFileSize(), 1000);
  m->SetSearch("png");
  EXPECT_EQ(m->isAllSelectPreViewFile(), 1);
  m->AllNoSelectPreViewFile();
  EXPECT_EQ(m->isAllSelectPreViewFile(), 0);
  EXPECT_EQ(m->SelectFileSize(), 400);
  EXPECT_EQ(m->AllSelectFileList(), (FileList{a, c}));
  m->SetSearch("");
  EXPECT_EQ(m->isAllSelectPreViewFile(), -1);
  EXPECT_TRUE(m->CheckPreViewFileSelectState(a));
  EXPECT_FALSE(m->CheckPreViewFileSelectState(b));
}

TEST(NSPreViewFileListManager, ClearDataForgetsEverythingButTheBlocks) {
  auto m = std::make_shared<NSPreViewFileListManager>();
  Reports reports;
  reports.Attach(*m);
  FoundFileTrees trees;
  auto a = Deleted("a.jpg", "/p", "", 100);
  trees.AddPathList(a, "/");
  m->SetSelectPathNode(trees.PathList()[0]);
  m->SetSearch("a");
  m->SetFilter_FilterTime(2, 3);
  m->setESort(4);
  m->AddSelectFileSize(a);
  m->AddSelectFile(a);
  m->ClearData();
  EXPECT_TRUE(m->PreViewFileList().empty());
  EXPECT_TRUE(m->FilterPreViewFileList().empty());
  EXPECT_EQ(m->SelectPathNode(), nullptr);
  EXPECT_EQ(m->SearchStr(), "");
  EXPECT_EQ(m->eSort() + m->eFilterSize() + m->eFilterTime(), 0);
  // The dropped node no longer feeds the manager.
  EXPECT_FALSE(trees.PathList()[0]->handlerAddNewFile());
  reports.seen.clear();
  m->RemoveSelectFileList({});
  EXPECT_EQ(reports.seen, (std::vector<std::pair<uint64_t, int64_t>>{{0, 0}}));
}

// What the browser's views subscribe to: each change of the ticks names the
// files it touched, each change of the search, filters or sort and each new
// shown list is announced once, after the change, so a subscriber reads the
// new state.
TEST(NSPreViewFileListManager, AnnouncesEachChangeOfTicksShownListAndPasses) {
  using Change = NSPreViewFileListManager::Change;
  auto m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  auto a = Deleted("a.jpg", "/p", "", 100), b = Deleted("b.png", "/p", "", 200), c = Deleted("c.jpg", "/q", "", 300);
  for (const auto& f : {a, b, c}) trees.AddTypeList(f);
  std::vector<std::string> seen;
  auto token = m->Subscribe([&](const Change& change) {
    static const char* kKinds[] = {"ticks", "replaced", "appended", "sort-filter"};
    std::string line = kKinds[change.kind];
    if (change.everyFile) line += " every";
    if (!change.files.empty()) line += " " + [&] {
      std::string names;
      for (const auto& f : change.files) names += (names.empty() ? "" : ",") + f->FileName();
      return names;
    }();
    // The state a subscriber reads is already the new one.
    if (change.kind == Change::kShownReplaced) {
      EXPECT_EQ(change.version, m->FilterPreViewFileListVersion());
      line += " " + std::to_string(m->FilterPreViewFileListCount());
    }
    if (change.kind == Change::kTicks) line += " " + std::to_string(m->SelectFileCount());
    seen.push_back(line);
  });

  struct Step {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> announced;
  };
  const Step steps[] = {
      {"a node", [&] { m->SetSelectTypeNode(trees.TypeList()[0]); }, {"replaced 3"}},
      {"a row", [&] { m->AddSelectFile(b); }, {"ticks b.png 1"}},
      {"a row off", [&] { m->RemoveSelectFile(b); }, {"ticks b.png 0"}},
      {"a tree box", [&] { m->AddSelectFileList({a, c}); }, {"ticks a.jpg,c.jpg 2"}},
      {"a tree box off", [&] { m->RemoveSelectFileList({c}); }, {"ticks c.jpg 1"}},
      {"a search", [&] { m->SetSearch("jpg"); }, {"sort-filter", "replaced 2"}},
      {"the header", [&] { m->AllSelectPreViewFile(); }, {"ticks a.jpg,c.jpg 2"}},
      {"the header off", [&] { m->AllNoSelectPreViewFile(); }, {"ticks a.jpg,c.jpg 0"}},
      {"a sort", [&] { m->setESort(2); }, {"sort-filter", "replaced 2"}},
      {"a filter", [&] { m->SetFilter_FilterTime(9, 0); }, {"sort-filter", "replaced 0"}},
      {"bytes alone", [&] { m->AddSelectFileSize(a); }, {}},
      {"a clear", [&] { m->ClearData(); }, {"ticks every 0", "sort-filter", "replaced 0"}},
  };
  for (const auto& step : steps) {
    seen.clear();
    step.run();
    EXPECT_EQ(seen, step.announced) << step.what;
  }
  // A subscriber that let go of its token hears nothing more.
  token.reset();
  seen.clear();
  m->AddSelectFile(a);
  EXPECT_TRUE(seen.empty());
}

class MergeTimer : public ::testing::Test {
 protected:
  zk::VirtualTimeScope virtualTime;
  std::shared_ptr<NSPreViewFileListManager> m = std::make_shared<NSPreViewFileListManager>();
  FoundFileTrees trees;
  std::vector<std::string> calls;

  std::shared_ptr<void> thumb, list;

  void SetUp() override {
    // The grid and the list, as they subscribe: each takes the appended files.
    auto appended = [this](const char* who) {
      return [this, who](const NSPreViewFileListManager::Change& c) {
        if (c.kind == NSPreViewFileListManager::Change::kShownAppended) calls.push_back(who + (" " + Join(c.files)));
      };
    };
    thumb = m->Subscribe(appended("thumb"));
    list = m->Subscribe(appended("list"));
    for (const char* n : {"b.jpg", "a.jpg"}) trees.AddTypeList(Deleted(n, "/", "", 1));
  }
  void TearDown() override { m->ClearData(); }

  static std::string Join(const FileList& files) {
    std::string s;
    for (const auto& f : files) s += (s.empty() ? "" : ",") + f->FileName();
    return s;
  }
  std::shared_ptr<NSFileTypeNode> Root() { return trees.TypeList()[0]; }
};

TEST_F(MergeTimer, NewFilesOfTheShownNodeArriveInOneBatchAfterThreeSeconds) {
  m->setESort(1);
  m->SetSelectTypeNode(Root());
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  trees.AddTypeList(Deleted("d.jpg", "/", "", 1));
  zk::Clock::Advance(2.0);
  trees.AddTypeList(Deleted("c.jpg", "/", "", 1));
  EXPECT_EQ(m->NewPreViewFileBuff().size(), 2u);
  ASSERT_TRUE(m->PreViewFileBuffTime());
  zk::Clock::Advance(0.9);
  EXPECT_TRUE(calls.empty());
  zk::Clock::Advance(0.2);
  // Appended at the end in arrival order (the sort waits for the next pass),
  // announced to each subscriber in the order they subscribed.
  EXPECT_EQ(calls, (std::vector<std::string>{"thumb d.jpg,c.jpg", "list d.jpg,c.jpg"}));
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg", "c.jpg"}));
  EXPECT_EQ(m->PreViewFileList().size(), 4u);
  EXPECT_TRUE(m->NewPreViewFileBuff().empty());
  EXPECT_FALSE(m->PreViewFileBuffTime());
  EXPECT_FALSE(m->isAddNewFile());

  // The next file starts a new timer.
  trees.AddTypeList(Deleted("e.jpg", "/", "", 1));
  zk::Clock::Advance(3.0);
  EXPECT_EQ(calls.back(), "list e.jpg");
}

TEST_F(MergeTimer, WithASearchActiveNewFilesWaitForTheNextPass) {
  m->SetSelectTypeNode(Root());
  m->SetSearch("new");
  trees.AddTypeList(Deleted("new.jpg", "/", "", 1));
  trees.AddTypeList(Deleted("old.jpg", "/", "", 1));
  zk::Clock::Advance(3.0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(m->PreViewFileList().size(), 4u);
  EXPECT_TRUE(m->FilterPreViewFileList().empty());
  m->Filter();
  EXPECT_EQ(Names(m->FilterPreViewFileList()), (std::vector<std::string>{"new.jpg"}));
}

TEST_F(MergeTimer, OnlyTheShownNodeIsFollowed) {
  m->SetSelectTypeNode(Root());
  m->SetSelectTypeNode(nullptr);
  trees.AddTypeList(Deleted("c.jpg", "/", "", 1));
  zk::Clock::Advance(5.0);
  EXPECT_TRUE(calls.empty());
  // The shown list stays as it was.
  EXPECT_EQ(m->PreViewFileList().size(), 2u);
  EXPECT_FALSE(Root()->handlerAddNewFile());

  // Switching to a child follows the child, not the root.
  auto image = std::static_pointer_cast<NSFileTypeNode>(Root()->NextNodeList()[0]);
  m->SetSelectTypeNode(image);
  trees.AddTypeList(Deleted("d.png", "/", "", 1));
  EXPECT_EQ(m->NewPreViewFileBuff().size(), 1u);
  EXPECT_FALSE(Root()->handlerAddNewFile());
}

TEST_F(MergeTimer, ShowingANodeWaitsForAPendingMerge) {
  m->SetSelectTypeNode(Root());
  trees.AddTypeList(Deleted("c.jpg", "/", "", 1));
  ASSERT_TRUE(m->PreViewFileBuffTime());
  // A pass on another thread waits while the merge is pending; the merge
  // runs on the main thread when the clock reaches it. The pass starts off
  // the second grid so its last wait never falls on the merge's own instant.
  zk::Clock::Advance(0.25);
  std::atomic<bool> done{false};
  std::thread pass([&] {
    m->SetSelectTypeNode(Root());
    done = true;
  });
  while (!done) zk::Clock::Advance(0.5);
  pass.join();
  EXPECT_EQ(calls, (std::vector<std::string>{"thumb c.jpg", "list c.jpg"}));
  EXPECT_EQ(m->PreViewFileList().size(), 3u);
}

}  // namespace

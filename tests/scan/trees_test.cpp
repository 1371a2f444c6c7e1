/*
 * Checks how found files are filed into three browsing trees (by type category and extension, by
 * local year and day, and by folder path) and how each node's file count, size, select state and
 * new-file handlers follow every addition. Files go in through a helper that files each one into
 * the type, time and path trees in that order, and that order fixes the handler order checked
 * later. Nodes are found by label and compared as shared pointers, so the tests also check that
 * each file points back at the node that holds it. The last two tests drive the standalone node
 * type directly: path, time and type filing, new-file counts and bottom-up selection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/FoundFileTrees.h"
#include "scan/NSFileData.h"
#include "scan/NSTreeListFile.h"
#include "tests/scan/helpers/found_files.h"

namespace {

using scantest::Deleted;

// Labels come out in child order, so comparing them checks the order as well as which children
// exist.
std::vector<std::string> Labels(const NSTreeListNode::NodeList& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n->Label());
  return out;
}

// Linear search over the direct children only; returns the first whose label matches, or nullptr
// when none does.
std::shared_ptr<NSTreeListNode> ChildNamed(const std::shared_ptr<NSTreeListNode>& node, const std::string& label) {
  for (const auto& c : node->NextNodeList()) {
    if (c->Label() == label) return c;
  }
  return nullptr;
}

// Files the way the scan driver files them: type, time, then path tree.
void File(FoundFileTrees& trees, const std::shared_ptr<NSFileData>& f, const std::string& rootDir = "/Volumes/USB") {
  trees.AddTypeList(f);
  trees.AddTimeList(f);
  trees.AddPathList(f, rootDir);
}

TEST(FoundFileTrees, TypeTreeKeepsCategoryOrderAndGroupsExtensions) {
  // Pins the local zone for this test's scope, since File also files each file's time into the
  // time tree.
  scantest::TimeZone tz("Asia/Shanghai");
  FoundFileTrees trees;
  auto mov = Deleted("b.mov", "/v", "2021-03-05 10:00:00", 1000);
  auto jpgUpper = Deleted("a.JPG", "/p", "2021-03-05 10:00:00", 20);
  auto jpg = Deleted("c.jpg", "/p", "2021-03-05 10:00:00", 30);
  // The video is filed first, yet the image category comes first below: categories keep a fixed
  // order, not their order of arrival.
  for (const auto& f : {mov, jpgUpper, jpg}) File(trees, f);

  ASSERT_EQ(trees.TypeList().size(), 1u);
  auto root = trees.TypeList()[0];
  EXPECT_EQ(root->Type(), "所有类型");
  EXPECT_EQ(root->IconName(), "List_Tree_AllType");
  EXPECT_EQ(Labels(root->NextNodeList()), (std::vector<std::string>{"图片", "视频"}));

  // A later archive goes after the video node, a later document between
  // image and video; files without an extension land under "unknown".
  File(trees, Deleted("x.zip", "/z", "", 5));
  File(trees, Deleted("d.DOC", "/d", "", 7));
  File(trees, Deleted("README", "/d", "", 9));
  // A name ending in a dot counts as having no extension, like README, so both land under
  // "unknown" and that node holds 2 files.
  File(trees, Deleted("trailing.", "/d", "", 11));
  EXPECT_EQ(Labels(root->NextNodeList()), (std::vector<std::string>{"图片", "文档", "视频", "压缩包", "其他"}));

  struct Expect { const char* category; const char* icon; std::vector<std::string> children; };
  const Expect expected[] = {
      {"图片", "List_Tree_ImageType", {"jpg"}},
      {"文档", "List_Tree_DocumentType", {"doc"}},
      {"视频", "List_Tree_VideoType", {"mov"}},
      {"压缩包", "List_Tree_PackageType", {"zip"}},
      {"其他", "List_Tree_OtheType", {"unknown"}},
  };
  for (const auto& e : expected) {
    auto node = ChildNamed(root, e.category);
    ASSERT_TRUE(node) << e.category;
    EXPECT_EQ(node->IconName(), e.icon);
    EXPECT_EQ(Labels(node->NextNodeList()), e.children) << e.category;
  }
  auto jpgNode = ChildNamed(ChildNamed(root, "图片"), "jpg");
  EXPECT_EQ(jpgNode->IconName(), "jpg");
  // "JPG" and "jpg" share one lowercase node, with files in arrival order; its size is 20 + 30 =
  // 50.
  EXPECT_EQ(jpgNode->CopyScanFileList(), (NSTreeListNode::FileList{jpgUpper, jpg}));
  EXPECT_EQ(jpgNode->NodeFileSize(), 50);
  EXPECT_EQ(jpg->TypeNode(), jpgNode);
  EXPECT_EQ(ChildNamed(ChildNamed(root, "其他"), "unknown")->ScanFileListNum(), 2u);
  // The root counts every file filed so far, 3 + 4 = 7, and its size sums all seven.
  EXPECT_EQ(root->ScanFileListNum(), 7u);
  EXPECT_EQ(root->NodeFileSize(), 1000 + 20 + 30 + 5 + 7 + 9 + 11);
}

TEST(FoundFileTrees, TimeTreeFilesByLocalYearAndDay) {
  scantest::TimeZone tz("Asia/Shanghai");
  FoundFileTrees trees;
  // 23:30 on 5 March in Shanghai is still 5 March locally (15:30 UTC).
  auto march = Deleted("a.txt", "/a", "2021-03-05 23:30:00", 1);
  auto newYear = Deleted("b.txt", "/a", "2020-01-01 00:00:00", 2);
  // One second past midnight is the same local day as 23:30, so the "03-05" node ends up holding
  // both files.
  auto march2 = Deleted("c.txt", "/a", "2021-03-05 00:00:01", 3);
  auto december = Deleted("d.txt", "/a", "2021-12-31 12:00:00", 4);
  for (const auto& f : {march, newYear, march2, december}) File(trees, f);

  auto root = trees.TimeList().at(0);
  EXPECT_EQ(root->Time(), "所有时间");
  EXPECT_EQ(root->IconName(), "List_Tree_Time");
  // Years and days keep their order of creation.
  EXPECT_EQ(Labels(root->NextNodeList()), (std::vector<std::string>{"2021", "2020"}));
  auto y2021 = ChildNamed(root, "2021");
  EXPECT_EQ(y2021->IconName(), "List_Tree_Time");
  EXPECT_EQ(Labels(y2021->NextNodeList()), (std::vector<std::string>{"03-05", "12-31"}));
  auto day = ChildNamed(y2021, "03-05");
  EXPECT_EQ(day->IconName(), "List_Tree_Time");
  EXPECT_EQ(day->CopyScanFileList(), (NSTreeListNode::FileList{march, march2}));
  EXPECT_EQ(march->TimeNode(), day);
  // A year sums its days: 1 + 3 + 4 = 8; the 2020 file counts only under "2020".
  EXPECT_EQ(y2021->NodeFileSize(), 1 + 3 + 4);
  EXPECT_EQ(newYear->TimeNode(), ChildNamed(ChildNamed(root, "2020"), "01-01"));
}

TEST(FoundFileTrees, PathTreeFilesEveryFolderComponent) {
  FoundFileTrees trees;
  auto desktop = Deleted("a.txt", "/Users/a/Desktop", "", 10);
  // The trailing slash adds no empty component: "b" is a plain child of "Users".
  auto other = Deleted("b.txt", "/Users/b/", "", 20);
  auto noPath = Deleted("c.txt", "", "", 30);
  auto slash = Deleted("d.txt", "/", "", 40);
  // A path without a leading slash is filed like one with it, straight under "Users".
  auto top = Deleted("e.txt", "Users", "", 50);
  for (const auto& f : {desktop, other, noPath, slash, top}) File(trees, f, "/Volumes/USB");

  auto list = trees.PathList();
  ASSERT_EQ(list.size(), 2u);
  auto users = list[0];
  EXPECT_EQ(users->Path(), "Users");
  EXPECT_EQ(users->IconName(), "List_Tree_Disk");
  EXPECT_EQ(Labels(users->NextNodeList()), (std::vector<std::string>{"a", "b"}));
  auto a = ChildNamed(users, "a");
  auto desk = ChildNamed(a, "Desktop");
  EXPECT_EQ(a->IconName(), "List_Tree_Folder");
  EXPECT_EQ(desk->IconName(), "List_Tree_Folder");
  // Every folder on the way holds the file, not only the deepest, so "Users" sums its three files:
  // 10 + 20 + 50 = 80.
  for (const auto& node : {std::shared_ptr<NSTreeListNode>(users), a, desk}) EXPECT_EQ(node->CopyScanFileList().front(), desktop);
  EXPECT_EQ(desk->NodeFileSize(), 10);
  EXPECT_EQ(users->NodeFileSize(), 10 + 20 + 50);
  EXPECT_EQ(desktop->PathNode(), desk);
  EXPECT_EQ(top->PathNode(), users);

  // A file without a path takes the disk's root folder; "/" alone files nothing.
  EXPECT_EQ(noPath->FilePath(), "/Volumes/USB");
  // The empty path took the root folder "/Volumes/USB", which starts a second top-level node after
  // "Users".
  EXPECT_EQ(list[1]->Path(), "Volumes");
  EXPECT_EQ(noPath->PathNode(), ChildNamed(list[1], "USB"));
  EXPECT_EQ(slash->PathNode(), nullptr);

  // A very deep path from a damaged volume is filed level by level.
  std::string deepPath;
  // 20000 components, all "d"; the checks are that the deepest node is a childless leaf and that
  // the single top node counts the file once.
  for (int i = 0; i < 20000; ++i) deepPath += "/d";
  auto deep = Deleted("deep.txt", deepPath, "", 1);
  FoundFileTrees deepTrees;
  deepTrees.AddPathList(deep, "/");
  auto node = deep->PathNode();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Label(), "d");
  EXPECT_TRUE(node->NextNodeList().empty());
  EXPECT_EQ(deepTrees.PathList()[0]->ScanFileListNum(), 1u);
}

TEST(FoundFileTrees, NewFilesTurnFullySelectedNodesPartlySelected) {
  FoundFileTrees trees;
  File(trees, Deleted("a.jpg", "/p", "", 1));
  auto root = trees.TypeList()[0];
  auto image = ChildNamed(root, "图片");
  auto jpg = ChildNamed(image, "jpg");
  // 1 means fully selected, 0 not selected, -1 partly selected.
  root->setSelectState(1);
  image->setSelectState(1);
  jpg->setSelectState(1);
  File(trees, Deleted("b.jpg", "/p", "", 1));
  // The new file is unselected, so each ancestor that was fully selected drops to partly selected.
  EXPECT_EQ(root->SelectState(), -1);
  EXPECT_EQ(image->SelectState(), -1);
  EXPECT_EQ(jpg->SelectState(), 1);  // holds the file directly: keeps its state

  image->setSelectState(0);
  root->setSelectState(-1);
  File(trees, Deleted("c.jpg", "/p", "", 1));
  // A node with nothing or only part selected keeps its state when a file is added under it.
  EXPECT_EQ(image->SelectState(), 0);
  EXPECT_EQ(root->SelectState(), -1);
}

TEST(FoundFileTrees, HandlersFireDeepestFirstAndSeeTheFileFiled) {
  scantest::TimeZone tz("UTC");
  FoundFileTrees trees;
  File(trees, Deleted("seed.jpg", "/Users/a", "2021-03-05 10:00:00", 1));
  std::vector<std::string> fired;
  auto watch = [&](const std::shared_ptr<NSTreeListNode>& node, const std::string& name) {
    // A weak pointer, so the handler the node holds does not keep its own node alive.
    std::weak_ptr<NSTreeListNode> weak = node;
    node->setHandlerAddNewFile([&fired, weak, name](const std::shared_ptr<NSFileData>&) {
      // Handlers run with the tree unlocked: reading the node is fine.
      fired.push_back(name + ":" + std::to_string(weak.lock()->ScanFileListNum()));
    });
  };
  auto typeRoot = trees.TypeList()[0];
  watch(typeRoot, "all");
  watch(ChildNamed(typeRoot, "图片"), "image");
  watch(ChildNamed(ChildNamed(typeRoot, "图片"), "jpg"), "jpg");
  auto timeRoot = trees.TimeList()[0];
  watch(timeRoot, "times");
  watch(ChildNamed(timeRoot, "2021"), "2021");
  watch(ChildNamed(ChildNamed(timeRoot, "2021"), "03-05"), "03-05");
  auto users = trees.PathList()[0];
  watch(users, "Users");
  watch(ChildNamed(users, "a"), "a");

  // Expected order: deepest node first within each tree, and the trees in type, time, path order
  // as File fills them; every handler already sees a count of 2.
  File(trees, Deleted("next.jpg", "/Users/a", "2021-03-05 11:00:00", 1));
  EXPECT_EQ(fired, (std::vector<std::string>{"jpg:2", "image:2", "all:2", "03-05:2", "2021:2", "times:2", "a:2",
                                             "Users:2"}));
}

// --- the self-contained node ---------------------------------------------------

TEST(NSTreeListFile, FilesByPathTimeAndType) {
  auto file = Deleted("a.JPG", "/Users/a", "", 1);
  auto pathRoot = NSTreeListFile::initHead("disk");
  pathRoot->AddPathFile_Path_Node(file, "/Users/a", nullptr);
  ASSERT_EQ(pathRoot->NextData().size(), 1u);
  auto users = pathRoot->NextData()[0];
  ASSERT_EQ(users->NextData().size(), 1u);
  auto a = users->NextData()[0];
  EXPECT_EQ(users->Name(), "Users");
  EXPECT_EQ(a->Name(), "a");
  EXPECT_EQ(a->GetTreeMode(), NSTreeListFile::kPathTree);
  // The head and both folder levels all hold the file, and the leaf's parent link leads back to
  // "Users".
  for (const auto& n : {pathRoot, users, a}) EXPECT_EQ(n->ArrFile(), NSTreeListFile::FileList{file});
  EXPECT_EQ(a->UpNode(), users);
  EXPECT_FALSE(a->isNextData());
  std::string deepPath;
  for (int i = 0; i < 20000; ++i) deepPath += "/d";
  auto deepRoot = NSTreeListFile::initHead("deep");
  deepRoot->AddPathFile_Path_Node(file, deepPath, nullptr);
  // Even at 20000 levels the second level's parent link still points to the first.
  EXPECT_EQ(deepRoot->NextData()[0]->NextData()[0]->UpNode(), deepRoot->NextData()[0]);

  auto timeRoot = NSTreeListFile::initHead("time");
  // Only the date part is kept, with its slashes turned into dashes, as the day node's name.
  timeRoot->AddTimeFile_Time_Node(file, "2021/03/05 10:00:00", nullptr);
  timeRoot->AddTimeFile_Time_Node(file, "2020/12/31 09:00:00", nullptr);
  // Unlike the path head, the time head holds no files itself; the 2020 day comes first though it
  // was added second.
  EXPECT_TRUE(timeRoot->ArrFile().empty());
  ASSERT_EQ(timeRoot->NextData().size(), 2u);
  EXPECT_EQ(timeRoot->NextData()[0]->Name(), "2020-12-31");
  EXPECT_EQ(timeRoot->NextData()[1]->Name(), "2021-03-05");
  EXPECT_EQ(timeRoot->NextData()[1]->ArrFile(), NSTreeListFile::FileList{file});

  // Without string tables the category label is the key itself.
  auto typeRoot = NSTreeListFile::initHead("types");
  auto movie = Deleted("m.mov", "/", "", 1);
  typeRoot->AddTypeFile_Type_Node(movie, std::string("视频"), nullptr);
  typeRoot->AddTypeFile_Type_Node(file, std::string("图片"), nullptr);
  ASSERT_EQ(typeRoot->NextData().size(), 2u);
  // "图片" comes first though "视频" was added first, and the "JPG" file sits under a lowercase "jpg"
  // node.
  EXPECT_EQ(typeRoot->NextData()[0]->Name(), "图片");
  auto image = typeRoot->NextData()[0];
  ASSERT_EQ(image->NextData().size(), 1u);
  EXPECT_EQ(image->NextData()[0]->Name(), "jpg");
  EXPECT_EQ(image->NextData()[0]->ArrFile(), NSTreeListFile::FileList{file});
  // Without string tables the icon falls back to the same key as the label lookup.
  EXPECT_EQ(image->ico(), "其他");
  // The head counts 2 new files and the image node 1; clearing on the head clears its descendants
  // as well.
  EXPECT_EQ(typeRoot->NewFileNum(), 2);
  EXPECT_EQ(image->NewFileNum(), 1);
  typeRoot->ClearNewFileNum();
  EXPECT_EQ(image->NewFileNum(), 0);
  // Asked with the head's own key, KeyFile returns both files; an unknown key returns none.
  EXPECT_EQ(typeRoot->KeyFile("types").size(), 2u);
  EXPECT_TRUE(typeRoot->KeyFile("other").empty());
}

TEST(NSTreeListFile, SelectionIsComputedBottomUp) {
  auto f1 = Deleted("1.txt", "", "", 1), f2 = Deleted("2.txt", "", "", 1), f3 = Deleted("3.txt", "", "", 1);
  auto parent = NSTreeListFile::initHead("p");
  // Leaves built through the time operation: the files lie only in the leaves.
  parent->AddTimeFile_Time_Node(f1, "2021-01-01 x", nullptr);
  parent->AddTimeFile_Time_Node(f2, "2021-01-02 x", nullptr);
  parent->AddTimeFile_Time_Node(f3, "2021-01-02 x", nullptr);
  struct Case { NSTreeListFile::FileList selected; int32_t leaf1, leaf2, parent; };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{f1}, 1, 0, -1},
      {{f1, f2, f3}, 1, 1, 1},
      {{f2}, 0, -1, -1},
      {{f1, f2}, 1, -1, -1},
  };
  // Each pass recomputes from scratch; with only f2 selected, one of the second leaf's two files
  // makes it -1, so the parent is -1 though the first leaf is 0.
  for (const auto& c : cases) {
    parent->CheckAllSelect(c.selected);
    EXPECT_EQ(parent->NextData()[0]->GetSelectState(), c.leaf1);
    EXPECT_EQ(parent->NextData()[1]->GetSelectState(), c.leaf2);
    EXPECT_EQ(parent->GetSelectState(), c.parent) << c.selected.size();
  }
  // Setting the parent pushes the state down to every leaf, and AllSelectFile then returns both
  // files of the second leaf.
  parent->SetAllSelect(1);
  EXPECT_EQ(parent->NextData()[1]->GetSelectState(), 1);
  EXPECT_EQ(parent->NextData()[1]->AllSelectFile().size(), 2u);
}

}  // namespace

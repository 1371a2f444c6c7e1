// System facts: SIP state, CPU model, memory figures and their text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/NSTools.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// Puts the fixture commands first on PATH for the life of the scope.
class FixturePath {
 public:
  explicit FixturePath(bool withFixtures) {
    const char* old = getenv("PATH");
    saved_ = old ? old : "";
    const std::string system = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    setenv("PATH", (withFixtures ? zktest::FixturePath("bin") + ":" + system : system).c_str(), 1);
  }
  // Restores the saved text. An originally unset PATH comes back as an empty PATH.
  ~FixturePath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Each case points ZK_CSRUTIL_ANSWER at one answer file. Only the plain disabled and enabled
// answers give states 1 and 2. Every other answer gives 0, including one missing its newline, a
// custom one, a German one and an empty one. isSIP_Enabled is true only for state 2.
TEST(NSToolsFacts, SipStateFromCsrutilAnswers) {
  zktest::AppRoot root;
  FixturePath path(true);
  struct Case {
    const char* answer;
    int32_t state;
  } cases[] = {
      {"disabled.txt", 1},
      {"enabled.txt", 2},
      {"disabled-no-newline.txt", 0},
      {"custom.txt", 0},
      {"german.txt", 0},
      {"empty.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    setenv("ZK_CSRUTIL_ANSWER", zktest::FixturePath("csrutil/" + std::string(c.answer)).c_str(), 1);
    // A fresh NSTools for each case, so no earlier CheckSIP result carries over.
    NSTools tools;
    tools.CheckSIP();
    EXPECT_EQ(tools.nSipState(), c.state);
    EXPECT_EQ(tools.isSIP_Enabled(), c.state == 2);
  }
  unsetenv("ZK_CSRUTIL_ANSWER");
}

// With no fixture on PATH the csrutil lookup fails, and that still gives state 1 (disabled), not
// 0.
TEST(NSToolsFacts, WithoutCsrutilSipCountsAsDisabled) {
  zktest::AppRoot root;
  FixturePath path(false);
  NSTools tools;
  tools.CheckSIP();
  EXPECT_EQ(tools.nSipState(), 1);
  EXPECT_FALSE(tools.isSIP_Enabled());
}

// CpuModel is the brand string unchanged. AppleCPU holds for the listed M1 and M2 variants in any
// letter case and for "Apple M1X". It does not hold for "Apple M3", for the longer "Apple M1 Pro
// Max" or for an Intel brand.
TEST(NSToolsFacts, CpuModelAndAppleProcessors) {
  zktest::AppRoot root;
  FixturePath path(true);
  struct Case {
    const char* brand;
    const char* model;
    bool apple;
  } cases[] = {
      {"Apple M1 Pro", "Apple M1 Pro", true},
      {"APPLE M1 PRO", "APPLE M1 PRO", true},
      {"apple m2 max", "apple m2 max", true},
      {"Apple M1X", "Apple M1X", true},
      {"Apple M3", "Apple M3", false},
      {"Apple M1 Pro Max", "Apple M1 Pro Max", false},
      {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    setenv("ZK_CPU_BRAND", c.brand, 1);
    NSTools tools;
    tools.CheckCPU();
    EXPECT_EQ(tools.CpuModel(), c.model);
    EXPECT_EQ(tools.AppleCPU(), c.apple);
  }
  unsetenv("ZK_CPU_BRAND");
  // An empty sysctl text, or a key with only a space after its colon, gives an empty model.
  EXPECT_EQ(NSTools::CpuModelFromSysctl(""), "");
  EXPECT_EQ(NSTools::CpuModelFromSysctl("machdep.cpu.brand_string: \n"), "");
}

// Without fixtures the model comes from the host. The expected value is the text after the colon
// on the first "model name" line, with leading spaces and tabs stripped. The test is skipped where
// that line is absent.
TEST(NSToolsFacts, CpuModelOfThisHostComesFromCpuinfo) {
  zktest::AppRoot root;
  FixturePath path(false);
  auto cpuinfo = zk::ReadWholeFile("/proc/cpuinfo");
  if (!cpuinfo || cpuinfo->find("model name") == std::string::npos) GTEST_SKIP() << "no model name in /proc/cpuinfo";
  const std::size_t at = cpuinfo->find("model name");
  // If the file has no newline after the line, find returns npos and the length is huge, so substr
  // takes the rest of the file.
  std::string line = cpuinfo->substr(at, cpuinfo->find('\n', at) - at);
  std::string model = line.substr(line.find(':') + 1);
  while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
  NSTools tools;
  tools.CheckCPU();
  EXPECT_EQ(tools.CpuModel(), model);
}

// Below 1000000000 bytes the text is rounded MB of 1048576 bytes: 524288000 gives 500, and
// 999999999 gives 953.67, rounded to 954. From 1000000000 up it is GB of 1073741824 with two
// decimals: 1000000000 gives 0.93, and 2^40 gives 1024.00.
TEST(NSToolsFacts, MemoryText) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 MB Free"},
      {524288000, "500 MB Free"},
      {999999999, "954 MB Free"},
      {1000000000, "0.93 GB Free"},
      {17179869184ull, "16.00 GB Free"},
      {1099511627776ull, "1024.00 GB Free"},
  };
  for (const auto& c : cases) EXPECT_EQ(NSTools::GenerateNumberFromValue(c.bytes), c.text) << c.bytes;
}

// The fixture meminfo is turned into page counts with 4096-byte pages. The expected counts are
// checked field by field.
TEST(NSToolsFacts, MemoryFiguresFromMeminfo) {
  auto text = zk::ReadWholeFile(zktest::FixturePath("meminfo.txt"));
  ASSERT_TRUE(text);
  auto stats = zk::VmStatisticsFromMeminfo(*text, 4096);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->active, 384000u);    // anonymous pages only: file pages count as free
  EXPECT_EQ(stats->inactive, 192000u);
  EXPECT_EQ(stats->wired, 8192u);       // Unevictable + SUnreclaim + KernelStack + PageTables
  EXPECT_EQ(stats->free, 1024000u);
  EXPECT_EQ(stats->speculative, 0u);
  EXPECT_EQ(stats->purgeable, 10240u);  // KReclaimable
  EXPECT_EQ(stats->external, 192000u);  // file-backed pages

  NSTools tools;
  tools.GenerateMemoryInfoFrom(stats);
  // Used is active + inactive + wired pages times the page size. Free is free + purgeable +
  // external. Total is their sum.
  EXPECT_EQ(tools.lMemoryUsed(), (384000u + 192000u + 8192u) * 4096ull);
  EXPECT_EQ(tools.lMemoryFree(), (1024000u + 10240u + 192000u) * 4096ull);
  EXPECT_EQ(tools.lMemoryTotal(), tools.lMemoryUsed() + tools.lMemoryFree());

  // A missing statistics value resets every figure, so the total becomes 0 rather than keeping the
  // previous numbers.
  tools.GenerateMemoryInfoFrom(std::nullopt);  // counts that cannot be fetched read as 0
  EXPECT_EQ(tools.lMemoryTotal(), 0u);

  // A text lacking the needed fields, or a page size of 0, yields no statistics.
  EXPECT_FALSE(zk::VmStatisticsFromMeminfo("MemTotal: 100 kB\n", 4096));
  EXPECT_FALSE(zk::VmStatisticsFromMeminfo(*text, 0));
}

TEST(NSToolsFacts, MemoryFiguresOfThisHost) {
  NSTools tools;
  tools.GenerateMemoryInfo();
  EXPECT_GT(tools.lMemoryUsed(), 0u);
  EXPECT_GT(tools.lMemoryFree(), 0u);
  EXPECT_EQ(tools.lMemoryTotal(), tools.lMemoryUsed() + tools.lMemoryFree());
  auto meminfo = zk::ReadWholeFile("/proc/meminfo");
  ASSERT_TRUE(meminfo);
  // On Linux, the first field of /proc/meminfo is MemTotal in kB. Multiplying it by 1024 gives
  // physical bytes, which the total may not exceed.
  const uint64_t physical = std::strtoull(meminfo->c_str() + meminfo->find(':') + 1, nullptr, 10) * 1024;
  EXPECT_LE(tools.lMemoryTotal(), physical);
  EXPECT_GT(tools.UsageComparisonFree(), 0u);
}

}  // namespace

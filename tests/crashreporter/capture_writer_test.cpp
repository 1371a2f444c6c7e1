// The crash log writer run in this process on the calling thread, from a
// captured register state: a complete report that decodes, the names and
// facts it carries, and a report over the output limit cut cleanly with
// the failure reported.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crashreporter/capture/ZKCrashLogWriter.h"
#include "crashreporter/capture/zkcrash_async_elf.h"
#include "crashreporter/report/ZKCrashReport.h"
#include "platform/mach/zk_elf_images.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

namespace {

// writeFromHere receives one context pointer from zkcrash_async_thread_state_current, so the
// writer, image list, output file and signal info travel together in this struct.
struct WriteArgs {
  zkcrash_log_writer* writer;
  zkcrash_async_image_list* images;
  zkcrash_async_file* file;
  zkcrash_log_signal_info* siginfo;
};

// Runs with the register state captured on the calling thread and writes the report for
// zk_mach_thread_self(). The first test then finds this thread as the crashed one.
zkcrash_error_t writeFromHere(zkcrash_async_thread_state* state, void* context) {
  auto* a = static_cast<WriteArgs*>(context);
  return zkcrash_log_writer_write(a->writer, zk_mach_thread_self(), a->images, a->file, a->siginfo, state);
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty. mkstemp rewrites the trailing XXXXXX in
    // place, so the template is copied into a writable, NUL-terminated buffer.
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zkwriter-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    ASSERT_GE(fd_, 0);
    path_ = buf.data();
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }

  // One list of this process's objects for all tests, fed by the loader
  // watcher for as long as the process runs.
  static zkcrash_async_image_list* images() {
    // Built once per process and never freed, because the loader callbacks registered here keep
    // using it as their context. Each loaded ELF object is appended by path, load bias and program
    // headers, and removed by its header address.
    static zkcrash_async_image_list* list = [] {
      auto* l = new zkcrash_async_image_list();
      zkcrash_nasync_image_list_init(l, mach_task_self());
      zk_elf_images_register(
          [](const zk_elf_image* image, void* ctx) {
            zkcrash_nasync_image_list_append_elf(static_cast<zkcrash_async_image_list*>(ctx), image->path,
                                                 image->load_bias, image->phdr, image->phnum);
          },
          [](uintptr_t header, void* ctx) {
            zkcrash_nasync_image_list_remove(static_cast<zkcrash_async_image_list*>(ctx), header);
          },
          l);
      return l;
    }();
    return list;
  }

  // Writes one report with a file limit; returns the writer's code.
  zkcrash_error_t write(uint64_t limit, int signo, int code, const char* marketing) {
    // The marketing version may be null. The first test passes null and then expects no marketing
    // version in the decoded report.
    zkcrash_log_writer writer;
    EXPECT_EQ(zkcrash_log_writer_init(&writer, "com.zemvok.test", "7", marketing, 1, false), ZKCRASH_ESUCCESS);
    const uint8_t custom[] = {1, 2, 3};
    zkcrash_log_writer_set_custom_data(&writer, custom, sizeof(custom));
    zkcrash_async_file file;
    // The file object caps output at limit bytes. The second test uses 600 to force the report
    // past its limit.
    zkcrash_async_file_init(&file, fd_, limit);
    // The fault address 0x42 is read back as the signal address in the first test.
    zkcrash_log_bsd_signal_info bsd = {signo, code, reinterpret_cast<void*>(0x42)};
    zkcrash_log_signal_info siginfo = {&bsd, nullptr};
    WriteArgs args = {&writer, images(), &file, &siginfo};
    // Flushing before the writer is freed pushes any buffered bytes to the descriptor before
    // bytes() reads the file by its path.
    zkcrash_error_t err = zkcrash_async_thread_state_current(writeFromHere, &args);
    zkcrash_async_file_flush(&file);
    zkcrash_log_writer_free(&writer);
    return err;
  }

  std::vector<uint8_t> bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  int fd_ = -1;
  std::string path_;
};

TEST_F(WriterTest, CompleteReportOfTheCallingThreadDecodes) {
  zktest::StderrCapture log;
  // 256 KiB is enough for a whole report. Signal 40 and code 3 have no names, so the writer prints
  // "#40" and "#3" and logs one warning each.
  ASSERT_EQ(write(262144, 40, 3, nullptr), ZKCRASH_ESUCCESS);
  const std::string lines = log.Take();
  // Unnamed signal and code: "#n" and one warning each.
  EXPECT_NE(lines.find("Warning -- unhandled signal number (signo=40). This is a bug."), std::string::npos);
  EXPECT_NE(lines.find("Warning -- unhandled signal sicode (signo=40, code=3). This is a bug."), std::string::npos);

  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(bytes(), &error);
  ASSERT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "");
  EXPECT_EQ(report->signalInfo()->name(), "#40");
  EXPECT_EQ(report->signalInfo()->code(), "#3");
  EXPECT_EQ(report->signalInfo()->address(), 0x42u);
  EXPECT_EQ(report->applicationInfo()->applicationIdentifier(), "com.zemvok.test");
  EXPECT_FALSE(report->applicationInfo()->applicationMarketingVersion().has_value());
  ASSERT_TRUE(report->customData().has_value());
  EXPECT_EQ(*report->customData(), (std::vector<uint8_t>{1, 2, 3}));
  ZKCrashReportThreadInfoRef self;
  for (const auto& t : report->threads())
    if (t->crashed()) self = t;
  ASSERT_NE(self, nullptr);
  // The crashed thread's register list is expected to hold 21 entries.
  EXPECT_EQ(self->registers().size(), 21u);
  ASSERT_FALSE(self->stackFrames().empty());
  // The walk names this test's own functions.
  bool sawTest = false;
  for (const auto& f : self->stackFrames())
    if (f->symbolInfo() && f->symbolInfo()->symbolName().find("WriterTest") != std::string::npos) sawTest = true;
  EXPECT_TRUE(sawTest);
}

TEST_F(WriterTest, ReportOverTheLimitStopsAtTheFirstDroppedPieceAndFails) {
  zktest::StderrCapture log;
  // Only a small, bounded report survives. The file must be no larger than the limit, but more
  // than 8 bytes were written before the cut.
  EXPECT_EQ(write(600, 11, 1, "1.0"), ZKCRASH_OUTPUT_ERR);
  EXPECT_NE(log.Take().find("The report reached its size limit or could not be written; it ends here"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(fstat(fd_, &st), 0);
  EXPECT_LE(st.st_size, 600);
  EXPECT_GT(st.st_size, 8);
}

}  // namespace

// Files flushed together: a target finished while a batch lives is held by
// the batch, not flushed alone, and the batch's answer is per file, so a
// descriptor that cannot be flushed fails only itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "recovery/FlushBatch.h"
#include "recovery/RecoveryTarget.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

using zk::recovery::FlushBatch;
using zk::recovery::RecoveryTarget;

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FlushBatch, FinishedTargetsAreHeldAndEachFileGetsItsOwnAnswer) {
  zk::test::TempDir dir;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  std::vector<bool> written;
  {
    FlushBatch batch;
    EXPECT_EQ(FlushBatch::Current(), &batch);
    RecoveryTarget first(dir / "a");
    ASSERT_TRUE(first.WriteAt("abc", 3, 0));
    ASSERT_TRUE(first.Finish());
    // A descriptor fsync refuses, between two files (on two file systems
    // when /dev/shm is there).
    batch.Add(pipeEnds[1], 0);
    const std::string second = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/zk-flush-batch-test" : dir / "b";
    ::unlink(second.c_str());
    RecoveryTarget other(second);
    ASSERT_TRUE(other.WriteAt("defg", 4, 0));
    ASSERT_TRUE(other.Finish());
    EXPECT_EQ(batch.Size(), 3u);
    EXPECT_EQ(batch.Bytes(), 7u);
    written = batch.Flush();
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_FALSE(IsOpenDescriptor(pipeEnds[1]));
    EXPECT_TRUE(zk::test::ReadFile(second) == (std::vector<uint8_t>{'d', 'e', 'f', 'g'}));
    ::unlink(second.c_str());
  }
  EXPECT_EQ(written, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(zk::test::ReadFile(dir / "a") == (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(FlushBatch::Current(), nullptr);
}

TEST(FlushBatch, ABatchLeftUnflushedClosesWhatItHeld) {
  zk::test::TempDir dir;
  int fd = -1;
  {
    FlushBatch batch;
    fd = ::open((dir / "x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    batch.Add(fd, 0);
  }
  EXPECT_FALSE(IsOpenDescriptor(fd));
  // Without a batch, Finish flushes alone again.
  RecoveryTarget alone(dir / "y");
  EXPECT_TRUE(alone.Finish());
}

}  // namespace

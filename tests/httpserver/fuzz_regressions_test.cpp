// Messages, utility texts and terminator searches that once crashed, hung
// or leaked, replayed through the fuzz target's own entry point (this suite
// runs under ASan/UBSan), together with the seeds.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/HttpEntry.h"
#include "fuzz/entries/Replay.h"

namespace {

TEST(FuzzRegressions, HttpSeeds) {
  const auto seeds = zk::fuzz::InputsIn(std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/http");
  ASSERT_FALSE(seeds.empty());
  for (const auto& in : seeds) {
    SCOPED_TRACE(in.name);
    zk::fuzz::http::FuzzHttp(in.bytes.data(), in.bytes.size());
  }
}

}  // namespace

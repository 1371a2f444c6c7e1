// Messages, utility texts and terminator searches that once crashed, hung
// or leaked, replayed through the fuzz target's own entry point (this suite
// runs under ASan/UBSan), together with the seeds.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/HttpEntry.h"
#include "fuzz/entries/Replay.h"

namespace {

TEST(FuzzRegressions, HttpInputs) {
  for (const std::string& folder : {std::string(ZK_TEST_DIR) + "/fuzz_regressions/http",
                                    std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/http"})
    for (const auto& in : zk::fuzz::InputsIn(folder)) {
      SCOPED_TRACE(in.name);
      zk::fuzz::http::FuzzHttp(in.bytes.data(), in.bytes.size());
    }
}

}  // namespace

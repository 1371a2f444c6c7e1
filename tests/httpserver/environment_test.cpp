// Lets queued work finish before the process exits, so that no pool thread
// still runs while static objects are destroyed.
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"

namespace {

class DrainAtExit : public ::testing::Environment {
 public:
  void TearDown() override { zk::Clock::Drain(); }
};

[[maybe_unused]] ::testing::Environment* const kDrainAtExit =
    ::testing::AddGlobalTestEnvironment(new DrainAtExit);

}  // namespace

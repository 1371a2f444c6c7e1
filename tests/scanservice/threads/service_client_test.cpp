// The one client of the scan service against the real service: each
// interruption policy when the service process is killed (forget and stop
// polling, reopen on the main queue, keep the connection), a replaced
// connection's death reported to nobody, polling on the main run loop, and
// the count of connections the application holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/dispatch/NSThread.h"
#include "scan/ServiceClient.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::scan::ServiceClient;
using zk::test::Box;
using zk::test::RunLoopUntil;
using Interruption = ServiceClient::Interruption;

class ScanServiceClient : public zk::test::ServiceFixture {
 protected:
  // One state call over the connection; true when the service answered.
  static bool Answers(const std::shared_ptr<NSXPCConnection>& connection) {
    if (!connection) return false;
    Box<bool> answered;
    RemoteObjectProxy(connection)->handlerScanState([&](bool, const ZemvokDiskScanProtocol::Text&) {
      answered.Set(true);
    });
    return answered.Wait();
  }

  // What the owner's handler saw.
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    std::shared_ptr<NSXPCConnection> lost;
    std::mutex lock;
  };
  static ServiceClient::Interrupted Recorder(const std::shared_ptr<Seen>& seen) {
    return [seen](const std::shared_ptr<NSXPCConnection>& lost) {
      {
        std::lock_guard<std::mutex> g(seen->lock);
        seen->lost = lost;
      }
      seen->onMain = NSThread::isMainThread();
      ++seen->calls;
    };
  }

  // Kills the running service and waits (without running the main queue)
  // until its process has let go of its socket: a reopen then never
  // reaches the dying process.
  static pid_t KillService() {
    const pid_t pid = ServicePid();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 20000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) break;
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') break;
      ::usleep(1000);
    }
    return pid;
  }
};

TEST_F(ScanServiceClient, EachPolicyAnswersTheDeathOfTheService) {
  struct Case {
    Interruption policy;
    bool keepsConnection;  // the lost connection stays the current one
    bool reopens;          // a new connection is made on the main queue
    bool toldOnMain;
  };
  const Case cases[] = {
      {Interruption::kForget, false, false, false},
      {Interruption::kReopen, false, true, true},
      {Interruption::kKeep, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    auto seen = std::make_shared<Seen>();
    auto client = ServiceClient::Create({"测试服务", false, c.policy, {}}, Recorder(seen));
    EXPECT_EQ(client->Connection(), nullptr);
    const auto first = client->Open();
    ASSERT_TRUE(Answers(first));
    EXPECT_TRUE(client->IsCurrent(first));
    int ticks = 0;
    client->StartPolling(0.01, [&] { ++ticks; });
    ASSERT_TRUE(RunLoopUntil([&] { return ticks > 0; }));

    const pid_t dead = KillService();
    // The owner goes on asking after its connection while the death
    // arrives on the connection's own queue.
    ASSERT_TRUE(RunLoopUntil(
        [&] {
          client->IsCurrent(client->Connection());
          client->Polling();
          return seen->calls > 0;
        }));
    // Whatever runs on the main queue has had its turn.
    RunLoopUntil([] { return false; }, 0.2);
    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(seen->onMain, c.toldOnMain);
    {
      std::lock_guard<std::mutex> g(seen->lock);
      EXPECT_EQ(seen->lost, first);
    }
    const auto now = client->Connection();
    if (c.keepsConnection) {
      EXPECT_EQ(now, first);
    } else if (c.reopens) {
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now, first);
    } else {
      EXPECT_EQ(now, nullptr);
    }
    // Polling stops with a forgotten connection only.
    EXPECT_EQ(client->Polling(), c.policy != Interruption::kForget);
    client->StopPolling();

    // The next call, over the current connection or a new one, reaches a
    // new process.
    const auto next = now ? now : client->Open();
    ASSERT_TRUE(Answers(next));
    EXPECT_GT(ServicePid(), 0);
    EXPECT_NE(ServicePid(), dead);
  }
}

TEST_F(ScanServiceClient, AConnectionReplacedOrClosedIsNobodysConcernWhenItsServiceDies) {
  auto seen = std::make_shared<Seen>();
  auto client = ServiceClient::Create({"测试服务", false, Interruption::kForget, {}}, Recorder(seen));
  // The first connection is still held elsewhere when a second replaces it.
  const auto replaced = client->Open();
  ASSERT_TRUE(Answers(replaced));
  const auto current = client->Open();
  ASSERT_TRUE(Answers(current));
  KillService();
  ASSERT_TRUE(RunLoopUntil([&] { return seen->calls > 0; }));
  RunLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(seen->calls, 1);
  {
    std::lock_guard<std::mutex> g(seen->lock);
    EXPECT_EQ(seen->lost, current);
  }

  // A closed client hears of nothing.
  auto closed = ServiceClient::Create({"测试服务", false, Interruption::kReopen, {}}, Recorder(seen));
  const auto held = closed->Open();
  ASSERT_TRUE(Answers(held));
  closed->Close();
  EXPECT_EQ(closed->Connection(), nullptr);
  KillService();
  RunLoopUntil([] { return false; }, 0.5);
  EXPECT_EQ(seen->calls, 1);
  EXPECT_EQ(closed->Connection(), nullptr);
}

TEST_F(ScanServiceClient, PollsOnTheMainRunLoopUntilStoppedOrClosed) {
  auto client = ServiceClient::Create({"测试服务", false, Interruption::kForget, {}});
  std::atomic<int> ticks{0};
  std::atomic<bool> offMain{false};
  client->StartPolling(0.01, [&] {
    if (!NSThread::isMainThread()) offMain = true;
    ++ticks;
  });
  EXPECT_TRUE(client->Polling());
  ASSERT_TRUE(RunLoopUntil([&] { return ticks >= 3; }));
  EXPECT_FALSE(offMain);
  EXPECT_TRUE(client->StopPolling());
  EXPECT_FALSE(client->StopPolling());
  const int stoppedAt = ticks;
  RunLoopUntil([] { return false; }, 0.1);
  EXPECT_EQ(ticks, stoppedAt);

  client->StartPolling(0.01, [&] { ++ticks; });
  client->Close();
  EXPECT_FALSE(client->Polling());
  RunLoopUntil([] { return false; }, 0.1);
  EXPECT_EQ(ticks, stoppedAt);

  // The hop from another thread to the main queue.
  Box<bool> ranOnMain;
  std::thread([&] { ServiceClient::OnMain([&] { ranOnMain.Set(NSThread::isMainThread()); }); }).join();
  ASSERT_TRUE(RunLoopUntil([&] { return ranOnMain.IsSet(); }));
  EXPECT_TRUE(ranOnMain.Get());
}

TEST_F(ScanServiceClient, CountsTheConnectionsHeldAgainstTheServicesLimit) {
  const std::size_t before = ServiceClient::HeldConnections();
  std::vector<std::shared_ptr<ServiceClient>> clients;
  for (std::size_t i = before; i < ServiceClient::kServiceLimit; ++i) {
    clients.push_back(ServiceClient::Create({"测试服务", false, Interruption::kForget, {}}));
    clients.back()->Open();
    EXPECT_EQ(ServiceClient::HeldConnections(), i + 1);
  }
  // Up to the limit every one is served.
  for (const auto& c : clients) EXPECT_TRUE(Answers(c->Connection()));
  // A connection held elsewhere still counts after its client let it go.
  auto kept = clients.front()->Connection();
  clients.front()->Close();
  EXPECT_EQ(ServiceClient::HeldConnections(), ServiceClient::kServiceLimit);
  kept.reset();
  EXPECT_EQ(ServiceClient::HeldConnections(), ServiceClient::kServiceLimit - 1);
  clients.clear();
  EXPECT_EQ(ServiceClient::HeldConnections(), before);
}

}  // namespace

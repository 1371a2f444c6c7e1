// The players on real media made by ffmpeg: the durations every container
// reports, and a sound played through a real (null) output device, started
// by the test and stopped by its pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/media/SoundOutput.h"
#include "tests/preview/helpers/PreviewTesting.h"

namespace {

std::string TempFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "zk-players-XXXXXX").string();
  const char* made = mkdtemp(name.data());
  return made ? made : "";
}

TEST(Players, EveryContainerReportsItsDuration) {
  zktest::AppKitDriver driver;
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  struct Case {
    const char* ext;
    bool video;
    double seconds;
  } const cases[] = {{"wav", false, 2},  {"mp3", false, 2}, {"ogg", false, 2}, {"flac", false, 2},
                     {"m4a", false, 2},  {"mp4", true, 3},  {"mov", true, 3},  {"m4v", true, 3}};
  for (const auto& c : cases) {
    const std::string path =
        c.video ? zk::test::MakeClip(folder, c.ext, c.seconds) : zk::test::MakeTone(folder, c.ext, c.seconds);
    auto asset = AVAsset::assetWithPath(path);
    ASSERT_TRUE(asset->isPlayable()) << c.ext;
    EXPECT_EQ(asset->tracksWithMediaType(AVMediaTypeVideo), c.video ? 1u : 0u) << c.ext;
    EXPECT_EQ(asset->tracksWithMediaType(AVMediaTypeAudio), 1u) << c.ext;
    // Encoders pad a little (mp3 and AAC frames): a tenth of a second.
    EXPECT_NEAR(CMTimeGetSeconds(asset->duration()), c.seconds, 0.1) << c.ext;
    std::string error;
    auto player = AVAudioPlayer::initWithContentsOfURL_error(path, &error);
    ASSERT_TRUE(player) << c.ext << ": " << error;
    EXPECT_NEAR(player->duration(), c.seconds, 0.1) << c.ext;
  }
  std::filesystem::remove_all(folder);
}

// A PulseAudio server of the test's own with a null sink, in the test's
// runtime folder; stopped by its pid.
class NullSink {
 public:
  NullSink() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || access("/usr/bin/pulseaudio", X_OK) != 0) return;
    socket_ = std::string(runtime) + "/pulse/native";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--load=module-native-protocol-unix",
            "--load=module-null-sink", "--exit-idle-time=-1", "--log-target=stderr", "--log-level=error",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until its socket is there or it ended; the cap only stops a hung start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(zk::test::kHungSeconds);
    int status = 0;
    while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~NullSink() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

TEST(Players, SoundPlaysThroughARealOutputDevice) {
  NullSink sink;
  if (!sink.running()) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  zktest::AppKitDriver driver;
  ASSERT_TRUE(zk::test::RunLoopUntil([] { return zk::media::SoundOutput::HasDevice(); }))
      << "the null sink never showed up as an output";
  const std::string folder = TempFolder();
  std::string error;
  auto player = AVAudioPlayer::initWithContentsOfURL_error(zk::test::MakeTone(folder, "wav", 3), &error);
  ASSERT_TRUE(player) << error;

  ASSERT_TRUE(player->play());
  EXPECT_TRUE(player->isPlaying());
  EXPECT_TRUE(player->isSounding());
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return player->currentTime() > 0.3; }));
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(player->isSounding());
  const double kept = player->currentTime();
  EXPECT_GT(kept, 0.3);
  player->setCurrentTime(2.5);
  ASSERT_TRUE(player->play());
  EXPECT_TRUE(player->isSounding());
  // Played to the end: stopped and rewound, the device let go.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return !player->isPlaying(); }));
  EXPECT_EQ(player->currentTime(), 0);
  EXPECT_FALSE(player->isSounding());
  player.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace

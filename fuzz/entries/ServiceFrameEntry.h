// Fuzz entry for the scan service's dispatcher: the input is a byte stream
// as a client would send it, cut into frames (a u32 length and the body) and
// handed to one session the way the listener does: a frame that does not
// decode, a reply-kind frame or an unknown operation ends the stream. Every
// reply must encode to a frame that decodes to the same values. The session
// reads one small image, "fuzzsvc0" (zeros with a JPEG at 4 KiB), and every
// save goes into the scratch folder (the save path is replaced by a folder
// there, keeping one component of the fuzzed path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/entries/FuzzImage.h"
#include "platform/xpc/XPCMessage.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "scanservice/FileContents.h"
#include "scanservice/ScanSession.h"

namespace zk::fuzz::service_frame {

constexpr std::size_t kMaxFrames = 64;
constexpr const char* kDevice = "fuzzsvc0";

// The image every input's calls may name: 64 KiB of zeros with a small JPEG.
inline const FuzzImage& Image() {
  static FuzzImage* image = [] {
    std::vector<uint8_t> sparse = {64, 0, 0, 0};  // 64 KiB
    const std::vector<uint8_t> jpeg = {
        0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
        0x01, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x11, 0x00, 0xFF,
        0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF,
        0xD9};
    const uint32_t sector = 8;  // 4 KiB
    for (int i = 0; i < 4; ++i) sparse.push_back(static_cast<uint8_t>(sector >> (8 * i)));
    sparse.push_back(static_cast<uint8_t>(jpeg.size()));
    sparse.push_back(static_cast<uint8_t>(jpeg.size() >> 8));
    sparse.insert(sparse.end(), jpeg.begin(), jpeg.end());
    return new FuzzImage(sparse.data(), sparse.size(), kDevice);
  }();
  return *image;
}

// The save folder for one input: the scratch folder, or one fuzzed component
// below it.
inline std::string SaveFolder(const std::optional<std::string>& fuzzed) {
  const std::string base = ScratchDir() + "/saves";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (!fuzzed || fuzzed->empty()) return base;
  return base + "/" + zk::scanservice::SafeComponent(*fuzzed);
}

inline void CheckReply(uint16_t operation, const zk::xpc::XPCArguments& arguments) {
  zk::xpc::XPCFrame f;
  f.kind = zk::xpc::FrameKind::Reply;
  f.sequence = 1;
  f.operation = operation;
  f.arguments = arguments;
  const std::vector<uint8_t> bytes = zk::xpc::EncodeFrame(f);
  if (bytes.size() - 4 > zk::xpc::kMaxFrameBytes) return;
  const auto back = zk::xpc::DecodeFrame(bytes.data() + 4, bytes.size() - 4);
  if (!back || back->arguments != arguments || back->operation != operation) std::abort();
}

// Returns how many calls the session took.
inline std::size_t FuzzServiceFrames(const uint8_t* data, size_t size) {
  if (!Image().ok()) return 0;
  std::size_t calls = 0;
  {
    zk::scanservice::ScanSession session;
    std::size_t at = 0;
    while (at + 4 <= size && calls < kMaxFrames) {
      const uint64_t n = uint64_t(data[at]) | uint64_t(data[at + 1]) << 8 | uint64_t(data[at + 2]) << 16 |
                         uint64_t(data[at + 3]) << 24;
      at += 4;
      if (n > zk::xpc::kMaxFrameBytes || n > size - at) break;
      auto frame = zk::xpc::DecodeFrame(data + at, static_cast<std::size_t>(n));
      at += static_cast<std::size_t>(n);
      if (!frame || frame->kind != zk::xpc::FrameKind::Call) break;
      const uint16_t op = frame->operation;
      if (op == ZemvokDiskScanProtocol::kSaveDeleteScanFile || op == ZemvokDiskScanProtocol::kSaveDeepScanFile) {
        if (frame->arguments.size() > 1) frame->arguments[1] = zk::xpc::XPCValue::Text(SaveFolder(frame->arguments[1].text()));
      }
      const bool known = session.HandleCall(op, std::move(frame->arguments),
                                            [op](zk::xpc::XPCArguments reply) { CheckReply(op, reply); });
      ++calls;
      if (!known) break;
    }
  }
  // What the saves wrote goes with the input.
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir() + "/saves", ec);
  return calls;
}

}  // namespace zk::fuzz::service_frame

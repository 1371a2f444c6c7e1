#include "scanservice/carver/CarveInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zk::carve {

namespace {

// Raw deflate in one piece with libdeflate (several times quicker than
// zlib's stream) for streams that fit a window: at most kWholeInput in and
// kWholeOutput out, held by each thread once. Tried first with the input the
// source holds in memory, doubled while the stream needs more. A stream
// that inflates to more than the window is zlib's (which inflates it window
// by window): the try's output counts as work of the scan (it is thrown
// away). nullopt with *tooLarge set when a stream outgrows those bounds,
// nullopt alone when the data is not a stream that ends (zlib's stream
// walks it again, to tell how far it decoded).
constexpr std::size_t kWholeInput = 4u << 20;
constexpr std::size_t kWholeOutput = 8u << 20;
std::optional<Inflated> InflateWhole(CarveSource& source, uint64_t pos, uint64_t limit, uint64_t maxOutput,
                                     bool* tooLarge) {
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  thread_local std::vector<uint8_t> in;
  // Output space is only written to, so it is left uninitialised: pages a
  // stream never reaches cost nothing.
  thread_local std::unique_ptr<uint8_t[]> out;
  thread_local std::size_t outCapacity = 0;
  *tooLarge = false;
  if (!decompressor.d) {
    *tooLarge = true;
    return std::nullopt;
  }
  // The first try takes what the source holds in memory from pos on (up to
  // the most input, all of it when the source reads in place).
  const std::size_t most = static_cast<std::size_t>(std::min<uint64_t>(limit - pos, kWholeInput));
  std::size_t cached = 0;
  source.Window(pos, &cached);
  if (source.Span(pos, most)) cached = most;
  std::size_t inLen = std::min(most, std::max<std::size_t>(cached, 64u << 10));
  const std::size_t outLen =
      maxOutput < kWholeOutput ? static_cast<std::size_t>(maxOutput) + 1 : kWholeOutput;
  if (outCapacity < outLen) {
    out.reset(new uint8_t[kWholeOutput + 1]);
    outCapacity = kWholeOutput + 1;
  }
  for (;;) {
    if (source.Cancelled()) return std::nullopt;
    if (source.OverBudget()) return std::nullopt;
    // The input straight from the source's memory when it holds it in one
    // piece, else gathered.
    std::size_t held = 0;
    const uint8_t* input = source.Window(pos, &held);
    if (!input) return std::nullopt;
    if (held < inLen && (input = source.Span(pos, inLen)) != nullptr) held = inLen;
    if (held < inLen) {
      if (in.size() < inLen) in.resize(inLen);
      if (!source.Get(pos, in.data(), inLen)) return std::nullopt;
      input = in.data();
    }
    std::size_t used = 0, made = 0;
    const auto rc = libdeflate_deflate_decompress_ex(decompressor.d, input, inLen, out.get(), outLen, &used, &made);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (made > maxOutput) return std::nullopt;
      // The whole stream at once: its work is weighed against the bytes it
      // took as a whole.
      source.Reached(pos + used);
      source.Spend(made);
      if (source.OverBudget()) return std::nullopt;
      Inflated r;
      r.consumed = used;
      r.produced = made;
      r.crc = libdeflate_crc32(0, out.get(), made);
      r.headLength = std::min(made, Inflated::kHead);
      std::memcpy(r.head.data(), out.get(), r.headLength);
      return r;
    }
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
      source.SpendScanOnly(outLen);
      if (outLen >= maxOutput) return std::nullopt;
      break;
    }
    if (inLen < limit - pos) {  // bad or cut short: perhaps it goes on past the input
      if (inLen >= kWholeInput) break;
      inLen = static_cast<std::size_t>(std::min<uint64_t>({limit - pos, uint64_t(inLen) * 2, kWholeInput}));
    } else {
      return std::nullopt;
    }
  }
  *tooLarge = true;
  return std::nullopt;
}

}  // namespace

std::optional<Inflated> InflateStream(CarveSource& source, uint64_t pos, uint64_t limit, int windowBits,
                                      uint64_t maxOutput) {
  if (windowBits == -15) {
    bool tooLarge = false;
    auto whole = InflateWhole(source, pos, limit, maxOutput, &tooLarge);
    // A stream that fails is walked again by zlib's stream, which tells how
    // far it decoded before failing (walks of candidates inside it reuse that).
    if (whole || (!tooLarge && source.Cancelled())) return whole;
  }
  if (source.OverBudget()) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
  // Output space of this thread's own, reused and left uninitialised: a
  // buffer made per stream costs fresh pages on every walk.
  constexpr std::size_t kOut = 256 * 1024;
  thread_local std::unique_ptr<uint8_t[]> outBuffer(new uint8_t[kOut]);
  uint8_t* const out = outBuffer.get();
  Inflated r;
  uint64_t at = pos;
  std::optional<Inflated> result;
  for (;;) {
    // A stream may inflate to gigabytes: asked between pieces whether it is
    // still wanted.
    if (source.Cancelled()) break;
    if (z.avail_in == 0) {
      std::size_t avail = 0;
      const uint8_t* p = at < limit ? source.Window(at, &avail) : nullptr;
      if (!p || avail == 0) break;  // ran into the limit or the device's end
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>({avail, limit - at, 1u << 20}));
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = static_cast<uInt>(take);
      at += take;
    }
    // Output up to the next multiple of kOut, where the work done is
    // weighed against the bytes taken so far.
    const std::size_t room = kOut - static_cast<std::size_t>(r.produced % kOut);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    const std::size_t toHead = std::min(made, Inflated::kHead - r.headLength);
    std::memcpy(r.head.data() + r.headLength, out, toHead);
    r.headLength += toHead;
    r.crc = static_cast<uint32_t>(crc32(r.crc, out, static_cast<uInt>(made)));
    r.produced += made;
    source.Reached(at - z.avail_in);
    source.Spend(made);
    if ((rc == Z_STREAM_END || (made > 0 && r.produced % kOut == 0)) && source.OverBudget()) break;
    if (rc == Z_STREAM_END) {
      r.consumed = (at - pos) - z.avail_in;
      result = r;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in != 0) break;
    if (r.produced > maxOutput) break;
    // The window pointer stays valid only until the next read of the source;
    // the loop reads again only once zlib has taken every byte.
  }
  inflateEnd(&z);
  return result;
}

}  // namespace zk::carve

// Deflate streams built piece by piece, so that a stream that inflates to
// gigabytes costs the test a few megabytes and no compression: one piece of
// deflated zeros (which refers back only to the zero before it) repeated,
// with stored blocks between the pieces where the stream should inflate to
// less than its worst.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "tests/scanservice/helpers/PlantedFiles.h"

namespace zk::test {

// What one stretch of a stream inflates to, for the trailers that check it.
struct DeflateSum {
  uint32_t crc = 0, adler = 1;
  uint64_t size = 0;
};

class DeflateBuilder {
 public:
  // mib MiB of zeros, about a kilobyte of stream per MiB.
  DeflateBuilder& Zeros(uint64_t mib) {
    static const Bytes piece = ZeroPiece();
    static const std::vector<uint8_t> zeros(1u << 20, 0);
    static const uint32_t crc = static_cast<uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));
    static const uint32_t adler = static_cast<uint32_t>(adler32(1, zeros.data(), static_cast<uInt>(zeros.size())));
    for (uint64_t i = 0; i < mib; ++i) {
      stream_.insert(stream_.end(), piece.begin(), piece.end());
      sum_.crc = static_cast<uint32_t>(crc32_combine(sum_.crc, crc, 1 << 20));
      sum_.adler = static_cast<uint32_t>(adler32_combine(sum_.adler, adler, 1 << 20));
      sum_.size += 1u << 20;
    }
    return *this;
  }
  // A stored block of n bytes of value (n at most 65535).
  DeflateBuilder& Stored(uint32_t n, uint8_t value) {
    Put(stream_, {0});  // not the last block; stored
    LE16(stream_, n);
    LE16(stream_, n ^ 0xFFFF);
    const Bytes bytes(n, value);
    stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    sum_.crc = static_cast<uint32_t>(crc32(sum_.crc, bytes.data(), n));
    sum_.adler = static_cast<uint32_t>(adler32(sum_.adler, bytes.data(), n));
    sum_.size += n;
    return *this;
  }
  // The last block: an empty one with fixed codes.
  DeflateBuilder& End() {
    Put(stream_, {0x03, 0x00});
    return *this;
  }
  const Bytes& Stream() const { return stream_; }
  const DeflateSum& Sum() const { return sum_; }

  // The stream as a gzip member: header, stream, CRC-32 and size.
  Bytes Gzip() const {
    Bytes b = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    b.insert(b.end(), stream_.begin(), stream_.end());
    LE32(b, sum_.crc);
    LE32(b, static_cast<uint32_t>(sum_.size));
    return b;
  }
  // The stream with zlib's framing: header, stream, Adler-32.
  Bytes Zlib() const {
    Bytes b = {0x78, 0x01};
    b.insert(b.end(), stream_.begin(), stream_.end());
    BE32(b, sum_.adler);
    return b;
  }

 private:
  static Bytes ZeroPiece() {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(1u << 20, 0);
    Bytes out(1u << 16);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  }
  Bytes stream_;
  DeflateSum sum_;
};

// A gzip member that inflates to mib MiB at about a hundred times its size,
// then zeros up to a block boundary and 4 KiB more: within every walk's
// budget, so its walk runs long (seconds for a gigabyte) and finds the file
// when nothing stops it.
inline Bytes LongGzip(int mib) {
  DeflateBuilder b;
  for (int i = 0; i < mib; ++i) b.Zeros(1).Stored(10000, 1);
  Bytes image = b.End().Gzip();
  image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
  return image;
}

}  // namespace zk::test

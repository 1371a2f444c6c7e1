// bzip2 streams of one block each, written one after the other: each
// inflates to about 46 MB, so the walk of their chain would take minutes.
#pragma once

#include <gtest/gtest.h>

#include <bzlib.h>

#include <vector>

#include "tests/scanservice/helpers/PlantedFiles.h"

namespace zk::test {

inline Bytes Bzip2Bomb() {
  std::vector<char> plain(46u << 20, 'x');
  std::vector<char> packed(1 << 16);
  unsigned packedLen = static_cast<unsigned>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedLen, plain.data(), static_cast<unsigned>(plain.size()), 9,
                                     0, 0),
            BZ_OK);
  Bytes image;
  for (int i = 0; i < 1024; ++i) image.insert(image.end(), packed.begin(), packed.begin() + packedLen);
  image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
  return image;
}

}  // namespace zk::test

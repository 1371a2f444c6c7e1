// Writes the picture target's seeds into the folder given: small HEICs
// (one picture, and a 2 x 2 grid of a square one) and a small DNG, each behind the
// first byte that picks the decoder and the smallest-picture flag. With a
// second folder, the picture cost target's own seeds go there: a grid bomb
// (800 tiles naming one 512 x 384 picture).
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/preview/helpers/HeicGrid.h"
#include "tests/preview/helpers/Pictures.h"

namespace {

bool Write(const std::string& path, uint8_t first, const std::vector<uint8_t>& file) {
  std::ofstream out(path, std::ios::binary);
  out.put(char(first));
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <seed folder> [<picture cost seed folder>]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const auto heic = zk::test::MakeHeic(64, 48);
  const auto dng = zk::test::MakeDng(32, 24);
  if (heic.empty() || dng.empty()) {
    std::fprintf(stderr, "no HEVC encoder\n");
    return 1;
  }
  // A grid's tiles must fill whole coded blocks: 64 x 48 tiles make a grid
  // libheif refuses, so the grid stands on a 64 x 64 picture.
  const auto tile = zk::test::MakeHeic(64, 64);
  const auto grid = tile.empty() ? tile : zk::test::MakeHeicGrid(tile, 2, 2, 64, 64);
  bool ok = Write(dir + "/heic", 0, heic) && Write(dir + "/heic-smallest", 2, heic) &&
            Write(dir + "/dng", 1, dng) && Write(dir + "/dng-preview", 3, dng);
  if (!grid.empty()) ok = ok && Write(dir + "/heic-grid", 0, grid) && Write(dir + "/heic-grid-smallest", 2, grid);
  if (argc == 3) {
    const auto bomb = zk::test::MakeHeicGrid(zk::test::MakeHeic(512, 384), 25, 32, 512, 384);
    const std::string costDir = argv[2];
    ok = ok && !bomb.empty() && Write(costDir + "/heic-grid-bomb", 0, bomb) &&
         Write(costDir + "/heic-grid-bomb-smallest", 2, bomb);
  }
  return ok ? 0 : 1;
}

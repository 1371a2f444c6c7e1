// The inputs kept for replay: every file of a folder, in name order (an
// absent folder has none).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zk::fuzz {

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<Input> InputsIn(const std::string& folder) {
  std::vector<Input> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out.push_back({e.path().filename().string(),
                   std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return out;
}

}  // namespace zk::fuzz

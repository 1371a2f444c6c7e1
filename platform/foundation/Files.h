// Small file helpers shared by every reader and writer of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Reads a whole regular file; nullopt when it cannot be read or is larger
// than `limit` bytes.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit = 256u << 20);

// Writes bytes to a file atomically: a temporary file in the same folder,
// flushed, then renamed over the target. The folder must exist. false on any
// failure, and the old file is left as it was.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644);

bool FileExists(const std::string& path);       // anything at the path (links not followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
// Creates one folder; with `parents`, missing parents too. true when it exists afterwards.
bool CreateDirectory(const std::string& path, bool parents);

}  // namespace zk

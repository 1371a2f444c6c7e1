// Captures what the process writes to standard error (the diagnostic log)
// while the object lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace nettest {

class StderrCapture {
 public:
  StderrCapture() {
    std::string name = (std::filesystem::temp_directory_path() / "zk-stderr-XXXXXX").string();
    char* path = name.data();
    fd_ = mkstemp(path);
    unlink(path);
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrCapture() { Restore(); }
  // Everything written so far.
  std::string Text() {
    fflush(stderr);
    std::string out;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
      out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }
  void Restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace nettest

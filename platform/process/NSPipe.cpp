/*
 * Both ends are made close-on-exec, so a spawned child keeps only an end duplicated onto a
 * standard stream.
 */
#include "platform/process/NSPipe.h"

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<NSPipe> NSPipe::pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  return std::make_shared<NSPipe>(std::make_shared<NSFileHandle>(fds[0], true),
                                  std::make_shared<NSFileHandle>(fds[1], true));
}

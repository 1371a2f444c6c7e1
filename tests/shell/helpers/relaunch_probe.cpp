// Runs the start of the application up to the request for root, and says
// what came of it: "not-needed", "relaunched <status>" or "unavailable".
#include <cstdio>

#include "platform/diskarbitration/DiskArbitration.h"
#include "shell/PrivilegeRelaunch.h"

int main(int argc, char** argv) {
  DAReadImageArguments(argc, argv);
  int status = 0;
  switch (shell::RelaunchAsRootIfNeeded(argc, argv, &status)) {
    case shell::RelaunchResult::NotNeeded: std::printf("not-needed\n"); break;
    case shell::RelaunchResult::Relaunched: std::printf("relaunched %d\n", status); break;
    case shell::RelaunchResult::Unavailable: std::printf("unavailable\n"); break;
  }
  return 0;
}

// What the process services reach above themselves at exit and for the
// relaunch question: a running recovery, the RAM disk and its preview folder, the statistics
// client's exit event, and an informational alert.
#pragma once

#include "app/NSTools.h"

class ShellToolsServices : public NSToolsServices {
 public:
  void EndRecovery() override;
  void DeleteVirtualDisk() override;
  void DeletePreviewPath() override;
  bool EventAction(bool synchronous) override;
  std::optional<int64_t> RunInformationalAlert(const std::string& messageText, const std::string& informativeText,
                                               const std::vector<std::string>& buttons) override;
};

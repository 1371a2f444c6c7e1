// zemvok: the application's entry point.
//
// For now the process brings up its shared services (configuration and
// language), says which edition and language it runs in, and exits.
#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/foundation/Log.h"
#include "toolkit/LocalizedText.h"

int main() {
  auto language = NSLanguage::shareInstance();
  auto configuration = Configuration::shareInstance();
  NSLog("【日志】版本[%@] 机器码[%@] 国际版[%d] 语言[%@]", configuration->AppVersion(), configuration->MachineCode(),
        configuration->International() ? 1 : 0, NSLanguage::FolderForIndex(language->Language()));
  NSLog("%@", LocalizedText("使用帮助"));
  return 0;
}

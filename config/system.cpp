/*
 * Connects the configuration loaders to the running machine. XML resources are looked up by
 * numeric id under the type "XML". Locale ids, folders and the executable path come from the
 * platform layer, and SystemLoadEnv gathers them into a ProductLoadEnv.
 */
#include "config/system.h"

#include "config/product.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/system.h"

namespace config {

bool ReadXmlResource(int id, std::string& out) {
  std::string_view data;
  if (!platform::res::Find("XML", static_cast<uint32_t>(id), data)) {
    // out is cleared on failure, so the caller never keeps bytes from an earlier lookup.
    out.clear();
    return false;
  }
  out.assign(data);
  return true;
}

uint32_t SystemDefaultLcid() { return platform::sys::SystemLocaleId(); }
uint32_t UserDefaultLcid() { return platform::sys::UserLocaleId(); }

ProductLoadEnv SystemLoadEnv() {
  ProductLoadEnv env;
  env.is64BitSystem = platform::sys::Is64BitMachine();
  env.commonAppDataFolder = platform::files::CommonAppDataFolder();
  env.programFile = platform::proc::OwnExecutablePath();
  env.tempFolder = platform::files::TempFolder();
  // The user folder is looked up only when the loader calls this hook.
  env.shellUserLocalAppData = [] { return platform::files::DesktopUserAppDataFolder(); };
  return env;
}

}  // namespace config

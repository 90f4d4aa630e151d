#include "config/system.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/product.h"

namespace config {

bool ReadXmlResource(int id, std::string& out) {
  (void)id;
  out.clear();
  return false;
}

uint32_t SystemDefaultLcid() { return 0x0409; }
uint32_t UserDefaultLcid() { return 0x0409; }

ProductLoadEnv SystemLoadEnv() {
  ProductLoadEnv env;
  env.is64BitSystem = sizeof(void*) == 8;
  env.commonAppDataFolder = "/var/lib";
  std::error_code ec;
  env.programFile = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const char* tmp = std::getenv("TMPDIR");
  env.tempFolder = (tmp && *tmp) ? tmp : "/tmp";
  if (env.tempFolder.back() != '/') env.tempFolder += '/';
  return env;
}

}  // namespace config

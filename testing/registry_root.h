// A registry of the test's own, on every platform: on POSIX systems a store in a folder the test
// names (ORQ_REGISTRY_DIR); on Windows the real registry, with every key of the program and of the
// processes it starts moved below "Software\OrqTest\<name>" of its hive (ORQ_REGISTRY_ROOT), removed
// again in both hives and both views when the object ends. Header-only; link orq_platform.
#pragma once

#include <string>

#include "platform/registry.h"
#include "testing/portable.h"

namespace testing_support {

class ScopedRegistry {
 public:
  // `folder`: where the POSIX store goes; `name`: the Windows key root's last part (unique per test).
  ScopedRegistry(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    (void)folder;
    root_ = "Software\\OrqTest\\" + name + "-" + std::to_string(ProcessId());
    Remove();
    SetEnv("ORQ_REGISTRY_ROOT", root_.c_str());
#else
    (void)name;
    SetEnv("ORQ_REGISTRY_DIR", folder.c_str());
#endif
  }
  ~ScopedRegistry() {
#ifdef _WIN32
    SetEnv("ORQ_REGISTRY_ROOT", nullptr);
    Remove();
#endif
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  // The value to give a child process's environment ("NAME=value").
  std::string EnvEntry() const {
#ifdef _WIN32
    return "ORQ_REGISTRY_ROOT=" + root_;
#else
    return {};
#endif
  }

 private:
#ifdef _WIN32
  void Remove() {
    using namespace platform::reg;
    for (Hive h : {Hive::LocalMachine, Hive::CurrentUser})
      for (View v : {View::Wow32, View::Wow64}) (void)Key::DeleteTree(h, root_, v);
  }
  std::string root_;
#endif
};

}  // namespace testing_support

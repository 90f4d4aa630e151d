// The start-up steps that belong to other modules. Each is wired in here as its module arrives;
// until then it does what the program can do without it.
#include <cstdio>

#include "app/message_loop.h"
#include "app/startup.h"
#include "log/log.h"
#include "platform/system.h"

namespace app {
namespace {
// The product name until the product configuration is read: it names the instance lock.
constexpr char kDefaultProductName[] = "orq";
}  // namespace

void Startup::InstallCrashHandler() {}

bool Startup::IsAdministrator() { return platform::sys::IsAdministrator(); }

void Startup::StoreForkFlag(bool fork) { state_.fork = fork; }

bool Startup::LoadProductConfig() { return true; }

void Startup::ReadRunConfig() {}

void Startup::SetSelectLang(const std::string& language) {
  LOG_INFO("set select lang=[%s].", language.c_str());
}

void Startup::StoreHostValues(const std::string&, uint32_t) {}

bool Startup::LoadLanguages() { return true; }

std::string Startup::ProductName() { return kDefaultProductName; }

void Startup::ActivatePreviousInstance(const std::string&) {}

void Startup::LoadSkinResources() {}

bool Startup::CreateMainWindow() { return true; }

int Startup::RunMessageLoop() { return app::RunMessageLoop(); }

void Startup::ShowErrorBox(const std::string& text) {
  // Until the window toolkit is here, the box is a line on the standard error.
  std::fprintf(stderr, "Error: %s\n", text.c_str());
}

}  // namespace app

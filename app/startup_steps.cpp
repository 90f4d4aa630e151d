// The start-up steps that belong to other modules. Each is wired in here as its module arrives;
// until then it does what the program can do without it.
#include <cstdio>

#include "app/context.h"
#include "app/message_loop.h"
#include "app/startup.h"
#include "log/log.h"
#include "platform/system.h"

namespace app {
void Startup::InstallCrashHandler() {}

bool Startup::IsAdministrator() { return platform::sys::IsAdministrator(); }

void Startup::StoreForkFlag(bool fork) { state_.fork = fork; }

bool Startup::LoadProductConfig() { return config::LoadLocalXml(Context().product, ProductEnvironment()); }

void Startup::ReadRunConfig() { config::ReadRunConfig(Context().product.runConfigPath, Context().run); }

void Startup::SetSelectLang(const std::string& language) {
  config::SetSelectLang(Context().run, language);
}

void Startup::StoreHostValues(const std::string&, uint32_t) {}

bool Startup::LoadLanguages() { return Context().languages.LoadLangXml(Context().product.ProductBrand); }

std::string Startup::ProductName() { return Context().product.ProductName; }

void Startup::ActivatePreviousInstance(const std::string&) {}

void Startup::LoadSkinResources() {}

bool Startup::CreateMainWindow() { return true; }

int Startup::RunMessageLoop() { return app::RunMessageLoop(); }

void Startup::ShowErrorBox(const std::string& text) {
  // Until the window toolkit is here, the box is a line on the standard error.
  std::fprintf(stderr, "Error: %s\n", text.c_str());
}

}  // namespace app

// What start-up loads for the rest of the run: the product configuration, the run configuration and
// the language table. The install manager takes them over when it is created.
#pragma once

#include "config/languages.h"
#include "config/product.h"
#include "config/runconfig.h"
#ifndef ORQ_HEADLESS_ONLY
#include "uikit/resources.h"
#endif

namespace app {

struct AppContext {
  config::ProductConfig product;
  config::RunConfig run;
  config::LanguageTable languages;
#ifndef ORQ_HEADLESS_ONLY
  // The skin files and pictures every window is built from (the skin archive, read in memory).
  uikit::ResourceLoader skin;
#endif
};

// The process's one context.
AppContext& Context();

// The product configuration loader's environment with the track store wired in.
config::ProductLoadEnv ProductEnvironment();

}  // namespace app

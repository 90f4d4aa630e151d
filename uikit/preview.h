// Painting a skin file without a display: what orqtool render and the tests use to look at a skin.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "uikit/image.h"
#include "uikit/paint_manager.h"
#include "uikit/toolkit.h"

namespace uikit {

struct PreviewOptions {
  std::string file = "skin.xml";  // the skin file of the resource loader
  bool withShadow = true;         // paint the shadow frame around the window
  // Runs after the controls are built and before painting (set texts, select items, ...).
  std::function<void(CPaintManagerUI&)> prepare;
};

// Builds the skin in a window of `kit` (whose window system should be the offscreen one) and paints
// it. False with the reason when the skin cannot be built. Elements the toolkit does not know
// (the web browser) become empty native-host rectangles.
bool RenderSkin(Toolkit& kit, const PreviewOptions& options, Image& out, std::string* error = nullptr);

}  // namespace uikit

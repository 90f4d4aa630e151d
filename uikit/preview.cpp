/*
 * Paints a skin file into an image with no display. A throwaway window loads the file, the
 * caller's prepare hook adjusts its controls, and the offscreen backend renders it. The window is
 * destroyed on each path after it is created.
 */
#include "uikit/preview.h"

#include "uikit/offscreen.h"
#include "uikit/window.h"

namespace uikit {
namespace {

class PreviewWnd : public CWindowWnd {
 public:
  PreviewWnd(Toolkit& kit, std::string file) : CWindowWnd(kit), file_(std::move(file)) {}

 protected:
  std::string GetWindowClassName() const override { return "UikitPreview"; }
  std::string GetSkinFile() const override { return file_; }
  // Any element the toolkit does not know becomes an empty native host, so such elements never
  // stop the skin from building.
  CControlUI* CreateControl(std::string_view) override { return new CNativeHostUI; }

 private:
  std::string file_;
};

}  // namespace

bool RenderSkin(Toolkit& kit, const PreviewOptions& options, Image& out, std::string* error) {
  PreviewWnd wnd(kit, options.file);
  if (!wnd.Create(nullptr, "preview", 0, 0)) {
    if (error) *error = "no window could be made";
    return false;
  }
  if (!wnd.SkinError().empty() || !wnd.PaintManager().GetRoot()) {
    if (error) *error = wnd.SkinError();
    wnd.DestroyWindow();
    return false;
  }
  if (options.prepare) options.prepare(wnd.PaintManager());
  OffscreenWindow* off = OffscreenWindow::Of(wnd);
  if (!off) {
    if (error) *error = "the window system is not the offscreen one";
    wnd.DestroyWindow();
    return false;
  }
  out = off->Render(options.withShadow);
  wnd.DestroyWindow();
  return true;
}

}  // namespace uikit

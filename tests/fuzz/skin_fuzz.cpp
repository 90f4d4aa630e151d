// Skin markup: any bytes given as a skin file are either built into a control tree or refused with
// a reason; neither crashes nor hangs. The tree that is built is laid out and looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uikit/uikit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto system = uikit::CreateOffscreenSystem(1.0);
  static uikit::ResourceLoader resources;
  static uikit::Toolkit kit(*system, resources);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  uikit::MarkupError error;
  auto doc = uikit::ParseMarkup(text, &error);
  if (!doc && error.message.empty()) __builtin_trap();  // a refusal always says why

  uikit::CPaintManagerUI pm(kit);
  std::string why;
  if (pm.LoadSkin(text, [](std::string_view) { return nullptr; }, &why)) {
    pm.SetClientSize(pm.GetInitSize().cx > 0 && pm.GetInitSize().cx < 4096 && pm.GetInitSize().cy > 0 &&
                             pm.GetInitSize().cy < 4096
                         ? pm.GetInitSize()
                         : uikit::Size{600, 400});
    pm.UpdateLayout();
    for (int y = 0; y < 400; y += 50)
      for (int x = 0; x < 600; x += 50) pm.FindControl(uikit::Point{x, y});
    for (uikit::CControlUI* c : pm.AllControls()) {
      pm.FindControl(c->GetName());
      c->SetAttribute("pos", "1,2,3,4");
      c->SetText(c->GetText() + "{\\n}");
    }
    pm.MoveFocus(true);
    pm.UpdateLayout();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}

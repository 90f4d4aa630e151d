// The notification record a control event reaches its window with, and the names in use.
#pragma once

#include <cstdint>
#include <string>

#include "uikit/geometry.h"

namespace uikit {

class CControlUI;

struct TNotifyUI {
  std::string sType;            // "click", "selectchanged", ...
  CControlUI* pSender = nullptr;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  Point ptMouse;                // client point of the mouse when it was sent
};

namespace notify {
inline constexpr char kWindowInit[] = "windowinit";   // controls built, window about to show
inline constexpr char kClick[] = "click";             // pressed and released inside (wParam: link index + 1 for a link, else 0)
inline constexpr char kSelectChanged[] = "selectchanged";
inline constexpr char kItemSelect[] = "itemselect";   // wParam: new index, lParam: old index
inline constexpr char kTextChanged[] = "textchanged";
inline constexpr char kSetFocus[] = "setfocus";
inline constexpr char kKillFocus[] = "killfocus";
inline constexpr char kTimer[] = "timer";             // wParam: the timer id
inline constexpr char kDropDown[] = "dropdown";       // a combo's list opened
inline constexpr char kReturn[] = "return";           // Enter in an edit that does not want it
}  // namespace notify

}  // namespace uikit

// The arithmetic of the installer's windows, apart from any toolkit: where the consent line's parts
// go, how tall a message box and the consent box grow, which controls the extension area below the
// consent page shows at each height, and where a window may be dragged. The windows (ui/orq_wnd.h,
// ui/dialogs.h) measure their texts, ask these functions and apply the answer; tests ask them
// directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// A text measured as one line in its control's font.
struct TextSize {
  int width = 0, height = 0;
};

// ---- the consent line of the consent page ----------------------------------------------------------

// The window is 600 wide; the line wraps from this width on.
inline constexpr int kWindowWidth = 600;
inline constexpr int kConsentLineLimit = 480;

struct ConsentLine {
  int total = 0;         // the whole line's width
  int first = 0;         // line 1's width
  int second = 0;        // line 2's width, 0 for one line
  bool split = false;    // line 1 also holds the privacy link
  Box check, agree, privacy, andText, eula, tail;
  bool tailShown = false;
};

// Places check box, agree text, privacy link, "and", licence link and the optional tail, centred
// in the window, on one line (at y 330) or on two (from y 320, 20 pixels apart). Each text's box is
// its measured size + 2; the check box is 16 x 16. An empty tail (width 0) is hidden.
ConsentLine LayoutConsentLine(TextSize agree, TextSize privacy, TextSize andText, TextSize eula, TextSize tail);

// ---- the message box --------------------------------------------------------------------------------

inline constexpr int kMessageBoxWidth = 250;

struct MessageBoxLayout {
  int contentHeight = 0;   // the text area's height (0: no text)
  int okTop = 0;           // the buttons' tops (as given when the button is not shown)
  int cancelTop = 0;
  int height = 0;          // the window's height (it is 250 wide)
};

// `textWidth`: the text measured as one line (26 pixels a line, a line per 202 pixels, at least
// two); `contentTop`, `okTop`, `okHeight`, `cancelTop`, `cancelHeight`: the skin's places. A button
// without a text stays hidden and takes no room.
MessageBoxLayout LayoutMessageBox(bool hasText, int textWidth, int contentTop, bool hasOk, int okTop, int okHeight,
                                  bool hasCancel, int cancelTop, int cancelHeight);

// ---- the consent box --------------------------------------------------------------------------------

inline constexpr int kPrivacyBoxWidth = 248;

struct PrivacyBoxLayout {
  int titleLines = 0, contentLines = 0, linkLines = 0, tailLines = 0;
  Box title, content, privacy, andText, eula, tail;
  bool tailShown = false;
  int height = 0;           // the window's height (it is 248 wide)
  Box agree, notAgree;      // the two buttons' places (their size as in the skin)
};

// Widths of title, content, privacy link, "and", licence link and tail measured as one line; the
// buttons keep their sizes (`buttonWidth` x `buttonHeight`).
PrivacyBoxLayout LayoutPrivacyBox(int title, int content, int privacy, int andText, int eula, int tail,
                                  int buttonWidth, int buttonHeight);

// ---- the mask window over the download page --------------------------------------------------------

// Created 640 x 300 at the main window's corner; building its skin makes it this size, so its
// minimise button, moved to (608, 4), lies beyond its right edge.
inline constexpr int kMaskCreateWidth = 640, kMaskCreateHeight = 300;
inline constexpr int kMaskMinimizeX = 608, kMaskMinimizeY = 4;

// ---- the extension area below the consent page -----------------------------------------------------

inline constexpr int kPageHeight = 400;
inline constexpr int kSettingsHeight = 440;
inline constexpr int kSettingsCompanionHeight = 472;
inline constexpr int kLicenseHeight = 536;

// Modes of ShowExtendAera: collapse, settings, licence, privacy.
enum ExtendMode { kExtendNone = 0, kExtendSettings = 1, kExtendLicense = 2, kExtendPrivacy = 3 };

// The settings area's height: 472 when the companion line is offered, else 440.
int ExtendedHeight(bool companionOffered);

struct ExtendPlan {
  std::vector<std::pair<std::string, bool>> visibility;  // control name, shown
  int height = -1;          // the window's new height (-1: unchanged)
  int mode = 0;             // the extension mode afterwards
  std::string anchor;       // "license" or "privacy": the licence view goes to that part ("" none)
};

// What ShowExtendAera(mode) does at `currentHeight` with the extension mode `currentMode`.
ExtendPlan PlanExtendArea(int mode, int currentHeight, int currentMode, int extendedHeight);

// The licence and privacy links without an address: the mode to show (kExtendNone collapses when
// the same document is already shown).
int LinkExtendMode(int linkMode, int currentHeight, int currentMode);

// The settings button: collapse when the settings area is open, else open it.
int SettingsExtendMode(int currentHeight, int extendedHeight);

// ---- dragging ----------------------------------------------------------------------------------------

// The main window is dragged by its pages' empty parts: a point over one of these controls, or
// left of and above the skin caption rectangle's bottom-right corner.
bool IsCaptionControl(std::string_view name);
bool MainWindowCaptionAt(std::string_view controlName, int x, int y, int captionRight, int captionBottom);

// ---- the failed page -------------------------------------------------------------------------------

// The contact field enables "send report" once it holds more than blanks.
bool ContactAllowsReport(std::string_view contact);

// ---- right-to-left languages -----------------------------------------------------------------------

// True when the text's first letter with a direction of its own is written right to left (Hebrew,
// Arabic, Syriac, Thaana, N'Ko and their presentation forms); digits, blanks and punctuation have
// none. The windows mirror the parts they place one after another in such a language, so that the
// consent line reads check box, agree text, privacy link, "and", licence link from the right.
bool IsRightToLeft(std::string_view utf8);

// Mirrors a box inside the span [left, left + width).
Box Mirrored(const Box& box, int left, int width);

// The consent line mirrored in the window's width.
void MirrorConsentLine(ConsentLine& line);
// The consent box's link lines mirrored in its 200-pixel text column (title, content and tail fill
// the column and take their direction from their text).
void MirrorPrivacyLinks(PrivacyBoxLayout& layout);

}  // namespace ui

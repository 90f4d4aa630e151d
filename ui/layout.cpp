/*
 * Turns measured text widths and window state into boxes, heights and plans, without touching any
 * control. The consent line, message box and consent box layouts run in the same order: count
 * lines from measured widths, place each part left to right, then centre or stack the lines. The
 * extension area functions decide the next mode and height from the window's current height and
 * mode, and the caller writes back what they return. IsRightToLeft chooses whether a caller
 * mirrors the finished boxes with Mirrored.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cstdint>

#include "util/text.h"

namespace ui {

// Worked example: A=200, P=100, N=30, E=120, no tail gives total 486, which is not below 480.
// Second is then 260, which fits, so first is 221. That gives x1=189 and x2=170. Check box and
// agree sit on y 320, and privacy, "and" and the licence link sit on y 340 starting at x 170.
// Offsets advance by the raw width plus a gap of 5, not by the box width.
ConsentLine LayoutConsentLine(TextSize agree, TextSize privacy, TextSize andText, TextSize eula, TextSize tail) {
  const int A = agree.width, P = privacy.width, N = andText.width, E = eula.width, T = tail.width;
  ConsentLine line;
  // The check box (16) and four gaps of 5.
  line.total = A + P + N + E + 36;
  line.tailShown = T > 0;
  if (line.tailShown) line.total += T + 5;
  if (line.total < kConsentLineLimit) {
    line.first = line.total;
  } else {
    line.second = P + N + E + 10 + (line.tailShown ? T + 5 : 0);
    if (line.second <= kConsentLineLimit) {
      line.first = A + 21;  // line 1: check box and agree text; line 2: the rest
    } else {
      line.split = true;    // line 1 also takes the privacy link
      line.first = A + P + 26;
      line.second -= P + 5;
    }
  }
  const int x1 = (kWindowWidth - line.first) / 2;
  const int x2 = (kWindowWidth - line.second) / 2;
  // Two lines start 10 pixels higher than one, so the pair stays centred around the single line's
  // place.
  int y = line.second > 0 ? 320 : 330;
  auto place = [](int x, int y, TextSize size) { return Box{x, y, size.width + 2, size.height + 2}; };
  line.check = Box{x1, y, 16, 16};
  line.agree = place(x1 + 21, y, agree);
  if (!line.split && line.second > 0) {
    y += 20;
    line.privacy = place(x2, y, privacy);
  } else {
    line.privacy = place(x1 + 21 + A + 5, y, privacy);
  }
  if (line.split) {
    y += 20;
    line.andText = place(x2, y, andText);
  } else {
    line.andText = place(line.privacy.x + P + 5, y, andText);
  }
  line.eula = place(line.andText.x + N + 5, y, eula);
  if (line.tailShown) line.tail = place(line.eula.x + E + 5, y, tail);
  return line;
}

MessageBoxLayout LayoutMessageBox(bool hasText, int textWidth, int contentTop, bool hasOk, int okTop, int okHeight,
                                  bool hasCancel, int cancelTop, int cancelHeight) {
  MessageBoxLayout out;
  out.okTop = okTop;
  out.cancelTop = cancelTop;
  int bottom = 0;
  if (hasText) {
    // Each 202 pixels of one-line width adds a line, with one line extra and at least two. For
    // example, a width of 450 gives 2, so the content is 78 high.
    const int lines = textWidth / 202;
    out.contentHeight = lines < 1 ? 26 * 2 : 26 * (lines + 1);
    bottom = contentTop + out.contentHeight;
  }
  // A button above the place under the text moves down to it.
  if (hasOk) {
    // Example: contentTop 40 and content 78 give a bottom of 118, so an okTop of 100 moves to 142.
    // Without text the bottom is 0, and a non-negative okTop stays.
    if (out.okTop < bottom + 24) out.okTop = bottom + 24;
    bottom = out.okTop + okHeight;
  }
  if (hasCancel) {
    if (out.cancelTop < bottom + 8) out.cancelTop = bottom + 8;
    bottom = out.cancelTop + cancelHeight;
  }
  // The window never gets shorter than 250, and it keeps 32 pixels below the last part.
  out.height = std::max(250, bottom + 32);
  return out;
}

PrivacyBoxLayout LayoutPrivacyBox(int title, int content, int privacy, int andText, int eula, int tail,
                                  int buttonWidth, int buttonHeight) {
  const int P = privacy, N = andText, E = eula, T = tail;
  PrivacyBoxLayout out;
  // Title, content and tail wrap at 195 pixels into a 200-wide column at x 24. A title 300 wide
  // takes 2 lines of 20, and the content starts at y 84.
  out.titleLines = title / 195 + 1;
  out.title = Box{24, 36, 200, 20 * out.titleLines};
  int y = 20 * out.titleLines + 44;
  out.contentLines = content / 195 + 1;
  out.content = Box{24, y, 200, 20 * out.contentLines};
  y += 20 * out.contentLines;
  // The three link parts share one line, take two (privacy alone, then "and" with the licence
  // link), or take one line each. The count depends on their widths plus two gaps of 5.
  out.linkLines = (P + N + E + 10) / 195 + 1;
  if (out.linkLines == 1) {
    // Centred in 190 pixels rather than the column's 200, then moved to the column's left edge at
    // 24.
    const int x = (190 - P - N - E) / 2 + 24;
    out.privacy = Box{x, y, P + 2, 20};
    out.andText = Box{x + P + 5, y, N + 2, 20};
    out.eula = Box{x + P + 5 + N + 5, y, E + 2, 20};
  } else if (out.linkLines == 2) {
    out.privacy = Box{(200 - P) / 2 + 24, y, P + 2, 20};
    y += 20;
    const int x = (195 - N - E) / 2 + 24;
    out.andText = Box{x, y, N + 2, 20};
    out.eula = Box{x + N + 5, y, E + 2, 20};
  } else {
    out.privacy = Box{(200 - P) / 2 + 24, y, P + 2, 20};
    y += 20;
    out.andText = Box{(200 - N) / 2 + 24, y, N + 2, 20};
    y += 20;
    out.eula = Box{(200 - E) / 2 + 24, y, E + 2, 20};
  }
  out.tailLines = T / 195 + 1;
  out.tailShown = T > 0;
  if (out.tailShown) {
    y += 20;
    out.tail = Box{24, y, 200, 20 * out.tailLines};
  }
  // One tail line is counted even without a tail.
  out.height = y + 20 * out.tailLines + 128;
  // The buttons keep fixed distances from the bottom, 104 and 64 pixels, so they move down as the
  // text grows.
  out.agree = Box{24, out.height - 104, buttonWidth, buttonHeight};
  out.notAgree = Box{24, out.height - 64, buttonWidth, buttonHeight};
  return out;
}

int ExtendedHeight(bool companionOffered) { return companionOffered ? kSettingsCompanionHeight : kSettingsHeight; }

ExtendPlan PlanExtendArea(int mode, int currentHeight, int currentMode, int extendedHeight) {
  ExtendPlan plan;
  plan.mode = currentMode;
  auto show = [&](const char* name, bool visible) { plan.visibility.emplace_back(name, visible); };
  switch (mode) {
    case kExtendNone:
      // Collapsing from any taller height hides the folder, licence and language controls and
      // shows the down icon. Collapsing is skipped when the window is already 400 high, but the
      // mode is still reset.
      if (currentHeight != kPageHeight) {
        show("btn_downIcon", true);
        for (const char* name : {"btn_upIcon", "lbl_install_dir", "edit_install_dir", "btn_select_dir", "lay_license",
                                 "cmb_language", "lbl_language"})
          show(name, false);
        plan.height = kPageHeight;
      }
      plan.mode = kExtendNone;
      break;
    case kExtendSettings:
      // The extension mode stays as it was.
      if (extendedHeight != currentHeight) {
        show("btn_downIcon", false);
        // The language combo and its label are hidden here as well; only the folder controls are
        // shown.
        for (const char* name : {"btn_upIcon", "lbl_install_dir", "edit_install_dir", "btn_select_dir"}) show(name, true);
        for (const char* name : {"lay_license", "cmb_language", "lbl_language"}) show(name, false);
        plan.height = extendedHeight;
      }
      break;
    case kExtendLicense:
    case kExtendPrivacy:
      // The anchor is set even when the licence area is already open, so the view still jumps
      // between the licence and privacy parts.
      plan.anchor = mode == kExtendLicense ? "license" : "privacy";
      if (currentHeight != kLicenseHeight) {
        show("btn_upIcon", false);
        show("btn_downIcon", true);
        for (const char* name : {"lbl_install_dir", "edit_install_dir", "btn_select_dir"}) show(name, false);
        show("lay_license", true);
        for (const char* name : {"cmb_language", "lbl_language"}) show(name, false);
        plan.height = kLicenseHeight;
      }
      plan.mode = mode;
      break;
    // An unknown mode returns an empty plan: nothing changes and the mode stays as it was.
    default:
      break;
  }
  return plan;
}

int LinkExtendMode(int linkMode, int currentHeight, int currentMode) {
  // Clicking the link for the document already shown collapses the area. The other link returns
  // its own mode, which only moves the anchor.
  if (currentHeight == kLicenseHeight && currentMode == linkMode) return kExtendNone;
  return linkMode;
}

int SettingsExtendMode(int currentHeight, int extendedHeight) {
  // Toggles by height alone: at the extended height the click collapses, at any other height it
  // opens.
  return currentHeight == extendedHeight ? kExtendNone : kExtendSettings;
}

bool IsCaptionControl(std::string_view name) {
  for (const char* caption : {"lay_main", "lay_caption", "lay_before", "lay_downloading", "lay_after", "lay_failed",
                              "ExtLayout"})
    if (name == caption) return true;
  return false;
}

bool MainWindowCaptionAt(std::string_view controlName, int x, int y, int captionRight, int captionBottom) {
  if (IsCaptionControl(controlName)) return true;
  // The comparison is against the caption rectangle's right and bottom only, so any point above
  // and left of that corner counts as caption.
  return x < captionRight && y < captionBottom;
}

bool ContactAllowsReport(std::string_view contact) { return !util::Trim(contact).empty(); }

// ---- right-to-left languages -----------------------------------------------------------------------

bool IsRightToLeft(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      // Each lead byte sets the sequence length and its payload bits. 0xC0, 0xC1 and bytes above
      // 0xF4 fall through to the failing branch.
      cp = c, len = 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      cp = c & 0x1F, len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07, len = 4;
    } else {
      return false;  // not UTF-8: no direction can be told
    }
    // A sequence cut off at the end of the string, or a byte that is not a continuation byte,
    // stops the scan with false.
    if (i + len > utf8.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(utf8[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    i += len;
    // An ASCII letter decides at once. For example, "123 Abc" is false at "A", and "12 " followed
    // by a Hebrew letter is true at that letter.
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return false;
    // Hebrew, Arabic, Syriac, Arabic Supplement, Thaana, N'Ko, Samaritan, Mandaic, Arabic Extended;
    // Hebrew and Arabic presentation forms.
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF))
      return true;
    // Any other letter (Latin beyond ASCII, Greek, Cyrillic, the scripts of India and East Asia...)
    // is written left to right; what comes before a letter (digits, blanks, punctuation, symbols)
    // decides nothing.
    const bool neutral = cp < 0xC0 || (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
                         (cp >= 0xFF00 && cp <= 0xFF20) || cp == 0xD7 || cp == 0xF7;
    // An empty text, or one made only of neutral characters, ends the loop and is treated as left
    // to right.
    if (!neutral) return false;
  }
  return false;
}

Box Mirrored(const Box& box, int left, int width) {
  Box out = box;
  // Keeps the distance from the span's right edge equal to the old distance from its left. For
  // example, x 189 with width 18 in [0, 600) becomes 393.
  out.x = left + width - (box.x - left) - box.width;
  return out;
}

void MirrorConsentLine(ConsentLine& line) {
  // The tail box is mirrored too, even when it is hidden; that is harmless because it is not
  // shown.
  for (Box* b : {&line.check, &line.agree, &line.privacy, &line.andText, &line.eula, &line.tail})
    *b = Mirrored(*b, 0, kWindowWidth);
}

void MirrorPrivacyLinks(PrivacyBoxLayout& layout) {
  // Only the link boxes move; their span is the text column from 24 to 224.
  for (Box* b : {&layout.privacy, &layout.andText, &layout.eula}) *b = Mirrored(*b, 24, 200);
}

}  // namespace ui

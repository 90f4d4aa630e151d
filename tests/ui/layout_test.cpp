// The window arithmetic: the consent line at and around its wrapping width, the message box and
// consent box sizes, the extension area's steps (the licence link twice, the privacy link over the
// licence), where the main window drags, and the contact that enables the report.
#include <gtest/gtest.h>

#include "ui/layout.h"

namespace {

using ui::Box;
using ui::TextSize;

TextSize W(int width) { return TextSize{width, 16}; }

TEST(ConsentLine, OneLineBelow480WrapsFrom480) {
  // 200 + 80 + 23 + 140 + 36 = 479: one line at y 330, centred.
  const ui::ConsentLine one = ui::LayoutConsentLine(W(200), W(80), W(23), W(140), W(0));
  EXPECT_EQ(one.total, 479);
  EXPECT_EQ(one.second, 0);
  EXPECT_EQ(one.check, (Box{60, 330, 16, 16}));
  EXPECT_EQ(one.agree, (Box{81, 330, 202, 18}));
  EXPECT_EQ(one.privacy, (Box{286, 330, 82, 18}));
  EXPECT_EQ(one.andText, (Box{371, 330, 25, 18}));
  EXPECT_EQ(one.eula, (Box{399, 330, 142, 18}));
  EXPECT_FALSE(one.tailShown);

  // One pixel more: check box and agree text on line 1 (y 320), the links on line 2 (y 340).
  const ui::ConsentLine two = ui::LayoutConsentLine(W(200), W(80), W(23), W(141), W(0));
  EXPECT_EQ(two.total, 480);
  EXPECT_EQ(two.first, 221);
  EXPECT_EQ(two.second, 254);
  EXPECT_FALSE(two.split);
  EXPECT_EQ(two.check, (Box{189, 320, 16, 16}));
  EXPECT_EQ(two.agree, (Box{210, 320, 202, 18}));
  EXPECT_EQ(two.privacy, (Box{173, 340, 82, 18}));
  EXPECT_EQ(two.andText, (Box{258, 340, 25, 18}));
  EXPECT_EQ(two.eula, (Box{286, 340, 143, 18}));
}

TEST(ConsentLine, LinksWiderThanALineTakeThePrivacyLinkUp) {
  // The links alone need 200 + 30 + 260 + 10 = 500: line 1 also holds the privacy link and line 2
  // starts with "and".
  const ui::ConsentLine line = ui::LayoutConsentLine(W(100), W(200), W(30), W(260), W(0));
  EXPECT_TRUE(line.split);
  EXPECT_EQ(line.first, 326);
  EXPECT_EQ(line.second, 295);
  EXPECT_EQ(line.check, (Box{137, 320, 16, 16}));
  EXPECT_EQ(line.privacy, (Box{263, 320, 202, 18}));
  EXPECT_EQ(line.andText, (Box{152, 340, 32, 18}));
  EXPECT_EQ(line.eula, (Box{187, 340, 262, 18}));
}

TEST(ConsentLine, ATailAddsItsWidthAndAnEmptyOneNothing) {
  const ui::ConsentLine without = ui::LayoutConsentLine(W(100), W(60), W(20), W(60), W(0));
  const ui::ConsentLine with = ui::LayoutConsentLine(W(100), W(60), W(20), W(60), W(40));
  EXPECT_EQ(without.total, 276);
  EXPECT_EQ(with.total, 276 + 45);
  EXPECT_TRUE(with.tailShown);
  EXPECT_EQ(with.tail, (Box{with.eula.x + 60 + 5, 330, 42, 18}));
  // A tail can be what makes the line wrap: it then goes to line 2 with the links.
  const ui::ConsentLine wrapped = ui::LayoutConsentLine(W(200), W(80), W(23), W(100), W(40));
  EXPECT_EQ(wrapped.total, 484);
  EXPECT_EQ(wrapped.second, 80 + 23 + 100 + 10 + 45);
  EXPECT_EQ(wrapped.tail.y, 340);
}

TEST(MessageBox, GrowsWithItsTextAndButtons) {
  // The skin's places: text at 104, buttons at 180 and 220, 32 high.
  struct Case {
    const char* name;
    bool text;
    int width;
    bool ok, cancel;
    int content, okTop, cancelTop, height;
  };
  const Case cases[] = {
      {"narrow text, both buttons", true, 150, true, true, 52, 180, 220, 284},
      {"one line of 202 pixels", true, 202, true, false, 52, 180, 220, 250},
      {"three lines, one button", true, 500, true, false, 78, 206, 220, 270},
      {"long text, both buttons", true, 1000, true, true, 130, 258, 298, 362},
      {"no text, no buttons", false, 0, false, false, 0, 180, 220, 250},
      {"only the second button", true, 10, false, true, 52, 180, 220, 284},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::MessageBoxLayout box = ui::LayoutMessageBox(c.text, c.width, 104, c.ok, 180, 32, c.cancel, 220, 32);
    EXPECT_EQ(box.contentHeight, c.content);
    EXPECT_EQ(box.okTop, c.okTop);
    EXPECT_EQ(box.cancelTop, c.cancelTop);
    EXPECT_EQ(box.height, c.height);
  }
}

// In a right-to-left language the line reads from the right: check box at the right edge of the
// line, the links to its left, each box keeping its size and line.
TEST(ConsentLine, MirroredForRightToLeftLanguages) {
  ui::ConsentLine line = ui::LayoutConsentLine(W(200), W(80), W(23), W(141), W(0));
  const ui::ConsentLine ltr = line;
  ui::MirrorConsentLine(line);
  EXPECT_EQ(line.check, (Box{600 - 189 - 16, 320, 16, 16}));
  EXPECT_EQ(line.agree, (Box{600 - 210 - 202, 320, 202, 18}));
  EXPECT_EQ(line.privacy, (Box{600 - 173 - 82, 340, 82, 18}));
  EXPECT_LT(line.eula.x, line.andText.x);
  ui::MirrorConsentLine(line);
  EXPECT_EQ(line.eula, ltr.eula);

  ui::PrivacyBoxLayout box = ui::LayoutPrivacyBox(100, 300, 80, 24, 80, 0, 200, 32);
  ui::MirrorPrivacyLinks(box);
  EXPECT_EQ(box.privacy, (Box{24 + 200 - (27 - 24) - 82, 104, 82, 20}));
  EXPECT_EQ(box.eula, (Box{24 + 200 - (141 - 24) - 82, 104, 82, 20}));
  EXPECT_EQ(box.content, (Box{24, 64, 200, 40}));  // the column itself stays
}

TEST(ConsentLine, DirectionComesFromTheFirstLetter) {
  const struct {
    const char* text;
    bool rtl;
  } cases[] = {
      {"I have read and accept", false},
      {"لقد قرأت ووافقت على", true},           // Arabic
      {"קראתי ואני מסכים", true},              // Hebrew
      {"2024 – «لقد قرأت»", true},             // digits and punctuation first decide nothing
      {"Velmoranth: لقد قرأت", false},         // a Latin brand first: the line is left to right
      {"安装前请阅读并同意", false},
      {"इंस्टॉल करने से पहले", false},
      {"", false},
      {"\xD9", false},                        // cut UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ui::IsRightToLeft(c.text), c.rtl) << c.text;
}

TEST(PrivacyBox, LinkLinesAndHeight) {
  // Links of 184 pixels in all fit one line, centred in the 200-pixel column.
  ui::PrivacyBoxLayout one = ui::LayoutPrivacyBox(100, 300, 80, 24, 80, 0, 200, 32);
  EXPECT_EQ(one.titleLines, 1);
  EXPECT_EQ(one.title, (Box{24, 36, 200, 20}));
  EXPECT_EQ(one.content, (Box{24, 64, 200, 40}));
  EXPECT_EQ(one.linkLines, 1);
  EXPECT_EQ(one.privacy, (Box{27, 104, 82, 20}));
  EXPECT_EQ(one.andText, (Box{112, 104, 26, 20}));
  EXPECT_EQ(one.eula, (Box{141, 104, 82, 20}));
  // No tail: hidden, yet one tail line counts: the last link line's top + 148.
  EXPECT_FALSE(one.tailShown);
  EXPECT_EQ(one.height, 104 + 148);
  EXPECT_EQ(one.agree, (Box{24, 148, 200, 32}));
  EXPECT_EQ(one.notAgree, (Box{24, 188, 200, 32}));

  // 185 pixels: the privacy link alone on the first link line, "and" and the licence centred below.
  ui::PrivacyBoxLayout two = ui::LayoutPrivacyBox(100, 300, 81, 24, 80, 50, 200, 32);
  EXPECT_EQ(two.linkLines, 2);
  EXPECT_EQ(two.privacy, (Box{83, 104, 83, 20}));
  EXPECT_EQ(two.andText, (Box{69, 124, 26, 20}));
  EXPECT_EQ(two.eula, (Box{98, 124, 82, 20}));
  EXPECT_TRUE(two.tailShown);
  EXPECT_EQ(two.tail, (Box{24, 144, 200, 20}));
  EXPECT_EQ(two.height, 144 + 20 + 128);

  // Longer links: one each, centred; a long title and tail take lines of their own.
  ui::PrivacyBoxLayout three = ui::LayoutPrivacyBox(400, 10, 200, 24, 200, 400, 200, 32);
  EXPECT_EQ(three.titleLines, 3);
  EXPECT_EQ(three.linkLines, 3);
  EXPECT_EQ(three.content.y, 104);
  EXPECT_EQ(three.privacy, (Box{24, 124, 202, 20}));
  EXPECT_EQ(three.andText, (Box{112, 144, 26, 20}));
  EXPECT_EQ(three.eula, (Box{24, 164, 202, 20}));
  EXPECT_EQ(three.tailLines, 3);
  EXPECT_EQ(three.tail, (Box{24, 184, 200, 60}));
  EXPECT_EQ(three.height, 184 + 60 + 128);
}

TEST(ExtendArea, SettingsLicenceAndPrivacy) {
  // Settings open from 400 to the extended height, and close again.
  EXPECT_EQ(ui::SettingsExtendMode(400, 440), ui::kExtendSettings);
  ui::ExtendPlan open = ui::PlanExtendArea(ui::kExtendSettings, 400, 0, 440);
  EXPECT_EQ(open.height, 440);
  EXPECT_EQ(open.mode, 0);  // the settings area does not change the mode
  EXPECT_EQ(ui::SettingsExtendMode(440, 440), ui::kExtendNone);
  // Opening it at the extended height changes nothing; collapsing at 400 changes no control but
  // resets the mode.
  ui::ExtendPlan again = ui::PlanExtendArea(ui::kExtendSettings, 472, 3, 472);
  EXPECT_TRUE(again.visibility.empty());
  EXPECT_EQ(again.height, -1);
  EXPECT_EQ(again.mode, 3);
  ui::ExtendPlan collapse = ui::PlanExtendArea(ui::kExtendNone, 400, 2, 440);
  EXPECT_TRUE(collapse.visibility.empty());
  EXPECT_EQ(collapse.height, -1);
  EXPECT_EQ(collapse.mode, 0);

  // The licence link twice without an address: shown, then collapsed.
  int height = 400, mode = 0;
  ui::ExtendPlan first = ui::PlanExtendArea(ui::LinkExtendMode(ui::kExtendLicense, height, mode), height, mode, 440);
  EXPECT_EQ(first.height, 536);
  EXPECT_EQ(first.anchor, "license");
  EXPECT_EQ(first.mode, ui::kExtendLicense);
  height = first.height;
  mode = first.mode;
  ui::ExtendPlan second = ui::PlanExtendArea(ui::LinkExtendMode(ui::kExtendLicense, height, mode), height, mode, 440);
  EXPECT_EQ(second.height, 400);
  EXPECT_EQ(second.mode, 0);
  EXPECT_EQ(second.anchor, "");

  // The privacy link while the licence shows: the privacy part, the height unchanged.
  ui::ExtendPlan privacy = ui::PlanExtendArea(ui::LinkExtendMode(ui::kExtendPrivacy, 536, 2), 536, 2, 440);
  EXPECT_EQ(privacy.anchor, "privacy");
  EXPECT_EQ(privacy.height, -1);
  EXPECT_TRUE(privacy.visibility.empty());
  EXPECT_EQ(privacy.mode, ui::kExtendPrivacy);
  // From the settings area the licence view replaces the folder row.
  ui::ExtendPlan fromSettings = ui::PlanExtendArea(ui::kExtendLicense, 440, 0, 440);
  EXPECT_EQ(fromSettings.height, 536);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"btn_upIcon", false},   {"btn_downIcon", true}, {"lbl_install_dir", false}, {"edit_install_dir", false},
      {"btn_select_dir", false}, {"lay_license", true}, {"cmb_language", false},   {"lbl_language", false}};
  EXPECT_EQ(fromSettings.visibility, expected);
}

TEST(MainWindow, DragsByThePagesEmptyParts) {
  for (const char* name : {"lay_main", "lay_caption", "lay_before", "lay_downloading", "lay_after", "lay_failed",
                           "ExtLayout"})
    EXPECT_TRUE(ui::MainWindowCaptionAt(name, 300, 300, 0, 0)) << name;
  // Controls drag only inside the skin's caption rectangle (empty in the shipped skin).
  EXPECT_FALSE(ui::MainWindowCaptionAt("btn_install", 300, 300, 0, 0));
  EXPECT_FALSE(ui::MainWindowCaptionAt("lay_download", 10, 10, 0, 0));
  EXPECT_TRUE(ui::MainWindowCaptionAt("lbl_banner", 10, 10, 600, 40));
  EXPECT_FALSE(ui::MainWindowCaptionAt("lbl_banner", 10, 40, 600, 40));
}

TEST(FailedPage, OnlyAContactWithMoreThanBlanksSends) {
  EXPECT_FALSE(ui::ContactAllowsReport(""));
  EXPECT_FALSE(ui::ContactAllowsReport("    "));
  EXPECT_FALSE(ui::ContactAllowsReport(" \t "));
  EXPECT_TRUE(ui::ContactAllowsReport(" user@example.com "));
  EXPECT_TRUE(ui::ContactAllowsReport("5"));
}

}  // namespace

// The toolkit on the offscreen backend: markup, layout, painting, input, notifications, timers,
// messages, modal windows and the skin archive.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "config/languages.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "tests/uikit/uikit_fixture.h"
#include "uikit/preview.h"

using namespace uikit;
using uikit_test::Kit;
using uikit_test::TestWnd;

namespace {

// Exercises the toolkit end to end on the offscreen backend: attribute and markup parsing, skin
// loading and layout, rendering checked pixel by pixel, synthetic mouse and keyboard input with
// the notifications it causes, timers, cross-thread messages, modal boxes, the skin archive and
// reference pictures. Most tests build a Kit and a TestWnd over the basic skin, call Create, then
// drive the window through Off() and read back notes, control state or a rendered Image. PixelAt
// turns logical coordinates into an index in the pixel buffer by multiplying them by the image's
// scale, so at scale 2 the point (10,5) reads pixels[10 * width + 20].
uint32_t PixelAt(const Image& img, int x, int y) {
  return img.pixels[static_cast<size_t>(y * img.scale) * img.width + static_cast<size_t>(x * img.scale)];
}
// Pixels are packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, matching
// colour literals such as 0xFF7A7B7F.
int R(uint32_t p) { return (p >> 16) & 0xFF; }
int G(uint32_t p) { return (p >> 8) & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }

// The result of ReadWholeFile is not checked, so callers learn that a file is missing from what
// they get back, for example DecodeImage returning nullptr for a missing reference picture.
std::string ReadFile(const std::string& path) {
  std::string s;
  platform::files::ReadWholeFile(path, s);
  return s;
}

// ---- attribute syntaxes ------------------------------------------------------------------------

TEST(SyntaxTest, Colours) {
  // Each case pairs a text with whether ParseColor accepts it and the value it must yield.
  // Eight-digit forms with '#' or '0x' carry alpha, and a six-digit '#' form gets alpha 0
  // (0x007A7B7F). Bare hex, wrong lengths, non-hex digits and empty text are refused.
  struct Case {
    const char* text;
    bool ok;
    Color value;
  } cases[] = {
      {"#ff7a7b7f", true, 0xFF7A7B7F}, {"#7a7b7f", true, 0x007A7B7F},  {"0xFFF8F8FF", true, 0xFFF8F8FF},
      {"#FFFFFF", true, 0x00FFFFFF},   {"7a7b7f", false, 0},           {"#7a7b7", false, 0},
      {"#ggggggff", false, 0},         {"0x12345", false, 0},          {"", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel makes a parse that reports success without writing v fail the value check. The
    // value is not inspected for refused input.
    Color v = 0xDEADBEEF;
    EXPECT_EQ(ParseColor(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(SyntaxTest, RectanglesSizesBooleansImages) {
  Rect r;
  // Exactly four comma-separated integers are accepted. Five fields or non-numbers are refused.
  EXPECT_TRUE(ParseRect("204,265,0,0", r));
  EXPECT_EQ(r, (Rect{204, 265, 0, 0}));
  EXPECT_FALSE(ParseRect("1,2,3,4,5", r));
  EXPECT_FALSE(ParseRect("a,b", r));
  Size s;
  EXPECT_TRUE(ParseSize("600,400", s));
  EXPECT_EQ(s, (Size{600, 400}));
  // b starts true so that the parsed false shows. The word 'yes' is not accepted as a boolean.
  bool b = true;
  EXPECT_TRUE(ParseBool("false", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ParseBool("yes", b));

  ImageDescriptor d;
  // Quoted key='value' pairs fill the descriptor, an unknown key does not make the parse fail, and
  // giving dest sets hasDest.
  ASSERT_TRUE(ParseImageDescriptor("file='btn_normal.png' corner='20,0,20,0' dest='1,2,3,4' unknown='x'", d));
  EXPECT_EQ(d.file, "btn_normal.png");
  EXPECT_EQ(d.corner, (Rect{20, 0, 20, 0}));
  EXPECT_TRUE(d.hasDest);
  // res and restype name an embedded resource instead of a file.
  ASSERT_TRUE(ParseImageDescriptor("res='136' restype='PNG'", d));
  EXPECT_EQ(d.resId, 136u);
  EXPECT_EQ(d.resType, "PNG");
  // A bare word is taken as the file name, while an unclosed quote is refused.
  ASSERT_TRUE(ParseImageDescriptor("warn.png", d));
  EXPECT_EQ(d.file, "warn.png");
  EXPECT_FALSE(ParseImageDescriptor("file='unclosed", d));
}

// ---- markup --------------------------------------------------------------------------------------

TEST(MarkupTest, MalformedDocumentsGiveAClearError) {
  struct Case {
    const char* text;
    const char* expect;  // part of the message
  } cases[] = {
      {"", "no root element"},
      {"<Window", "not closed"},
      {"<Window><Label></Window>", "closes <Label>"},
      {"<Window a=\"1\" a=\"2\"/>", "given twice"},
      {"<Window a=1/>", "quoted value"},
      {"<Window a=\"&bogus;\"/>", "unknown entity"},
      {"<Window/><Window/>", "second root"},
      {"<Window>\n  <Label text=\"x\"\n</Window>", "line 3"},
      {"<Window a=\"\xFF\"/>", "not UTF-8"},
      {"<Window a=\"&#0;\"/>", "out of range"},
      {"text<Window/>", "outside the root"},
  };
  // Every malformed document must make ParseMarkup return nullptr and leave a message that
  // contains the expected fragment.
  for (const Case& c : cases) {
    MarkupError e;
    EXPECT_EQ(ParseMarkup(c.text, &e), nullptr) << c.text;
    EXPECT_NE(e.message.find(c.expect), std::string::npos) << c.text << " -> " << e.message;
  }
  std::string deep;
  // One hundred nested unclosed elements must be reported as too deep rather than as not closed.
  for (int i = 0; i < 100; ++i) deep += "<a>";
  MarkupError e;
  EXPECT_EQ(ParseMarkup(deep, &e), nullptr);
  EXPECT_NE(e.message.find("nested too deeply"), std::string::npos);
}

TEST(MarkupTest, LargeFilesAreReadInOnePass) {
  std::string big = "<Window>\n<Container>\n";
  for (int i = 0; i < 20000; ++i) big += "  <Label name=\"l" + std::to_string(i) + "\" text=\"x\"/>\n";
  big += "</Container>\n</Window>\n";
  auto doc = ParseMarkup(big);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->children[0]->children.size(), 20000u);
  EXPECT_EQ(doc->children[0]->children.back()->line, 20002);
}

TEST(MarkupTest, AttributesInOrderWithEntities) {
  // The input starts with a UTF-8 byte order mark, an XML declaration and a comment, all skipped
  // before the root. Attributes keep document order (b before a), &apos; becomes a quote, and the
  // hex character reference becomes its UTF-8 bytes.
  auto doc = ParseMarkup("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><Window b=\"1\" a=\"file=&apos;x.png&apos; &#x4e2d;\"><Font id=\"0\"/></Window>");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->attributes.size(), 2u);
  EXPECT_EQ(doc->attributes[0].first, "b");
  EXPECT_EQ(doc->Attribute("a"), "file='x.png' \xE4\xB8\xAD");
  ASSERT_EQ(doc->children.size(), 1u);
  EXPECT_EQ(doc->children[0]->name, "Font");
}

// ---- building, layout and lookups ---------------------------------------------------------------

TEST(SkinTest, FloatingControlsLayoutsAndLookups) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  EXPECT_EQ(wnd.SkinError(), "");
  CPaintManagerUI& pm = wnd.PaintManager();
  // The basic test skin gives a 600x400 window, with btn_install at 204,265 and a fixed width of
  // 192.
  EXPECT_EQ(pm.GetClientSize(), (Size{600, 400}));
  pm.UpdateLayout();
  CControlUI* install = pm.FindControl("btn_install");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->GetPos(), (Rect{204, 265, 396, 305}));
  EXPECT_EQ(install->GetWidth(), 192);
  EXPECT_EQ(pm.FindControl("no_such_control"), nullptr);
  // Lookup by point returns the control under it; 300,285 is btn_install's centre.
  EXPECT_EQ(pm.FindControl(Point{300, 285}), install);
  EXPECT_EQ(pm.GetCaptionRect(), (Rect{0, 0, 0, 40}));
  // The horizontal caption layout: the title takes what the two 32-pixel buttons leave.
  EXPECT_EQ(pm.FindControl("btn_close")->GetPos(), (Rect{560, 4, 592, 36}));
  EXPECT_EQ(pm.FindControl("btn_min")->GetPos(), (Rect{528, 4, 560, 36}));
  EXPECT_EQ(pm.FindControl("lbl_title")->GetPos(), (Rect{16, 0, 528, 40}));
  // Setting an attribute by name has the effect it has in the skin; unknown ones are ignored.
  install->SetAttribute("pos", "10,20,110,60");
  install->SetAttribute("no-such-attribute", "1");
  pm.UpdateLayout();
  EXPECT_EQ(install->GetPos(), (Rect{10, 20, 202, 60}));  // width 192 still wins over pos
  install->SetFixedXY({30, 40});
  install->SetFixedWidth(100);
  pm.UpdateLayout();
  // The fixed x and y (30,40) and the width of 100 replace the earlier values, while the height of
  // 40 from pos (20 to 60) stays, giving 30,40,130,80.
  EXPECT_EQ(install->GetPos(), (Rect{30, 40, 130, 80}));
  auto* edit = pm.Find<CEditUI>("edit_contact");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->IsEnabled());  // "enable" is not an attribute of ours
  EXPECT_EQ(edit->GetTipValue(), "Your e-mail");
  // The skin's line-break mark is stored in the control as a real newline.
  EXPECT_EQ(pm.FindControl("lbl_lines")->GetText(), "first\nsecond");
}

TEST(SkinTest, MalformedOrMissingSkinLeavesAWindowWithoutControls) {
  std::string dir = testing::TempDir() + "/uikit_bad_skin";
  platform::files::CreateFolderRecursive(dir);
  // Each std::ofstream is a temporary, so the file is flushed and closed at the end of its
  // statement, before any window reads it.
  std::ofstream(dir + "/skin.xml") << "<Window size=\"100,100\">\n<Label text=\"x\">\n</Window>";
  std::ofstream(dir + "/noroot.xml") << "<Window size=\"100,100\"><Font id=\"1\"/></Window>";
  Kit k;
  k.resources.SetFolder(dir);
  for (const char* file : {"skin.xml", "noroot.xml", "missing.xml"}) {
    TestWnd wnd(k.kit, file);
    ASSERT_TRUE(wnd.Create(nullptr, "bad", 0, 0));
    EXPECT_EQ(wnd.PaintManager().GetRoot(), nullptr) << file;
    EXPECT_FALSE(wnd.SkinError().empty()) << file;
    wnd.Off().Render();  // paints the empty window without trouble
  }
  TestWnd wnd(k.kit, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "bad", 0, 0));
  // The message format is file name, line, column, then the mismatched tags.
  EXPECT_NE(wnd.SkinError().find("skin.xml: line 3, column 1: </Window> closes <Label>"), std::string::npos) << wnd.SkinError();
}

// ---- painting ------------------------------------------------------------------------------------

TEST(PaintTest, SixDigitColourDrawsTextButNoBackground) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  Image img = wnd.Off().Render();
  Rect r = wnd.PaintManager().FindControl("lbl_bgtext")->GetPos();
  // The background "#E5E7EB" has alpha 0: the window's white shows through at the label's corners.
  EXPECT_EQ(PixelAt(img, r.right - 2, r.top + 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(img, r.right - 2, r.bottom - 2), 0xFFFFFFFFu);
  // The text colour "#1398F0" is drawn opaque: some pixels are clearly that blue.
  int blue = 0;
  // This counts pixels close to the text blue, whose channels are 0x13, 0x98 and 0xF0 (19, 152,
  // 240), within the bands below. More than 20 such pixels show that the text is drawn opaque.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uint32_t p = PixelAt(img, x, y);
      if (B(p) > 200 && R(p) < 80 && G(p) > 120 && G(p) < 180) ++blue;
    }
  EXPECT_GT(blue, 20);
}

// Rows of a rectangle that hold dark ink, as runs: the number of text lines drawn there.
int InkBands(const Image& img, const Rect& r) {
  int bands = 0;
  bool inBand = false;
  for (int y = r.top; y < r.bottom; ++y) {
    bool ink = false;
    for (int x = r.left; x < r.right && !ink; ++x) ink = R(PixelAt(img, x, y)) < 140;
    // A row has ink when any pixel's red is below 140. A band is counted on each change from a
    // blank row to an inked one, so the rows blank, ink, ink, blank, ink give 2.
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  return bands;
}

TEST(PaintTest, LineBreakMarkSplitsALabelIntoTwoLines) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  CControlUI* lines = wnd.PaintManager().FindControl("lbl_lines");
  Rect r = lines->GetPos();
  EXPECT_EQ(InkBands(wnd.Off().Render(), r), 2);
  // Without a break mark this text stays on a single line in this label.
  lines->SetText("first second");
  EXPECT_EQ(InkBands(wnd.Off().Render(), r), 1);
  // Break marks in text set at run time also become newlines, which gives three lines of ink.
  lines->SetText("one{\\n}two{\\n}three");
  EXPECT_EQ(lines->GetText(), "one\ntwo\nthree");
  EXPECT_EQ(InkBands(wnd.Off().Render(), r), 3);
}

TEST(PaintTest, MeasureTextAsOneLine) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  CPaintManagerUI& pm = wnd.PaintManager();
  // The second argument is a font id from the skin; the text is measured as a single line in that
  // font.
  Size a = pm.MeasureText("Licence", 2), b = pm.MeasureText("Licence Agreement", 2), big = pm.MeasureText("Licence", 1);
  EXPECT_GT(a.cx, 20);
  EXPECT_GT(b.cx, a.cx);
  EXPECT_GT(big.cx, a.cx);  // font 1 is 24 px, font 2 is 12 px
  EXPECT_GT(big.cy, a.cy);
  // Empty text measures zero wide.
  EXPECT_EQ(pm.MeasureText("", 2).cx, 0);
}

// ---- input and notifications -----------------------------------------------------------------------

TEST(InputTest, AClickIsPressedAndReleasedInside) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  wnd.ShowWindow();
  // out (100,380) lies inside the window but away from btn_install.
  Point in = wnd.Center("btn_install"), out{100, 380};
  wnd.Off().Click(in);
  ASSERT_EQ(wnd.NotesOf("click").size(), 1u);
  EXPECT_EQ(wnd.NotesOf("click")[0].sender, "btn_install");
  EXPECT_EQ(wnd.clicks, 1);
  // Pressed inside, released outside; pressed outside, released inside: no click.
  wnd.Off().MouseDown(in);
  wnd.Off().MouseMove(out);
  wnd.Off().MouseUp(out);
  wnd.Off().MouseDown(out);
  wnd.Off().MouseMove(in);
  wnd.Off().MouseUp(in);
  EXPECT_EQ(wnd.clicks, 1);
  // A disabled button gives none; a hidden one is not there.
  CControlUI* button = wnd.PaintManager().FindControl("btn_install");
  button->SetEnabled(false);
  wnd.Off().Click(in);
  button->SetEnabled(true);
  button->SetVisible(false);
  wnd.Off().Click(in);
  EXPECT_EQ(wnd.clicks, 1);
  button->SetVisible(true);
  wnd.Off().Click(in);
  EXPECT_EQ(wnd.clicks, 2);
  // The pointer still rests on the enabled button after the last click.
  EXPECT_EQ(wnd.Off().CurrentCursor(), Cursor::Hand);
}

TEST(InputTest, NotificationTableRoutesByTypeAndControl) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  std::vector<std::string> ran;
  // An empty control name matches any sender of that notification type.
  wnd.OnNotify("click", "", [&](TNotifyUI& n) { ran.push_back("any:" + n.pSender->GetName()); });
  wnd.OnNotify("click", "btn_install", [&](TNotifyUI&) { ran.push_back("install"); });
  wnd.OnNotify("selectchanged", "cbx_agree", [&](TNotifyUI& n) { ran.push_back("agree:" + std::to_string(n.wParam)); });
  wnd.Off().Click(wnd.Center("btn_install"));
  wnd.Off().Click(wnd.Center("cbx_agree"));
  // For each notification the handler for the specific control runs before the any-control one,
  // and the checkbox's selectchanged comes before its click. Its wParam is 0 because the click
  // clears the box, which starts selected.
  std::vector<std::string> expected = {"install", "any:btn_install", "agree:0", "any:cbx_agree"};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(wnd.clicks, 2);  // OnClick still runs
}

TEST(InputTest, HoverAndPressedStatesShowInThePicture) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  Point in = wnd.Center("btn_install");
  Point corner{in.x - 90, in.y};  // inside the button, left of its text
  uint32_t normal = PixelAt(wnd.Off().Render(), corner.x, corner.y);
  wnd.Off().MouseMove(in);
  CControlUI* button = wnd.PaintManager().FindControl("btn_install");
  EXPECT_TRUE(button->GetState() & kStateHot);
  uint32_t hot = PixelAt(wnd.Off().Render(), corner.x, corner.y);
  EXPECT_NE(normal, hot);
  wnd.Off().MouseDown(in);
  EXPECT_TRUE(button->GetState() & kStatePushed);
  wnd.Off().MouseUp(in);
  EXPECT_FALSE(button->GetState() & kStatePushed);
  wnd.Off().MouseMove({5, 395});
  EXPECT_FALSE(button->GetState() & kStateHot);
}

TEST(InputTest, CheckBoxSelection) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  auto* box = wnd.PaintManager().Find<CCheckBoxUI>("cbx_agree");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->IsSelected());
  wnd.Off().Click(wnd.Center("cbx_agree"));
  EXPECT_FALSE(box->IsSelected());
  ASSERT_EQ(wnd.NotesOf("selectchanged").size(), 1u);
  EXPECT_EQ(wnd.NotesOf("click").size(), 1u);
  // The second argument decides whether selectchanged is sent. Setting the value the box already
  // has sends nothing, even when a notification is asked for.
  box->Selected(true, false);
  EXPECT_EQ(wnd.NotesOf("selectchanged").size(), 1u);
  box->Selected(false, true);
  EXPECT_EQ(wnd.NotesOf("selectchanged").size(), 2u);
  box->Selected(false, true);  // no change, no notification
  EXPECT_EQ(wnd.NotesOf("selectchanged").size(), 2u);
}

TEST(InputTest, EditTakesTypedTextAndShowsItsPlaceholder) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  auto* edit = wnd.PaintManager().Find<CEditUI>("edit_contact");
  Rect r = edit->GetPos();
  auto inkIn = [&](const Image& img) {
    int ink = 0;
    // This counts pixels with red below 200 inside the edit, with a 3-pixel inset that leaves out
    // its border.
    for (int y = r.top + 3; y < r.bottom - 3; ++y)
      for (int x = r.left + 3; x < r.right - 3; ++x) ink += R(PixelAt(img, x, y)) < 200;
    return ink;
  };
  EXPECT_GT(inkIn(wnd.Off().Render()), 10);  // the placeholder
  wnd.Off().Click(wnd.Center("edit_contact"));
  EXPECT_EQ(wnd.PaintManager().GetFocus(), edit);
  EXPECT_EQ(wnd.NotesOf("setfocus").size(), 1u);
  wnd.Off().Type("user@exa");
  wnd.Off().Type("mple.org");
  EXPECT_EQ(edit->GetText(), "user@example.org");
  // Each Type call is a single text change, not one change per character: two calls give two
  // notes.
  EXPECT_EQ(wnd.NotesOf("textchanged").size(), 2u);
  wnd.Off().Key(Key::Backspace);
  EXPECT_EQ(edit->GetText(), "user@example.or");
  wnd.Off().Key(Key::Home);
  wnd.Off().Key(Key::Delete);
  EXPECT_EQ(edit->GetText(), "ser@example.or");
  wnd.Off().Key(Key::Character, kModCtrl, 'a');
  wnd.Off().Type("\xE4\xB8\xAD\xE6\x96\x87");  // typed over the selection
  EXPECT_EQ(edit->GetText(), "\xE4\xB8\xAD\xE6\x96\x87");
  wnd.Off().Key(Key::Backspace);  // one character, not one byte
  EXPECT_EQ(edit->GetText(), "\xE4\xB8\xAD");
  // Backspace, Delete, the replacing Type and the second Backspace take the count from 2 to 6.
  // Ctrl+A on its own changes no text.
  EXPECT_EQ(wnd.NotesOf("textchanged").size(), 6u);
  // Copy, then paste at the end: the text twice.
  wnd.Off().Key(Key::Character, kModCtrl, 'a');
  wnd.Off().Key(Key::Character, kModCtrl, 'c');
  wnd.Off().Key(Key::End);
  wnd.Off().Key(Key::Character, kModCtrl, 'v');
  EXPECT_EQ(edit->GetText(), "\xE4\xB8\xAD\xE4\xB8\xAD");
  wnd.Off().Key(Key::Character, kModCtrl, 'a');
  wnd.Off().Key(Key::Character, kModCtrl, 'x');
  EXPECT_EQ(edit->GetText(), "");
  wnd.Off().Key(Key::Character, kModCtrl, 'v');
  EXPECT_EQ(edit->GetText(), "\xE4\xB8\xAD\xE4\xB8\xAD");
  // Paste, cut and paste add three notes (6 to 9), while copy and cursor moves add none.
  EXPECT_EQ(wnd.NotesOf("textchanged").size(), 9u);
  // The program's SetText sends nothing; a read-only edit takes nothing.
  edit->SetText("set");
  edit->SetReadOnly(true);
  wnd.Off().Type("x");
  EXPECT_EQ(edit->GetText(), "set");
  EXPECT_EQ(wnd.NotesOf("textchanged").size(), 9u);
  // Composition shows in place and commits as typed text.
  edit->SetReadOnly(false);
  // Composing text is shown but is not part of GetText; only the later Type commits it.
  wnd.Off().Preedit("ni", 2);
  EXPECT_EQ(edit->GetText(), "set");
  wnd.Off().Type("\xE4\xBD\xA0");
  EXPECT_EQ(edit->GetText(), "set\xE4\xBD\xA0");
  // Clicking elsewhere takes the focus away.
  wnd.Off().Click({300, 60});
  EXPECT_EQ(wnd.PaintManager().GetFocus(), nullptr);
  EXPECT_EQ(wnd.NotesOf("killfocus").size(), 1u);
}

TEST(InputTest, RichEditIsMultiLine) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  auto* remark = wnd.PaintManager().Find<CRichEditUI>("edit_remark");
  wnd.Off().Click(wnd.Center("edit_remark"));
  wnd.Off().Type("line one");
  // Enter inserts a newline in a rich edit.
  wnd.Off().Key(Key::Enter);
  wnd.Off().Type("line two");
  EXPECT_EQ(remark->GetText(), "line one\nline two");
  EXPECT_EQ(remark->GetTipValue(), "Remarks");
}

TEST(InputTest, ComboWithItsDropDown) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  auto* combo = wnd.PaintManager().Find<CComboUI>("cmb_language");
  for (const char* name : {"English", "Deutsch", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93", "Svenska", "Dutch", "Italiano"}) {
    auto* item = new CListLabelElementUI;
    item->SetText(name);
    // The rows are 24 pixels high, which the click on the third item below relies on.
    item->SetFixedHeight(24);
    combo->Add(item);
  }
  EXPECT_EQ(combo->GetCount(), 6);
  // -1 means that no item is selected.
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_TRUE(combo->SelectItem(0));
  EXPECT_EQ(combo->GetText(), "English");
  // Index 6 is one past the last item, so it is refused and sends no itemselect.
  EXPECT_FALSE(combo->SelectItem(6));
  EXPECT_EQ(wnd.NotesOf("itemselect").size(), 1u);
  EXPECT_EQ(wnd.PaintManager().GetFocus(), nullptr);  // selecting does not take the focus
  // Only the drop list's height of 100 is checked below.
  combo->SetDropBoxSize({0, 100});
  wnd.Off().Click(wnd.Center("cmb_language"));
  ASSERT_TRUE(combo->IsDropped());
  Rect drop = combo->DropRect();
  EXPECT_EQ(drop.top, combo->GetPos().bottom + 2);
  EXPECT_EQ(drop.Height(), 100);
  Image open = wnd.Off().Render();
  // The third item (rows of 24 below a 1-pixel edge).
  wnd.Off().Click({drop.left + 20, drop.top + 1 + 24 * 2 + 12});
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->GetCurSel(), 2);
  ASSERT_EQ(wnd.NotesOf("itemselect").size(), 2u);
  EXPECT_EQ(wnd.NotesOf("itemselect")[1].wParam, 2u);
  EXPECT_EQ(wnd.NotesOf("itemselect")[1].lParam, 0);
  EXPECT_EQ(wnd.clicks, 0);  // nothing under the list was clicked
  // Keyboard: open, move down, choose.
  wnd.PaintManager().SetFocus(combo, true);
  wnd.Off().Key(Key::Space);
  EXPECT_TRUE(combo->IsDropped());
  // Down moves from item 2 to item 3 in the open list, and Enter selects it and closes the list.
  wnd.Off().Key(Key::Down);
  wnd.Off().Key(Key::Enter);
  EXPECT_EQ(combo->GetCurSel(), 3);
  EXPECT_FALSE(combo->IsDropped());
  combo->RemoveAt(0);
  EXPECT_EQ(combo->GetCount(), 5);
  combo->RemoveAll();
  EXPECT_EQ(combo->GetCount(), 0);
  // With no items left, the combo's text is cleared.
  EXPECT_EQ(combo->GetText(), "");
  (void)open;
}

TEST(InputTest, KeyboardFocusMovesAndActivates) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  CPaintManagerUI& pm = wnd.PaintManager();
  std::vector<std::string> order;
  // Eight Tabs walk the seven focusable controls in skin order and then wrap back to the first
  // one.
  for (int i = 0; i < 8; ++i) {
    wnd.Off().Key(Key::Tab);
    order.push_back(pm.GetFocus() ? pm.GetFocus()->GetName() : "-");
  }
  std::vector<std::string> expected = {"btn_min", "btn_close", "cmb_language", "edit_contact", "edit_remark",
                                       "btn_install", "cbx_agree", "btn_min"};
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(pm.GetFocus()->GetState() & kStateFocusMark);  // drawn for keyboard focus
  // Shift+Tab from btn_min wraps backwards to the last control.
  wnd.Off().Key(Key::Tab, kModShift);
  EXPECT_EQ(pm.GetFocus()->GetName(), "cbx_agree");
  // Space toggles the focused checkbox; it started selected, so it clears. This also sends the
  // first click note.
  wnd.Off().Key(Key::Space);
  EXPECT_FALSE(pm.Find<CCheckBoxUI>("cbx_agree")->IsSelected());
  wnd.Off().Key(Key::Tab, kModShift);
  EXPECT_EQ(pm.GetFocus()->GetName(), "btn_install");
  // The focus ring is drawn just outside the focused control.
  Rect r = pm.FindControl("btn_install")->GetPos();
  // This samples one pixel below the button's bottom edge and requires it to be clearly more blue
  // than red.
  uint32_t ring = PixelAt(wnd.Off().Render(), (r.left + r.right) / 2, r.bottom + 1);
  EXPECT_GT(B(ring), R(ring) + 20) << std::hex << ring;
  // Enter activates the focused button, which gives the second click note.
  wnd.Off().Key(Key::Enter);
  ASSERT_EQ(wnd.NotesOf("click").size(), 2u);
  EXPECT_EQ(wnd.NotesOf("click")[1].sender, "btn_install");
  // A mouse click focuses without the focus mark.
  wnd.Off().Click(wnd.Center("edit_contact"));
  EXPECT_FALSE(pm.GetFocus()->GetState() & kStateFocusMark);
}

TEST(InputTest, CaptionDragsTheWindowExceptOnItsControls) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  // y 20 lies inside the 40-pixel caption.
  wnd.Off().MouseDown({300, 20});  // on the title label: background
  EXPECT_TRUE(wnd.Off().MoveDragStarted());
  wnd.Off().MouseUp({300, 20});
  // A button in the caption takes the press itself, and its click goes through as usual.
  wnd.Off().MouseDown(wnd.Center("btn_close"));
  EXPECT_FALSE(wnd.Off().MoveDragStarted());
  wnd.Off().MouseUp(wnd.Center("btn_close"));
  EXPECT_EQ(wnd.NotesOf("click").size(), 1u);
  wnd.Off().MouseDown({300, 200});  // below the caption
  EXPECT_FALSE(wnd.Off().MoveDragStarted());
}

TEST(InputTest, LinksInMarkupAreClickable) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  wnd.Off().Render();  // lays the links out
  Rect r = wnd.PaintManager().FindControl("lbl_html")->GetPos();
  bool clicked = false;
  // This scans leftwards from the right edge in 3-pixel steps until a click lands on a link,
  // because the link's laid-out position is not fixed by the test.
  for (int x = r.right - 1; x > r.left && !clicked; x -= 3) {
    wnd.Off().Click({x, (r.top + r.bottom) / 2});
    clicked = !wnd.NotesOf("click").empty();
  }
  ASSERT_TRUE(clicked);
  EXPECT_EQ(wnd.NotesOf("click")[0].sender, "lbl_html");
  EXPECT_EQ(wnd.NotesOf("click")[0].wParam, 1u);  // link index + 1
  // A click 2 pixels inside the left edge adds no click note.
  wnd.Off().Click({r.left + 2, (r.top + r.bottom) / 2});
  EXPECT_EQ(wnd.NotesOf("click").size(), 1u);
}

// A browser stand-in: records what the toolkit tells a native child widget.
class RecordingHost : public CNativeHostUI {
 public:
  // log points to a vector owned by the window that creates this host; the host only appends to
  // it.
  std::vector<std::string>* log;
  explicit RecordingHost(std::vector<std::string>* l) : log(l) {}

 protected:
  void OnNativeAttach() override { log->push_back("attach"); }
  // Entries read like "layout 16,202,568x132 shown".
  void OnNativeLayout(const Rect& r, bool visible) override {
    log->push_back("layout " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.Width()) + "x" +
                   std::to_string(r.Height()) + (visible ? " shown" : " hidden"));
  }
  void OnNativeDetach() override { log->push_back("detach"); }
};

class BrowserWnd : public TestWnd {
 public:
  using TestWnd::TestWnd;
  std::vector<std::string> log;

 protected:
  // The log member lives as long as the window, which outlives every host this hook creates for
  // it.
  CControlUI* CreateControl(std::string_view element) override {
    return element == "WebBrowserEx" ? new RecordingHost(&log) : nullptr;
  }
};

TEST(NativeHostTest, ANativeChildFollowsItsPlaceholder) {
  Kit k;
  BrowserWnd wnd(k.kit, "browser.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  auto* web = wnd.PaintManager().Find<CNativeHostUI>("web_license");
  ASSERT_NE(web, nullptr);
  ASSERT_FALSE(wnd.log.empty());
  EXPECT_EQ(wnd.log.front(), "attach");
  EXPECT_NE(wnd.log.back().find(" hidden"), std::string::npos) << wnd.log.back();  // its page is hidden
  EXPECT_EQ(web->NativeContainer(), nullptr);  // offscreen: no native widgets
  wnd.log.clear();
  wnd.PaintManager().FindControl("lay_license")->SetVisible(true);
  wnd.PaintManager().UpdateLayout();
  ASSERT_FALSE(wnd.log.empty());
  // Showing the hidden parent layout makes the host visible at its laid-out place.
  EXPECT_EQ(wnd.log.back(), "layout 16,202,568x132 shown");
  web->SetFixedXY({20, 10});
  wnd.PaintManager().UpdateLayout();
  // The new fixed position moves the left edge from 16 to 20 and the top from 202 to 210, while
  // the size stays 568x132.
  EXPECT_EQ(wnd.log.back(), "layout 20,210,568x132 shown");
  wnd.log.clear();
  // Destroying the window ends with the host being detached.
  wnd.DestroyWindow();
  ASSERT_FALSE(wnd.log.empty());
  EXPECT_EQ(wnd.log.back(), "detach");
}

// ---- timers, messages, modal windows ---------------------------------------------------------------

TEST(LoopTest, ControlTimersTickUntilStopped) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  CControlUI* label = wnd.PaintManager().FindControl("lbl_title");
  // The label owns timer id 1988 with an interval of 5, and SetTimer reports true once it is set.
  ASSERT_TRUE(wnd.PaintManager().SetTimer(label, 1988, 5));
  wnd.onNotify = [&](TNotifyUI& n) {
    // The hook stops the timer inside its third tick. NotesOf already counts that tick because
    // TestWnd::Notify records a note before it calls onNotify.
    if (n.sType == "timer" && wnd.NotesOf("timer").size() == 3) wnd.PaintManager().KillTimer(label, 1988);
  };
  k.system->RunUntil([&] { return wnd.NotesOf("timer").size() >= 3; });
  // The extra pumps let any stray tick arrive, so a count of exactly 3 shows that the kill took
  // effect.
  for (int i = 0; i < 5; ++i) k.system->Pump();
  auto ticks = wnd.NotesOf("timer");
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[0].wParam, 1988u);
  EXPECT_EQ(ticks[0].sender, "lbl_title");
  // Killing a timer that is already stopped reports false.
  EXPECT_FALSE(wnd.PaintManager().KillTimer(label, 1988));
}

TEST(LoopTest, PostsAndSendsFromOtherThreads) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  const uint64_t self = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::atomic<int64_t> sent{0};
  std::thread worker([&] {
    // Fifty posts with wParam 0 to 49 are followed by one blocking send. Its reply, 21 * 2 = 42,
    // only comes once the main thread's loop handles it, which is why RunUntil waits on sent.
    for (int i = 0; i < 50; ++i) wnd.PostMessage(kMsgApp + 0x64, static_cast<uint64_t>(i));
    sent = wnd.SendMessage(kMsgApp + 0x65, 21);
  });
  k.system->RunUntil([&] { return sent.load() != 0; });
  worker.join();
  EXPECT_EQ(sent.load(), 42);
  ASSERT_EQ(wnd.messages.size(), 51u);
  // Posts from one thread arrive in their order.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(wnd.messages[static_cast<size_t>(i)].wParam, static_cast<uint64_t>(i));
  // Every message, posted or sent, was handled on the test's own thread.
  for (uint64_t t : wnd.messageThreads) EXPECT_EQ(t, self);
  // From the window's own thread a send is handled at once.
  EXPECT_EQ(wnd.SendMessage(kMsgUser + 1, 5), 10);
  // Other processes reach the window through its port.
  EXPECT_EQ(platform::PostWindowMessage(wnd.GetHWND(), platform::kMsgInstallerProgress, 77), platform::SendResult::kOk);
  // 53 is the 50 posts, plus the worker's send, plus the direct send, plus this message.
  k.system->RunUntil([&] { return wnd.messages.size() == 53; });
  EXPECT_EQ(wnd.messages.back().wParam, 77u);
}

TEST(LoopTest, DestroyingFromAClickHandlerWaitsUntilTheClickIsHandled) {
  Kit k;
  TestWnd wnd(k.kit);
  ASSERT_TRUE(wnd.Create(nullptr, "test", 0, 0));
  wnd.onNotify = [&](TNotifyUI& n) {
    if (n.sType == "click") wnd.DestroyWindow();
  };
  wnd.Off().Click(wnd.Center("btn_install"));
  EXPECT_TRUE(wnd.IsWindow());  // still there while the click ends
  k.system->RunUntil([&] { return !wnd.IsWindow(); });
  EXPECT_TRUE(wnd.finalRan);
  EXPECT_EQ(wnd.GetHWND(), platform::kNoWindow);
  // A destroyed window refuses posts.
  EXPECT_FALSE(wnd.PostMessage(kMsgUser + 1));
}

class BoxWnd : public TestWnd {
 public:
  using TestWnd::TestWnd;
  int closeAt = 0;

 protected:
  // This makes btn_ok and btn_cancel the dialog buttons, which Enter and Escape activate in the
  // steps of the modal test.
  void InitWindow() override { m_pm.SetDialogButtons("btn_ok", "btn_cancel"); }
  void OnClick(TNotifyUI& msg) override {
    // Close ends the modal loop with the given result.
    if (msg.pSender->GetName() == "btn_ok") Close(kIdOk);
    if (msg.pSender->GetName() == "btn_cancel") Close(kIdCancel);
  }
};

TEST(LoopTest, ModalBoxDisablesItsOwnerAndReturnsItsResult) {
  Kit k;
  TestWnd owner(k.kit);
  ASSERT_TRUE(owner.Create(nullptr, "owner", 0, 0));
  owner.ShowWindow();
  struct Step {
    std::function<void(BoxWnd&)> act;
    int result;
  } steps[] = {
      {[](BoxWnd& b) { b.Off().Click(b.Center("btn_ok")); }, kIdOk},
      {[](BoxWnd& b) { b.Off().Click(b.Center("btn_cancel")); }, kIdCancel},
      {[](BoxWnd& b) { b.Off().Key(Key::Escape); }, kIdCancel},
      {[](BoxWnd& b) { b.Off().Key(Key::Enter); }, kIdOk},
      {[](BoxWnd& b) { b.Off().RequestClose(); }, kIdCancel},
      {[](BoxWnd& b) { b.Close(7); }, 7},
  };
  for (const Step& step : steps) {
    BoxWnd box(k.kit, "messagebox.xml");
    ASSERT_TRUE(box.Create(&owner, "box", 0, 0));
    box.CenterWindow();
    bool ownerDisabledMeanwhile = false, acted = false;
    // The timer performs the step from inside ShowModal's loop. acted stops repeat ticks before
    // StopTimer runs.
    uint64_t timer = k.system->StartTimer(1, [&] {
      if (acted) return;
      acted = true;
      // This is read before the step acts, so it shows the owner's state while the box is still
      // up.
      ownerDisabledMeanwhile = !owner.Off().Enabled();
      // Clicks on the owner do nothing while the box is up.
      owner.Off().Click(owner.Center("btn_install"));
      step.act(box);
    });
    // ShowModal returns only once the box is closed, with the result passed to Close, or kIdCancel
    // for Escape and a close request.
    int result = box.ShowModal();
    k.system->StopTimer(timer);
    EXPECT_EQ(result, step.result);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_TRUE(owner.Off().Enabled());
    EXPECT_TRUE(box.finalRan);
    EXPECT_EQ(box.GetHWND(), platform::kNoWindow);
  }
  // None of the owner clicks across the six rounds reached OnClick.
  EXPECT_EQ(owner.clicks, 0);
}

TEST(LoopTest, QuitDuringAModalBoxEndsTheOuterLoopToo) {
  Kit k;
  TestWnd owner(k.kit);
  ASSERT_TRUE(owner.Create(nullptr, "owner", 0, 0));
  int modal = -1;
  // The outer timer opens a modal box from inside RunMessageLoop, and modal keeps it from doing so
  // twice. The inner timer posts quit code 3 while the box's own loop runs.
  uint64_t t1 = k.system->StartTimer(1, [&] {
    if (modal != -1) return;
    modal = 0;
    BoxWnd box(k.kit, "messagebox.xml");
    ASSERT_TRUE(box.Create(&owner, "box", 0, 0));
    uint64_t t2 = k.system->StartTimer(1, [&] { k.kit.PostQuitMessage(3); });
    modal = box.ShowModal();
    k.system->StopTimer(t2);
  });
  int code = k.kit.RunMessageLoop();
  k.system->StopTimer(t1);
  EXPECT_EQ(code, 3);
  // The quit ends the box as cancelled, and the outer loop then returns the same code 3.
  EXPECT_EQ(modal, kIdCancel);
  EXPECT_TRUE(owner.Off().Enabled());
}

// ---- the skin archive ------------------------------------------------------------------------------

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // The archive is written to a fixed temporary path, replacing the previous one, and its bytes
  // are returned. The zeroed zip_fileinfo leaves entry dates and attributes empty, and entries are
  // deflated at level 6.
  std::string path = testing::TempDir() + "/uikit_test_skin.zip";
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (auto& [name, data] : files) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
  return ReadFile(path);
}

TEST(ArchiveTest, SkinFilesComeFromTheArchiveEvenWithAFileBesideTheProgram) {
  std::string skin = ReadFile(uikit_test::SkinDir() + "/skin.xml");
  std::string box = ReadFile(uikit_test::SkinDir() + "/messagebox.xml");
  std::string zip = MakeZip({{"skin.xml", skin}, {"messagebox.xml", box}, {"btn_normal.png", ReadFile(uikit_test::SkinDir() + "/btn_normal.png")}});
  std::string beside = testing::TempDir() + "/uikit_beside";
  platform::files::CreateFolderRecursive(beside);
  std::ofstream(beside + "/messagebox.xml") << "<Window><Label name=\"impostor\"/></Window>";
  Kit k;
  // Both a folder and an archive are set, and the archive's messagebox.xml is the one that is
  // read.
  k.resources.SetFolder(beside);
  ASSERT_TRUE(k.resources.SetArchive(zip));
  std::string got;
  ASSERT_TRUE(k.resources.ReadFile("messagebox.xml", got));
  EXPECT_EQ(got, box);
  EXPECT_FALSE(k.resources.ReadFile("nothere.xml", got));
  TestWnd wnd(k.kit, "messagebox.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "box", 0, 0));
  EXPECT_NE(wnd.PaintManager().FindControl("btn_ok"), nullptr);
  EXPECT_EQ(wnd.PaintManager().FindControl("impostor"), nullptr);
  // Images come from it too, and a missing @2x form falls back to the 1x picture.
  ImagePtr one = k.resources.LoadImage("btn_normal.png", 2.0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->scale, 1);
  // btn_hot.png is neither in the archive nor in the folder.
  EXPECT_EQ(k.resources.LoadImage("btn_hot.png", 1.0), nullptr);
}

TEST(ArchiveTest, DamagedArchivesAreRefused) {
  std::string zip = MakeZip({{"skin.xml", "<Window/>"}});
  Kit k;
  // An empty input, a bare local-file signature followed by junk, and the first half of a valid
  // archive are all refused.
  EXPECT_FALSE(k.resources.SetArchive(""));
  EXPECT_FALSE(k.resources.SetArchive("PK\x03\x04 this is not a zip"));
  EXPECT_FALSE(k.resources.SetArchive(std::string_view(zip).substr(0, zip.size() / 2)));
  std::string corrupt = zip;
  corrupt[40] ^= 0x55;  // inside the compressed data: the entry's check fails
  // The damaged archive may still open; in that case reading the damaged entry must fail.
  if (k.resources.SetArchive(corrupt)) {
    std::string out;
    EXPECT_FALSE(k.resources.ReadFile("skin.xml", out));
  }
}

TEST(ArchiveTest, ImagesThatAreNotOrTooLargeAreRefused) {
  auto png = [](uint32_t w, uint32_t h) {
    // This builds a PNG signature and a header chunk with the given width and height written
    // big-endian, followed by no pixel data.
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return s;
  };
  std::string why;
  EXPECT_EQ(DecodeImage(png(20000, 20000), 1, &why), nullptr);
  EXPECT_EQ(DecodeImage(png(8000, 8000), 1, &why), nullptr);
  EXPECT_EQ(DecodeImage("not a picture", 1, &why), nullptr);
  // Refusal leaves a reason in why.
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(DecodeImage(png(16, 16), 1, &why), nullptr);  // a header without pixels
  EXPECT_NE(DecodeImage(ReadFile(uikit_test::SkinDir() + "/check_on.png")), nullptr);
}

TEST(ArchiveTest, TwoXPicturesAtScaleTwo) {
  // The skin folder has a 2x form 48 pixels wide, whose logical width is 48 / 2 = 24, the width of
  // the 1x picture.
  Kit k(2.0);
  ImagePtr two = k.resources.LoadImage("btn_normal.png", 2.0);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->scale, 2);
  EXPECT_EQ(two->width, 48);
  EXPECT_EQ(two->LogicalWidth(), 24);
  ImagePtr one = k.resources.LoadImage("btn_normal.png", 1.0);
  EXPECT_EQ(one->width, 24);
}

TEST(ArchiveTest, TheProgramsOwnSkinArchiveIsReadInMemory) {
  std::string_view zip;
  if (!platform::res::Find(platform::res::kSkinZip, zip)) GTEST_SKIP() << "this build embeds no skin";
  // A file of the same name beside the program is not what the windows get.
  std::string beside = platform::files::FolderOf(platform::proc::OwnExecutablePath()) + "/messagebox.xml";
  ASSERT_TRUE(platform::files::WriteWholeFile(beside, "<Window><Label name=\"impostor\"/></Window>"));
  ResourceLoader loader;
  // The loader is filled from the skin archive embedded in the program.
  LoadSkinResources(loader);
  EXPECT_TRUE(loader.HasArchive());
  std::string bytes;
  ASSERT_TRUE(loader.ReadFile("messagebox.xml", bytes));
  EXPECT_EQ(bytes.find("impostor"), std::string::npos);
  auto system = CreateOffscreenSystem(1.0);
  Toolkit kit(*system, loader);
  TestWnd box(kit, "messagebox.xml");
  ASSERT_TRUE(box.Create(nullptr, "box", 0, 0));
  EXPECT_NE(box.PaintManager().FindControl("btn_ok"), nullptr);
  EXPECT_EQ(box.PaintManager().FindControl("impostor"), nullptr);
  platform::files::RemoveFile(beside);
  // The main window's background is the program's PNG resource 136.
  TestWnd main(kit, "skin.xml");
  ASSERT_TRUE(main.Create(nullptr, "main", 0, 0));
  CControlUI* bk = main.PaintManager().FindControl("lab_bk");
  ASSERT_NE(bk, nullptr);
  main.PaintManager().UpdateLayout();
  // The layout matches the one built from the test skin's own files.
  EXPECT_EQ(main.PaintManager().FindControl("btn_install")->GetPos(), (Rect{204, 265, 396, 305}));
  Image shot = main.Off().Render();
  int tinted = 0;
  // This samples every tenth pixel of the top 200 rows, 20 x 60 = 1200 samples in all. More than
  // 100 that are not white show that the background picture was drawn.
  for (int y = 0; y < 200; y += 10)
    for (int x = 0; x < 600; x += 10) tinted += PixelAt(shot, x, y) != 0xFFFFFFFFu;
  EXPECT_GT(tinted, 100);
}

// ---- reference renders -----------------------------------------------------------------------------

struct Lang {
  const char* code;
  const char* name;
};
// Each code names a file in tests/uikit/lang and appears in reference picture names; each name is
// shown in the language combo.
const Lang kLangs[] = {{"ENG", "English"}, {"CHS", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93"},
                       {"ARA", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},
                       {"INDHI", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"}};

std::unique_ptr<config::LanguageTable> LoadLang(const std::string& code) {
  auto table = std::make_unique<config::LanguageTable>(0x0409, 0x0409);
  // A load failure is reported, but the table is still returned so the render goes on.
  EXPECT_TRUE(table->LoadLangXmlText(ReadFile(uikit_test::SourceDir() + "/tests/uikit/lang/" + code + ".xml"), ""));
  return table;
}

// This fills the test skin's controls from the language table. The combo gets one item with the
// given language name, selected so that it shows.
void ApplyTexts(CPaintManagerUI& pm, const config::LanguageTable& t, const std::string& langName) {
  pm.FindControl("lbl_heading")->SetText(t.GetText("install_wizard"));
  pm.FindControl("btn_install")->SetText(t.GetText("Btn_Install"));
  pm.FindControl("lbl_language")->SetText(t.GetText("Lbl_selectlang"));
  pm.FindControl("lbl_install_dir")->SetText(t.GetText("Lbl_InstallFolder"));
  pm.Find<CEditUI>("edit_contact")->SetTipValue(t.GetText("contact_tip"));
  pm.Find<CEditUI>("edit_remark")->SetTipValue(t.GetText("remark_tip"));
  pm.FindControl("lbl_agree")->SetText(t.GetText("main_privacy_tip"));
  pm.FindControl("lbl_lines")->SetText(t.GetText("downloading_tip"));
  auto* combo = pm.Find<CComboUI>("cmb_language");
  auto* item = new CListLabelElementUI;
  item->SetText(langName);
  combo->Add(item);
  combo->SelectItem(0);
}

TEST(ReferenceTest, TestSkinInFourLanguages) {
  // When ORQ_UPDATE_REFERENCES is set, the stored pictures are rewritten instead of compared.
  const bool update = getenv("ORQ_UPDATE_REFERENCES") != nullptr;
  for (double scale : {1.0, 2.0}) {
    for (const Lang& lang : kLangs) {
      // At 2x only ENG and ARA are rendered, so there are 4 + 2 = 6 pictures of the main skin.
      if (scale == 2.0 && std::string(lang.code) != "ENG" && std::string(lang.code) != "ARA") continue;
      Kit k(scale);
      auto table = LoadLang(lang.code);
      for (const char* file : {"skin.xml", "messagebox.xml"}) {
        // The message box is rendered in English only, once at each scale, which makes 8 pictures
        // in all.
        if (std::string(file) == "messagebox.xml" && std::string(lang.code) != "ENG") continue;
        PreviewOptions options;
        options.file = file;
        options.prepare = [&](CPaintManagerUI& pm) {
          // Only skin.xml gets the translated texts; the message box renders as it is in its
          // markup.
          if (std::string(file) == "skin.xml") ApplyTexts(pm, *table, lang.name);
        };
        Image img;
        std::string error;
        ASSERT_TRUE(RenderSkin(k.kit, options, img, &error)) << error;
        std::string name = std::string(file).substr(0, std::string(file).find('.')) + "-" + lang.code +
                           (scale == 2.0 ? "@2x" : "") + ".png";
        std::string ref = uikit_test::SourceDir() + "/tests/uikit/reference/" + name;
        if (update) {
          platform::files::CreateFolderRecursive(uikit_test::SourceDir() + "/tests/uikit/reference");
          std::ofstream(ref, std::ios::binary) << EncodePng(img);
          continue;
        }
        ImagePtr want = DecodeImage(ReadFile(ref), static_cast<int>(scale));
        ASSERT_NE(want, nullptr) << "no reference " << ref << " (ORQ_UPDATE_REFERENCES=1 writes it)";
        double diff = ImageDifference(img, *want, 48);
        // When the difference reaches 0.01, this run's picture is saved in the temp folder so it
        // can be compared by eye.
        if (diff >= 0.01) std::ofstream(testing::TempDir() + "/" + name, std::ios::binary) << EncodePng(img);
        EXPECT_LT(diff, 0.01) << name << " differs from its reference; this run's picture is in " << testing::TempDir();
      }
    }
  }
}

// Every script of the languages is shaped with real glyphs: no missing-glyph boxes.
TEST(ReferenceTest, EveryScriptHasItsGlyphs) {
  for (const Lang& lang : kLangs) {
    auto table = LoadLang(lang.code);
    // The language's own name and two translated texts together cover each script the language
    // uses.
    std::string text = std::string(lang.name) + " " + table->GetText("Btn_Install") + " " + table->GetText("main_privacy_tip");
    // A 1x1 surface is enough, since only the layout's glyph lookup is checked and nothing is
    // drawn.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("Noto Sans 14px");
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, text.c_str(), -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << lang.code;
    pango_font_description_free(d);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}

}  // namespace

// The toolkit with real windows (GTK on a private Xvfb, real input through xdotool) and the shipped
// skin painted offscreen by orqtool render against its reference pictures.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "tests/uikit/uikit_fixture.h"
#include "tests/uikit/xvfb.h"
#include "uikit/gtk_native.h"

using namespace uikit;
using uikit_test::TestWnd;

namespace {

// Paths come from build-time macros: Bin() is the build tree that holds the generated skin archive
// and the tools, and Src() is the source tree that holds the reference pictures and language
// files.
std::string Bin() { return ORQ_BINARY_DIR; }
std::string Src() { return ORQ_SOURCE_DIR; }

// Returns the raw status from std::system, so zero means the shell command succeeded; callers that
// need the exit code unpack it with WEXITSTATUS.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Wraps a path in single quotes so the shell treats it as one word even if it contains spaces.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// ---- real windows ------------------------------------------------------------------------------------

class GtkWindowTest : public testing::Test {
 protected:
  // Runs once for the whole suite: one Xvfb, one window system and one resource loader are shared
  // by every test, and each test builds only its own Toolkit on top of them.
  static void SetUpTestSuite() {
    xvfb_ = new uikit_test::Xvfb();
    // DISPLAY is pointed at the private server only when it reports a display name; otherwise
    // whatever DISPLAY the environment already has stays in place.
    if (!xvfb_->Display().empty()) setenv("DISPLAY", xvfb_->Display().c_str(), 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string error;
    // If GTK cannot start, system_ stays null and the error is printed; SetUp then skips each test
    // instead of failing it.
    system_ = CreateGtkSystem(&error).release();
    if (!system_) fprintf(stderr, "no GTK: %s\n", error.c_str());
    resources_ = new ResourceLoader();
    std::string zip;
    platform::files::ReadWholeFile(Bin() + "/generated/skin.zip", zip);
    // The archive bytes are kept on the heap for the whole suite, because the loader is given
    // *zip_ rather than a local string that would go away when this function returns.
    zip_ = new std::string(std::move(zip));
    resources_->SetArchive(*zip_);
  }
  // The loader is deleted before the archive string it was handed, and the window system before
  // the X server it talks to.
  static void TearDownTestSuite() {
    delete resources_;
    delete system_;
    delete zip_;
    delete xvfb_;
  }
  void SetUp() override {
    if (!system_) GTEST_SKIP() << "no X server";
    kit_ = std::make_unique<Toolkit>(*system_, *resources_);
  }
  // Screen position of a client point of a window.
  Point Screen(CWindowWnd& wnd, Point client) {
    GtkWidget* fixed = static_cast<GtkWidget*>(wnd.Host()->NativeContainer());
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(fixed), &x, &y);
    Point o = wnd.Host()->ClientOrigin();
    // xdotool speaks in device pixels; GTK in logical ones (GDK_SCALE=2 doubles them).
    int scale = gtk_widget_get_scale_factor(fixed);
    return {(x + o.x + client.x) * scale, (y + o.y + client.y) * scale};
  }
  // Keeps the GTK loop turning for a fixed time, so events queued by xdotool or by the toolkit are
  // handled even when there is nothing specific to wait for.
  void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      system_->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  template <class F>
  bool PumpUntil(F done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
      system_->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Each xdotool call is given the private server's display explicitly, so it does not depend on
  // the DISPLAY variable.
  std::string Xdotool(const std::string& args) { return "DISPLAY=" + xvfb_->Display() + " xdotool " + args; }
  void ClickAt(Point p) {
    ASSERT_EQ(Shell(Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1")), 0);
  }
  // Waits until the native window is actually mapped, because clicks sent before that would miss
  // it. The extra 200 ms of pumping lets events that arrive right after mapping be handled before
  // the test sends input.
  void Show(CWindowWnd& wnd) {
    wnd.ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] {
      GtkWidget* w = static_cast<GtkWidget*>(wnd.Host()->NativeWindow());
      return gtk_widget_get_mapped(w) != 0;
    }));
    Pump(200);
  }

  // These statics are owned by the suite and live from SetUpTestSuite to TearDownTestSuite; kit_
  // is rebuilt for every test.
  static uikit_test::Xvfb* xvfb_;
  static IWindowSystem* system_;
  static ResourceLoader* resources_;
  static std::string* zip_;
  std::unique_ptr<Toolkit> kit_;
};
uikit_test::Xvfb* GtkWindowTest::xvfb_ = nullptr;
IWindowSystem* GtkWindowTest::system_ = nullptr;
ResourceLoader* GtkWindowTest::resources_ = nullptr;
std::string* GtkWindowTest::zip_ = nullptr;

TEST_F(GtkWindowTest, ClickOnAButtonGivesExactlyOneClick) {
  TestWnd wnd(*kit_, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  ASSERT_EQ(wnd.SkinError(), "");
  auto* install = wnd.PaintManager().Find<CButtonUI>("btn_install");
  ASSERT_NE(install, nullptr);
  // The button's enabled state and text are set here, so the test does not depend on how the skin
  // leaves them.
  install->SetEnabled(true);
  install->SetText("Install now");
  wnd.Host()->Move({100, 100});
  Show(wnd);
  ClickAt(Screen(wnd, wnd.Center("btn_install")));
  // The first wait only proves that a click arrived; the later 300 ms of pumping gives a duplicate
  // time to show up before the count is checked.
  EXPECT_TRUE(PumpUntil([&] { return !wnd.NotesOf("click").empty(); }));
  Pump(300);
  ASSERT_EQ(wnd.NotesOf("click").size(), 1u);
  EXPECT_EQ(wnd.NotesOf("click")[0].sender, "btn_install");
  // A press inside and a release outside is no click.
  Point in = Screen(wnd, wnd.Center("btn_install"));
  // The mouse is pressed on the button, moved 120 device pixels straight down off it, and released
  // there, so the count must stay at one.
  Shell(Xdotool("mousemove " + std::to_string(in.x) + " " + std::to_string(in.y) + " mousedown 1 mousemove " +
              std::to_string(in.x) + " " + std::to_string(in.y + 120) + " mouseup 1"));
  Pump(400);
  EXPECT_EQ(wnd.NotesOf("click").size(), 1u);
  wnd.DestroyWindow();
}

TEST_F(GtkWindowTest, TypingIntoAnEditGivesTextChanged) {
  TestWnd wnd(*kit_, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  CPaintManagerUI& pm = wnd.PaintManager();
  // Hides the first view and reveals the failure view, because edit_contact is only reachable
  // there.
  pm.FindControl("lay_before")->SetVisible(false);
  pm.FindControl("lab_bk")->SetVisible(false);
  pm.FindControl("lay_failed")->SetVisible(true);
  auto* edit = pm.Find<CEditUI>("edit_contact");
  ASSERT_NE(edit, nullptr);
  wnd.Host()->Move({120, 80});
  Show(wnd);
  ClickAt(Screen(wnd, wnd.Center("edit_contact")));
  // Typing starts only once the click has given the edit focus; otherwise the keystrokes would go
  // elsewhere.
  ASSERT_TRUE(PumpUntil([&] { return pm.GetFocus() == edit; }));
  ASSERT_EQ(Shell(Xdotool("type --delay 20 'me@example.org'")), 0);
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == "me@example.org"; })) << edit->GetText();
  EXPECT_GE(wnd.NotesOf("textchanged").size(), 1u);
  // Every textchanged notification must come from the edit being typed into, not from some other
  // control.
  for (auto& n : wnd.NotesOf("textchanged")) EXPECT_EQ(n.sender, "edit_contact");
  ASSERT_EQ(Shell(Xdotool("key BackSpace")), 0);
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == "me@example.or"; })) << edit->GetText();
  // Tab moves the focus on to the next control.
  ASSERT_EQ(Shell(Xdotool("key Tab")), 0);
  EXPECT_TRUE(PumpUntil([&] { return pm.GetFocus() && pm.GetFocus()->GetName() == "edit_remark"; }));
  wnd.DestroyWindow();
}

// Fills in the message box skin's text and shows both buttons. OK closes the box with kIdOk and
// Cancel with kIdCancel, and that value becomes the result of ShowModal.
class GtkBox : public TestWnd {
 public:
  using TestWnd::TestWnd;

 protected:
  void InitWindow() override {
    m_pm.FindControl("edit_content")->SetText("Do you really want to quit?");
    for (const char* name : {"btn_ok", "btn_cancel"}) {
      // The fifth character tells the two names apart: "btn_ok"[4] is 'o' and gets "OK", while
      // "btn_cancel"[4] is 'c' and gets "Cancel".
      m_pm.FindControl(name)->SetText(name[4] == 'o' ? "OK" : "Cancel");
      m_pm.FindControl(name)->SetVisible(true);
    }
  }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == "btn_ok") Close(kIdOk);
    if (msg.pSender->GetName() == "btn_cancel") Close(kIdCancel);
  }
};

TEST_F(GtkWindowTest, AModalBoxDisablesItsOwnerAndReturnsItsResult) {
  TestWnd owner(*kit_, "skin.xml");
  ASSERT_TRUE(owner.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  auto* install = owner.PaintManager().Find<CButtonUI>("btn_install");
  install->SetEnabled(true);
  owner.Host()->Move({100, 100});
  Show(owner);
  Point ownerButton = Screen(owner, owner.Center("btn_install"));
  GtkBox box(*kit_, "messagebox.xml");
  ASSERT_TRUE(box.Create(&owner, "box", 0, 0, 0, 0, 0));
  box.Host()->Move({800, 100});
  bool ownerDisabled = false, clicked = false;
  // ShowModal blocks this thread, so the clicks are sent from a timer that fires inside the modal
  // loop. The clicked flag makes the body run only once, even if the timer fires again.
  uint64_t timer = system_->StartTimer(400, [&] {
    if (clicked) return;
    clicked = true;
    // The owner's state is read while the box is still up, since after ShowModal returns the owner
    // must be enabled again.
    ownerDisabled = !owner.Host()->IsEnabled();
    ClickAt(ownerButton);  // the owner takes no input now
    ClickAt(Screen(box, box.Center("btn_ok")));
  });
  // Should the click not arrive, the box still ends (and the test fails) instead of hanging.
  uint64_t guard = system_->StartTimer(10000, [&] { box.Close(-5); });
  // The box runs its own loop here and returns the value passed to Close: kIdOk from the OK
  // button, or -5 if the guard fires first.
  int result = box.ShowModal();
  system_->StopTimer(timer);
  system_->StopTimer(guard);
  EXPECT_EQ(result, kIdOk);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(owner.Host()->IsEnabled());
  Pump(300);
  // The click sent to the owner during the modal loop must have been dropped, not queued and
  // delivered once the box closed.
  EXPECT_EQ(owner.NotesOf("click").size(), 0u);
  // The owner takes clicks again.
  ClickAt(ownerButton);
  EXPECT_TRUE(PumpUntil([&] { return owner.NotesOf("click").size() == 1; }));
  owner.DestroyWindow();
}

class MaskWnd : public TestWnd {
 public:
  using TestWnd::TestWnd;

 protected:
  // Only forwards to TestWnd, so clicks on the mask are recorded in the mask's own notes.
  void OnClick(TNotifyUI& msg) override {
    TestWnd::OnClick(msg);
  }
};

TEST_F(GtkWindowTest, ASeeThroughWindowLetsClicksThroughWhereItPaintsNothing) {
  TestWnd owner(*kit_, "skin.xml");
  ASSERT_TRUE(owner.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  owner.PaintManager().Find<CButtonUI>("btn_install")->SetEnabled(true);
  owner.Host()->Move({100, 100});
  Show(owner);
  MaskWnd mask(*kit_, "mask.xml");
  // Layered and tool-window styles make the mask a see-through overlay placed exactly over the
  // owner (both are at 100,100).
  ASSERT_TRUE(mask.Create(&owner, "orq_mask", 0, kExStyleLayered | kExStyleToolWindow, 0, 0, 0, 0));
  mask.Host()->Move({100, 100});
  Show(mask);
  // Through the empty middle of the mask to the main window's button under it.
  ClickAt(Screen(owner, owner.Center("btn_install")));
  // Which window records the click is the proof of where it landed: the owner must get it and the
  // mask must not.
  EXPECT_TRUE(PumpUntil([&] { return owner.NotesOf("click").size() == 1; }));
  EXPECT_EQ(mask.NotesOf("click").size(), 0u);
  // The mask's own button is painted, so it is the mask's.
  ClickAt(Screen(mask, mask.Center("btn_close")));
  EXPECT_TRUE(PumpUntil([&] { return mask.NotesOf("click").size() == 1; }));
  EXPECT_EQ(owner.NotesOf("click").size(), 1u);
  mask.DestroyWindow();
  owner.DestroyWindow();
}

// A native GTK widget placed where a skin puts its placeholder, as the web browser is.
class LabelHost : public CNativeHostUI {
 public:
  GtkWidget* widget = nullptr;

 protected:
  void OnNativeAttach() override {
    widget = gtk_label_new("native");
    Rect r = NativeRect();
    // The label is placed in the window's fixed container at the placeholder's current rectangle;
    // later moves and resizes come through OnNativeLayout.
    gtk_fixed_put(GtkContainerOf(*this), widget, r.left, r.top);
  }
  // Keeps the native widget's position, size and visibility in step with the skin control, which
  // is what the allocation checks at the end of the test compare.
  void OnNativeLayout(const Rect& r, bool visible) override {
    if (!widget) return;
    gtk_fixed_move(GtkContainerOf(*this), widget, r.left, r.top);
    gtk_widget_set_size_request(widget, r.Width(), r.Height());
    gtk_widget_set_visible(widget, visible);
  }
  // Only the pointer is cleared; the test uses the null pointer to see that detach ran when the
  // window was destroyed.
  void OnNativeDetach() override { widget = nullptr; }
};

class NativeWnd : public TestWnd {
 public:
  using TestWnd::TestWnd;
  LabelHost* host = nullptr;

 protected:
  // Every WebBrowserEx element becomes a LabelHost, and any other element gets nullptr from this
  // override. Because host is overwritten on each call, it ends up pointing at the last browser
  // created.
  CControlUI* CreateControl(std::string_view element) override {
    if (element != "WebBrowserEx") return nullptr;
    host = new LabelHost;
    return host;
  }
};

TEST_F(GtkWindowTest, ANativeWidgetSitsWhereItsPlaceholderIs) {
  NativeWnd wnd(*kit_, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  // Looked up again by name, because host may point at the other browser.
  wnd.host = wnd.PaintManager().Find<LabelHost>("web_license");  // the skin has two browsers
  ASSERT_NE(wnd.host, nullptr);
  ASSERT_NE(wnd.host->widget, nullptr);
  EXPECT_EQ(GtkWindowOf(*wnd.host), GTK_WINDOW(wnd.Host()->NativeWindow()));
  CPaintManagerUI& pm = wnd.PaintManager();
  // web_license lives in the licence view, hidden at first.
  Show(wnd);
  EXPECT_FALSE(gtk_widget_get_visible(wnd.host->widget));
  // The window is enlarged and the licence view is shown, so the placeholder gets a real position
  // and the native widget should become visible.
  wnd.ResizeClient(600, 536);
  pm.FindControl("lay_license")->SetVisible(true);
  // If this fails, the message prints the control's own visibility and position for diagnosis.
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(wnd.host->widget) != 0; }))
      << wnd.host->IsReallyVisible() << " " << wnd.host->GetPos().left << "," << wnd.host->GetPos().top << " "
      << wnd.host->GetPos().Width();
  Pump(200);
  GtkAllocation a;
  gtk_widget_get_allocation(wnd.host->widget, &a);
  Rect r = wnd.host->NativeRect();
  EXPECT_EQ(a.x, r.left);
  EXPECT_EQ(a.y, r.top);
  EXPECT_EQ(a.width, r.Width());
  EXPECT_EQ(a.height, r.Height());
  wnd.DestroyWindow();
  EXPECT_EQ(wnd.host->widget, nullptr);
}

TEST_F(GtkWindowTest, ControlsHaveAccessibleNamesRolesAndActions) {
  TestWnd wnd(*kit_, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  auto* install = wnd.PaintManager().Find<CButtonUI>("btn_install");
  install->SetText("Install now");
  install->SetEnabled(true);
  Show(wnd);
  GtkWidget* fixed = static_cast<GtkWidget*>(wnd.Host()->NativeContainer());
  // The container's first child is taken to be the widget whose accessible children are the skin's
  // controls.
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  ASSERT_NE(children, nullptr);
  AtkObject* area = gtk_widget_get_accessible(GTK_WIDGET(children->data));
  g_list_free(children);
  int n = atk_object_get_n_accessible_children(area);
  EXPECT_GT(n, 3);
  AtkObject* found = nullptr;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(area, i);
    const char* name = atk_object_get_name(child);
    names.push_back(name ? name : "");
    // The matching child keeps its reference for the checks below and is released at the end of
    // them; every other child is released at once.
    if (name && std::string(name) == "Install now" && !found) found = child;
    else g_object_unref(child);
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(atk_object_get_role(found), ATK_ROLE_PUSH_BUTTON);
  AtkStateSet* states = atk_object_ref_state_set(found);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE));
  g_object_unref(states);
  int x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(found), &x, &y, &w, &h, ATK_XY_WINDOW);
  // The button is expected to measure 192 by 40 in window coordinates.
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 40);
  // Copy and paste go through the desktop's clipboard.
  wnd.Host()->SetClipboardText("from the clipboard");
  std::string pasted;
  EXPECT_TRUE(wnd.Host()->GetClipboardText(pasted));
  EXPECT_EQ(pasted, "from the clipboard");
  // The screen reader's "click" is the button's click.
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(found), 0));
  EXPECT_TRUE(PumpUntil([&] { return wnd.NotesOf("click").size() == 1; }));
  g_object_unref(found);
  // An edit is read and written as text, and writing is typing (the window hears "textchanged").
  wnd.PaintManager().FindControl("lay_before")->SetVisible(false);
  wnd.PaintManager().FindControl("lay_failed")->SetVisible(true);
  AtkObject* entry = nullptr;
  // The child count is read again on every pass, because switching views changed which controls
  // are exposed.
  for (int i = 0; i < atk_object_get_n_accessible_children(area) && !entry; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(area, i);
    if (atk_object_get_role(child) == ATK_ROLE_ENTRY) entry = child;
    else g_object_unref(child);
  }
  ASSERT_NE(entry, nullptr);
  atk_editable_text_set_text_contents(ATK_EDITABLE_TEXT(entry), "me@example.org");
  gchar* read = atk_text_get_text(ATK_TEXT(entry), 0, -1);
  EXPECT_STREQ(read, "me@example.org");
  g_free(read);
  EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(entry)), 14);
  EXPECT_FALSE(wnd.NotesOf("textchanged").empty());
  g_object_unref(entry);
  // The icon-only caption buttons are named too.
  EXPECT_NE(std::find(names.begin(), names.end(), "Close"), names.end());
  wnd.DestroyWindow();
}

TEST_F(GtkWindowTest, PostsFromOtherThreadsArriveOnTheWindowThread) {
  TestWnd wnd(*kit_, "skin.xml");
  ASSERT_TRUE(wnd.Create(nullptr, "Velmoranth", 0, 0, 0, 0, 0));
  int64_t reply = 0;
  // PostMessage returns at once, but SendMessage waits for its reply from the window thread. The
  // worker is joined only after the test thread has pumped both messages; joining first would
  // leave that reply waiting.
  std::thread worker([&] {
    wnd.PostMessage(kMsgApp + 0x64, 1);
    reply = wnd.SendMessage(kMsgApp + 0x65, 4);
  });
  EXPECT_TRUE(PumpUntil([&] { return wnd.messages.size() == 2; }));
  worker.join();
  // The worker sent 4 and the window's handler must return 8.
  EXPECT_EQ(reply, 8);
  wnd.DestroyWindow();
}

// ---- the shipped skin, painted offscreen -----------------------------------------------------------

struct Shot {
  const char* name;   // reference file name (without .png)
  const char* args;   // orqtool render arguments after the skin
};

// Each entry is one picture: the skin file, optional language and text file, and --set overrides
// that switch views, mirroring the view changes the window tests make by hand.
const Shot kShots[] = {
    {"skin-ENG", "--file skin.xml"},
    {"skin-ENG@2x", "--file skin.xml --scale 2"},
    {"skin-download-ENG", "--file skin.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_download.visible=true"},
    {"skin-after-ENG", "--file skin.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_after.visible=true"},
    {"skin-failed-ENG", "--file skin.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_failed.visible=true"},
    {"skin-CHS", "--file skin.xml --lang 中文简体 --texts testing/lang/lang_zh-Hans.xml"},
    {"skin-failed-CHS", "--file skin.xml --lang 中文简体 --texts testing/lang/lang_zh-Hans.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_failed.visible=true"},
    {"skin-ARA", "--file skin.xml --lang العربية --texts testing/lang/lang_ar.xml"},
    {"skin-failed-ARA", "--file skin.xml --lang العربية --texts testing/lang/lang_ar.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_failed.visible=true"},
    {"skin-INDHI", "--file skin.xml --lang हिन्दी --texts testing/lang/lang_hi.xml"},
    {"skin-failed-INDHI", "--file skin.xml --lang हिन्दी --texts testing/lang/lang_hi.xml --set lay_before.visible=false --set lab_bk.visible=false --set lay_failed.visible=true"},
    {"messagebox-ENG", "--file messagebox.xml"},
    {"messagebox-CHS", "--file messagebox.xml --lang 中文简体 --texts testing/lang/lang_zh-Hans.xml"},
    {"messagebox-ARA", "--file messagebox.xml --lang العربية --texts testing/lang/lang_ar.xml"},
    {"messagebox-INDHI", "--file messagebox.xml --lang हिन्दी --texts testing/lang/lang_hi.xml"},
    {"privacybox-ENG", "--file privacybox.xml"},
    {"privacybox-CHS", "--file privacybox.xml --lang 中文简体 --texts testing/lang/lang_zh-Hans.xml"},
    {"privacybox-ARA", "--file privacybox.xml --lang العربية --texts testing/lang/lang_ar.xml"},
    {"privacybox-INDHI", "--file privacybox.xml --lang हिन्दी --texts testing/lang/lang_hi.xml"},
    {"selectfolder-ENG", "--file selectfolder.xml"},
    {"selectfolder-CHS", "--file selectfolder.xml --lang 中文简体 --texts testing/lang/lang_zh-Hans.xml"},
    {"selectfolder-ARA", "--file selectfolder.xml --lang العربية --texts testing/lang/lang_ar.xml"},
    {"selectfolder-INDHI", "--file selectfolder.xml --lang हिन्दी --texts testing/lang/lang_hi.xml"},
    {"mask-ENG", "--file mask.xml"},
};

TEST(ShippedSkinTest, RendersMatchTheirReferences) {
  // With ORQ_UPDATE_REFERENCES set, each render is copied over its reference instead of compared,
  // so the test passes and the reference folder is rewritten.
  const bool update = getenv("ORQ_UPDATE_REFERENCES") != nullptr;
  const std::string refDir = Src() + "/tests/uikit/reference/shipped";
  const std::string outDir = testing::TempDir() + "/uikit_shipped";
  platform::files::CreateFolderRecursive(outDir);
  for (const Shot& shot : kShots) {
    std::string out = outDir + "/" + shot.name + ".png";
    // The tool runs from the source tree so that relative paths such as testing/lang/... in the
    // arguments resolve.
    std::string command = "cd " + Quote(Src()) + " && " + Quote(Bin() + "/tools/orqtool") + " render " +
                          Quote(Bin() + "/generated/skin.zip") + " " + shot.args + " -o " + Quote(out) + " >/dev/null";
    ASSERT_EQ(Shell(command), 0) << command;
    std::string got, want;
    ASSERT_TRUE(platform::files::ReadWholeFile(out, got));
    std::string ref = refDir + "/" + shot.name + ".png";
    if (update) {
      platform::files::CreateFolderRecursive(refDir);
      platform::files::WriteWholeFile(ref, got);
      continue;
    }
    ASSERT_TRUE(platform::files::ReadWholeFile(ref, want)) << "no reference " << ref;
    ImagePtr a = DecodeImage(got), b = DecodeImage(want);
    ASSERT_TRUE(a && b);
    // The diff is a fraction of pixels; under 0.01 means under 1%, so a diff of 0.005 is reported
    // as 0.5%.
    double diff = ImageDifference(*a, *b, 48);
    EXPECT_LT(diff, 0.01) << shot.name << ": " << diff * 100 << "% of the pixels differ; this run's picture: " << out;
  }
}

TEST(ShippedSkinTest, ABuiltProgramShowsItsOwnSkin) {
  const std::string tool = Quote(Bin() + "/tools/orqtool");
  const std::string a = testing::TempDir() + "/uikit_from_program.png", b = testing::TempDir() + "/uikit_from_zip.png";
  // The skin is rendered twice, once straight from the built program and once from the archive
  // with --exe naming that program. The two PNG files must be byte-for-byte equal and non-empty.
  ASSERT_EQ(Shell(tool + " render " + Quote(Bin() + "/tools/orq") + " -o " + Quote(a) + " >/dev/null"), 0);
  ASSERT_EQ(Shell(tool + " render " + Quote(Bin() + "/generated/skin.zip") + " --exe " + Quote(Bin() + "/tools/orq") +
                  " -o " + Quote(b) + " >/dev/null"),
            0);
  std::string x, y;
  platform::files::ReadWholeFile(a, x);
  platform::files::ReadWholeFile(b, y);
  EXPECT_FALSE(x.empty());
  EXPECT_EQ(x, y);
}

TEST(ShippedSkinTest, AMalformedSkinIsAClearErrorNotACrash) {
  std::string dir = testing::TempDir() + "/uikit_broken_skin";
  platform::files::CreateFolderRecursive(dir);
  // The skin repeats the text attribute on its second line, which must be rejected with a message
  // that gives the file, line and column.
  std::ofstream(dir + "/skin.xml") << "<Window size=\"600,400\">\n  <Label text=\"a\" text=\"b\"/>\n</Window>\n";
  std::string out = testing::TempDir() + "/uikit_broken.txt";
  // Only stderr is kept, in a file, so that the message can be searched; WEXITSTATUS then pulls
  // the tool's exit code out of the shell status.
  int rc = Shell(Quote(Bin() + "/tools/orqtool") + " render " + Quote(dir) + " -o /dev/null 2>" + Quote(out));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  std::string message;
  platform::files::ReadWholeFile(out, message);
  EXPECT_NE(message.find("skin.xml: line 2, column"), std::string::npos) << message;
  EXPECT_NE(message.find("attribute text given twice"), std::string::npos) << message;
}

}  // namespace

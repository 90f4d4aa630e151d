// The paint manager: one per window. It builds the control tree from a skin file, owns the
// controls, lays them out, paints them, routes the mouse and the keyboard to them, keeps the
// keyboard focus, runs control timers and delivers notifications to the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/backend.h"
#include "uikit/canvas.h"
#include "uikit/controls.h"
#include "uikit/markup.h"
#include "uikit/notify.h"

namespace uikit {

class Toolkit;

// Creates controls for elements the toolkit does not know ("WebBrowserEx"); nullptr: not known.
using CreateControlHook = std::function<CControlUI*(std::string_view element)>;

// The Window element's attributes.
struct WindowLook {
  Size initSize;
  Size minSize, maxSize;
  Rect caption;               // the drag area; "0,0,0,0": none
  Rect sizeBox;
  Color bkColor = 0;
  bool bkTrans = false;
  bool showShadow = false;
  Color shadowColor = 0xFF000000u;
  int shadowDarkness = 60;    // 0..255
  Point shadowPosition;       // offset (x, y)
  int shadowSize = 0;
  Rect shadowCorner;
  int roundCorner = 0;
  std::string layeredImage;
  int layeredOpacity = 255;
  // The margin around the client area a shadowed window paints its shadow in.
  Rect ShadowFrame() const;
};

class CPaintManagerUI {
 public:
  explicit CPaintManagerUI(Toolkit& kit);
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  Toolkit& Kit() { return kit_; }
  // The backend window, once it exists (nullptr before and after).
  IHostWindow* Host() const { return host_; }
  void AttachHost(IHostWindow* host);
  // Where notifications go (the window's notification entry).
  void SetNotifier(std::function<void(TNotifyUI&)> notifier) { notifier_ = std::move(notifier); }

  // ---- building ----
  // Builds the tree from skin markup; the previous tree is dropped. False with a clear reason (the
  // file's line and column, or what is missing) when the markup is malformed or has no control.
  bool LoadSkin(std::string_view markup, const CreateControlHook& create, std::string* error = nullptr);
  // The same for a skin file of the resource loader.
  bool LoadSkinFile(std::string_view file, const CreateControlHook& create, std::string* error = nullptr);
  // Builds controls from a markup fragment whose root element is a control (not a Window).
  CControlUI* BuildControls(std::string_view markup, const CreateControlHook& create, std::string* error = nullptr);
  CControlUI* GetRoot() const { return root_.get(); }
  // Replaces the root (takes ownership).
  void AttachRoot(CControlUI* root);
  const WindowLook& Look() const { return look_; }
  WindowLook& MutableLook() { return look_; }
  // The Window element's attributes, by name, as in a skin file.
  void SetWindowAttribute(std::string_view name, std::string_view value);

  // ---- fonts ----
  void AddFont(int id, const FontSpec& font, bool isDefault);
  // The font of an id; the default font for -1 or an unknown id.
  const FontSpec& GetFont(int id) const;
  const FontSpec& DefaultFont() const;

  // ---- lookups ----
  // nullptr when the skin holds no such name.
  CControlUI* FindControl(std::string_view name) const;
  template <class T> T* Find(std::string_view name) const { return dynamic_cast<T*>(FindControl(name)); }
  // The control at a client point (the open drop-down's combo first); nullptr when none.
  CControlUI* FindControl(Point point) const;
  // Every control of the tree in paint order.
  std::vector<CControlUI*> AllControls() const;
  // The caption rectangle of the skin (client coordinates).
  Rect GetCaptionRect() const { return look_.caption; }
  Size GetInitSize() const { return look_.initSize; }
  Size GetClientSize() const { return clientSize_; }

  // ---- text ----
  // A text in a font as one line: width and height in logical pixels.
  Size MeasureText(std::string_view text, int fontId);
  Size MeasureText(const TextBlock& block, int maxWidth);
  // Text layout queries for editing.
  Rect CaretRect(const TextBlock& block, const Rect& rect, size_t index);
  size_t IndexAt(const TextBlock& block, const Rect& rect, Point point);

  // ---- images ----
  // An image of the skin for the window's scale; nullptr when missing.
  ImagePtr GetImage(const ImageDescriptor& descriptor);
  double Scale() const;

  // ---- timers ----
  // Delivers UIEvent::Timer to the control and a "timer" notification (wParam = id) every `ms`.
  // Starting an id that runs restarts it. False when the window system cannot run timers.
  bool SetTimer(CControlUI* control, uint32_t id, uint32_t ms);
  bool KillTimer(CControlUI* control, uint32_t id);
  void KillTimers(CControlUI* control);

  // ---- notifications ----
  // Sends a notification to the window now.
  void SendNotify(CControlUI* control, std::string_view type, uint64_t wParam = 0, int64_t lParam = 0);

  // ---- focus ----
  void SetFocus(CControlUI* control, bool byKeyboard = false);
  CControlUI* GetFocus() const { return focus_; }
  // Moves the focus to the next (previous) focusable control; true when it moved.
  bool MoveFocus(bool forward);
  // The control that Esc or Enter answers when the focus does not use the key: by default the
  // buttons named in SetDialogButtons.
  void SetDialogButtons(std::string_view okName, std::string_view cancelName);

  // ---- layout and painting ----
  void SetClientSize(Size size);
  void Invalidate(const Rect& rect);
  void Invalidate();
  void NeedUpdate() { needUpdate_ = true; Invalidate(); }
  // Lays the tree out when needed.
  void UpdateLayout();
  // Paints the window: background, shadow margin (the canvas's origin is the client area), tree,
  // open drop-down, focus mark.
  void Paint(ICanvas& canvas, const Rect& dirty);

  // ---- input (the window base calls these from its backend events) ----
  void OnMouse(const MouseEvent& event);
  bool OnKey(const KeyEvent& event);
  void OnText(std::string_view text);
  void OnPreedit(std::string_view text, size_t cursor);
  void OnWindowFocus(bool focused);
  // A control is being deleted: forget every reference to it.
  void ReleaseControl(CControlUI* control);
  CControlUI* GetHot() const { return hot_; }
  CControlUI* GetCapture() const { return capture_; }

  // Opens or closes a combo's list (one at a time).
  void SetDroppedCombo(CComboUI* combo);
  CComboUI* DroppedCombo() const { return dropped_; }

  // The window that closes on Esc / answers Enter: set by the window base.
  std::function<void(int)> onDialogKey;

 private:
  CControlUI* BuildNode(const MarkupNode& node, const CreateControlHook& create, int depth, std::string* error);
  void Attach(CControlUI* root);
  void SetHot(CControlUI* control, Point point);
  std::vector<CControlUI*> FocusOrder() const;

  Toolkit& kit_;
  IHostWindow* host_ = nullptr;
  std::function<void(TNotifyUI&)> notifier_;
  std::unique_ptr<CControlUI> root_;
  WindowLook look_;
  std::map<int, FontSpec> fonts_;
  int defaultFont_ = -1;
  FontSpec fallbackFont_;
  Size clientSize_;
  bool needUpdate_ = true;
  CControlUI* hot_ = nullptr;
  CControlUI* capture_ = nullptr;
  CControlUI* focus_ = nullptr;
  CComboUI* dropped_ = nullptr;
  std::string okButton_ = "btn_ok", cancelButton_ = "btn_cancel";
  struct Timer {
    CControlUI* control;
    uint32_t id;
    uint64_t backendId;
  };
  std::vector<Timer> timers_;
  std::vector<ImagePtr> keep_;
  std::string lastToolTip_;
};

}  // namespace uikit

// The window-system seam: what the toolkit needs from a desktop (a window, its events, an event loop
// with timers and descriptor watches), as two small interfaces. Backends:
//   * GTK 3 on X11 (uikit/gtk_backend.cpp): real windows, input method, HiDPI scale, accessibility;
//   * offscreen (uikit/offscreen_backend.cpp): windows that exist only as images, no display at all;
//     input is injected by tests (OffscreenWindow in uikit/offscreen.h).
// A Win32 backend can be added behind the same interfaces without touching the controls.
//
// Everything here runs on the thread that runs the loop, except IWindowSystem::Wake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "uikit/canvas.h"
#include "uikit/geometry.h"
#include "uikit/image.h"

namespace uikit {

enum class MouseButton { None, Left, Middle, Right };
enum class MouseAction { Move, Down, Up, DoubleClick, Leave, Wheel };

enum Modifier : uint32_t { kModShift = 1, kModCtrl = 2, kModAlt = 4 };

struct MouseEvent {
  MouseAction action = MouseAction::Move;
  MouseButton button = MouseButton::None;
  Point point;          // client coordinates, logical pixels
  uint32_t modifiers = 0;
  int wheelDelta = 0;   // Wheel: positive away from the user (up)
};

enum class Key {
  None, Tab, Enter, Escape, Space, Backspace, Delete, Left, Right, Up, Down, Home, End, PageUp, PageDown,
  Character,  // any other key that types a character: see KeyEvent::character
};

struct KeyEvent {
  Key key = Key::None;
  uint32_t character = 0;  // Character: the Unicode code point without modifiers ('a' for Ctrl+A)
  uint32_t modifiers = 0;
  bool down = true;
};

enum class Cursor { Arrow, Hand, IBeam };

// Where a point of the window lies, for moving it with the mouse.
enum class HitTest { Client, Caption, Nowhere };

// What the toolkit's window answers to its backend window (implemented by CWindowWnd).
class IHostEvents {
 public:
  virtual ~IHostEvents() = default;
  // Paint the client area; `dirty` is what needs it (client coordinates).
  virtual void OnHostPaint(ICanvas& canvas, const Rect& dirty) = 0;
  virtual void OnHostMouse(const MouseEvent& event) = 0;
  // True when the key was used (else the backend may act on it).
  virtual bool OnHostKey(const KeyEvent& event) = 0;
  // Committed text from the keyboard or the input method.
  virtual void OnHostText(std::string_view utf8) = 0;
  // The input method's text being composed ("" when composition ends) and the cursor byte in it.
  virtual void OnHostPreedit(std::string_view utf8, size_t cursor) = 0;
  virtual void OnHostFocus(bool focused) = 0;
  virtual void OnHostResize(Size client) = 0;
  virtual void OnHostScale(double scale) = 0;
  // The user asked to close the window (title-bar button, Alt+F4, window manager).
  virtual void OnHostCloseRequest() = 0;
  virtual HitTest OnHostHitTest(Point client) = 0;
  // The window moved on the screen (client area's top-left corner).
  virtual void OnHostMove(Point screen) {}
  // The window's controls, for the accessibility bridge (nullptr: none).
  virtual class CPaintManagerUI* HostPaintManager() { return nullptr; }
};

struct HostWindowOptions {
  std::string title;
  std::string className;
  Size clientSize{500, 400};
  Point position;
  bool toolWindow = false;      // no taskbar entry
  bool topMost = false;
  bool transparent = false;     // per-pixel alpha (rounded corners, a shadow, a layered window)
  Rect frame;                   // margins around the client area the window also paints (the shadow)
  class IHostWindow* owner = nullptr;  // transient for this window (dialogs)
};

// One top-level window of a backend.
class IHostWindow {
 public:
  virtual ~IHostWindow() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetClientSize(Size size) = 0;
  virtual Size ClientSize() const = 0;
  // Position of the client area's top-left corner on the screen.
  virtual void Move(Point screen) = 0;
  virtual Point Position() const = 0;
  // The work area of the monitor the window is on (or the screen).
  virtual Rect WorkArea() const = 0;
  virtual void Show(bool activate) = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual void Present() = 0;  // bring to the front (a second instance asked)
  // A disabled window takes no input (its modal dialog is up).
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  // The margin painted around the client area (the shadow) and whether the window wants per-pixel
  // alpha. A `seeThrough` window (transparent background) that cannot have alpha, for want of a
  // compositor, is cut to the pixels it paints; any other window is then simply opaque, without frame.
  virtual void SetFrame(const Rect& frame, bool transparent, bool seeThrough) = 0;

  virtual void Invalidate(const Rect& rect) = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  virtual void SetIcons(const ImagePtr& big, const ImagePtr& small) = 0;
  virtual void SetToolTip(const std::string& text) = 0;  // "" hides it
  // The text input (input method) follows the focused edit: its caret rectangle, or inactive.
  virtual void SetTextInput(bool active, const Rect& caret) = 0;
  // Starts moving the window with the mouse button that is down at `client`.
  virtual void BeginMoveDrag(Point client) = 0;
  virtual double Scale() const = 0;
  // The accessible tree changed (controls added, removed, renamed, focus moved).
  virtual void AccessibilityChanged() = 0;

  // For native child widgets (the web browser): the toolkit's own objects of the backend, or
  // nullptr (offscreen). GTK: the GtkWindow* and the GtkFixed* that holds the drawing area and any
  // native children; a child is placed at client coordinates + ClientOrigin().
  virtual void* NativeWindow() const = 0;
  virtual void* NativeContainer() const = 0;
  virtual Point ClientOrigin() const = 0;

  // The desktop's clipboard (text only).
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual bool GetClipboardText(std::string& text) = 0;

  virtual void Destroy() = 0;
};

class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;
  virtual std::string_view Name() const = 0;  // "gtk", "offscreen"
  virtual std::unique_ptr<IHostWindow> CreateWindow(IHostEvents& events, const HostWindowOptions& options) = 0;

  // Runs the loop until Quit; returns Quit's code. Nested calls are allowed (a modal window runs
  // RunUntil inside).
  virtual int Run() = 0;
  // Runs the loop until `done()` is true (checked after every event) or Quit is called; false on Quit.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Handles what is ready now, without waiting; true when anything ran.
  virtual bool Pump() = 0;
  // Ends Run (and any RunUntil in it) with `code`. The request stays until Run returns, so a Quit
  // made inside a modal loop still ends the outer loop afterwards.
  virtual void Quit(int code) = 0;
  virtual bool QuitRequested() const = 0;

  using TimerId = uint64_t;
  // Calls `tick` every `intervalMs` until stopped.
  virtual TimerId StartTimer(uint32_t intervalMs, std::function<void()> tick) = 0;
  virtual void StopTimer(TimerId id) = 0;
  // Calls `ready` whenever `fd` is readable (a window port's queue).
  virtual uint64_t WatchFd(int fd, std::function<void()> ready) = 0;
  virtual void UnwatchFd(uint64_t watch) = 0;

  // A canvas to measure text with, outside painting.
  virtual ICanvas& MeasureCanvas() = 0;
  // Pixels per logical pixel of new windows (images are picked for it: "name@2x.png" at 2).
  virtual double DefaultScale() const = 0;
};

// The backends. GTK: nullptr when no display can be opened (the reason in `error`).
std::unique_ptr<IWindowSystem> CreateGtkSystem(std::string* error = nullptr);
std::unique_ptr<IWindowSystem> CreateOffscreenSystem(double scale = 1.0);

}  // namespace uikit

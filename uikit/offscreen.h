// Driving windows of the offscreen backend (tests, orqtool render): the image a window paints, and
// input injected as if a user gave it.
#pragma once

#include <string>
#include <string_view>

#include "uikit/backend.h"
#include "uikit/image.h"
#include "uikit/window.h"

namespace uikit {

// The offscreen backend window of a window (nullptr when the window is not offscreen).
class OffscreenWindow {
 public:
  static OffscreenWindow* Of(const CWindowWnd& window);
  virtual ~OffscreenWindow() = default;
  // Paints the whole window (client area plus the shadow frame when `withFrame`) and returns it.
  virtual Image Render(bool withFrame = false) = 0;
  // Input as a user would give it (client coordinates).
  virtual void MouseMove(Point point) = 0;
  virtual void MouseDown(Point point, MouseButton button = MouseButton::Left) = 0;
  virtual void MouseUp(Point point, MouseButton button = MouseButton::Left) = 0;
  void Click(Point point) { MouseMove(point); MouseDown(point); MouseUp(point); }
  virtual void Wheel(Point point, int delta) = 0;
  virtual bool Key(Key key, uint32_t modifiers = 0, uint32_t character = 0) = 0;
  virtual void Type(std::string_view utf8) = 0;
  virtual void Preedit(std::string_view utf8, size_t cursor) = 0;
  virtual void Focus(bool focused) = 0;
  virtual void RequestClose() = 0;
  virtual bool Enabled() const = 0;
  virtual bool Visible() const = 0;
  virtual Cursor CurrentCursor() const = 0;
  virtual std::string CurrentToolTip() const = 0;
  // Whether the last mouse-down began moving the window (a caption drag).
  virtual bool MoveDragStarted() const = 0;
};

// Compares two images of the same size: the share of pixels (0..1) whose channels differ by more
// than `tolerance`; 1 when the sizes differ.
double ImageDifference(const Image& a, const Image& b, int tolerance);

}  // namespace uikit

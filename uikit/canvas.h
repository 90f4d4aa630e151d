// The canvas seam: everything the controls draw goes through ICanvas, in logical pixels. The Linux
// canvas is cairo with pango (uikit/cairo_canvas.cpp), shared by the GTK and the offscreen
// backends; a Windows canvas (Direct2D/DirectWrite) can be added behind the same interface.
//
// Texts are drawn as TextBlocks: runs of UTF-8 text with their own font, colour, underline and link
// index (the inline markup "{f 1}", "{c #7a7b7f}", "{u}", "{l}" becomes such runs). Shaping, bidi
// and line breaking are the canvas's: every script of the language table is shaped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/geometry.h"
#include "uikit/image.h"

namespace uikit {

struct FontSpec {
  std::string face;       // "Noto Sans"; empty: the platform's sans-serif
  int size = 12;          // pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const FontSpec&) const = default;
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct TextRun {
  std::string text;       // UTF-8; "\n" breaks the line
  FontSpec font;
  Color color = 0xFF000000u;  // drawn opaque (TextColor)
  bool underline = false;
  int link = -1;          // index of the "{l}" region this run belongs to, -1 for none
};

struct TextBlock {
  std::vector<TextRun> runs;
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool wordBreak = false;   // wrap at the rectangle's width (else one line per "\n", cut at the edge)
  bool ellipsis = false;    // a line cut at the edge ends with "…"
  // Plain text in one font and colour.
  static TextBlock Plain(std::string text, const FontSpec& font, Color color, HAlign align = HAlign::Left,
                         VAlign valign = VAlign::Center, bool wordBreak = false);
  std::string Text() const;  // the runs' texts joined
};

class ICanvas {
 public:
  virtual ~ICanvas() = default;

  // Pixels per logical pixel of the target (1 or 2).
  virtual double Scale() const = 0;

  virtual void Save() = 0;
  virtual void Restore() = 0;
  // Narrows the clip to a rectangle (rounded by `radius` when > 0) until the matching Restore.
  virtual void Clip(const Rect& rect, int radius = 0) = 0;
  virtual void Translate(int dx, int dy) = 0;

  // Replaces the target's pixels inside `rect` with `color` (alpha included): clears a window.
  virtual void Clear(const Rect& rect, Color color) = 0;
  virtual void FillRect(const Rect& rect, Color color, int radius = 0) = 0;
  // A border of `width` drawn inside `rect`.
  virtual void StrokeRect(const Rect& rect, int width, Color color, int radius = 0) = 0;
  virtual void Line(Point from, Point to, int width, Color color) = 0;
  // A soft shadow around `rect` (the window), `size` wide, offset by (dx, dy), darkest at `color`.
  virtual void Shadow(const Rect& rect, int size, int radius, int dx, int dy, Color color) = 0;

  // Draws the part `source` (in the image's logical pixels) of `image` into `dest`, stretched, with
  // `alpha` 0..255. With a non-empty `corner` the nine-slice rule applies.
  virtual void DrawImage(const Image& image, const Rect& source, const Rect& dest, const Rect& corner,
                         uint8_t alpha, bool hole = false) = 0;

  // Draws a text block inside `rect`; `linkRects`, when given, receives one rectangle per link part.
  virtual void DrawText(const TextBlock& text, const Rect& rect,
                        std::vector<std::pair<int, Rect>>* linkRects = nullptr) = 0;
  // The size a text block takes; maxWidth <= 0 means one line per "\n" without wrapping.
  virtual Size MeasureText(const TextBlock& text, int maxWidth) = 0;
  // Text editing: the caret rectangle before byte `index` of the block laid out in `rect`, and the
  // byte index nearest to a point.
  virtual Rect CaretRect(const TextBlock& text, const Rect& rect, size_t index) = 0;
  virtual size_t IndexAt(const TextBlock& text, const Rect& rect, Point point) = 0;
};

// The cairo + pango canvas over an image surface of size (logical) * scale; the pixels are read
// back with Snapshot. Also what the backends use to measure text without a window.
class ImageCanvas;
std::unique_ptr<ImageCanvas> CreateImageCanvas(Size logical, double scale);
class ImageCanvas : public ICanvas {
 public:
  // The pixels painted so far (premultiplied ARGB32; scale as given).
  virtual Image Snapshot() const = 0;
};

// Creates a cairo canvas over a cairo context (cairo_t*) a backend owns; the context's transform
// already maps logical pixels (the backend has applied the scale). Defined in cairo_canvas.cpp.
std::unique_ptr<ICanvas> CreateCairoCanvas(void* cairoContext, double scale);

}  // namespace uikit

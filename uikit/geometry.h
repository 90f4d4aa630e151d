// Points, sizes, rectangles and colours of the toolkit, and the attribute value syntaxes of the skin
// markup (boolean, integer, size, rectangle, colour). All coordinates are logical pixels: the
// backends multiply by the window's scale (1 or 2) when they paint.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace uikit {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // Shrinks by the four widths of `inset` (a padding or border rectangle).
  Rect Deflate(const Rect& inset) const {
    return {left + inset.left, top + inset.top, right - inset.right, bottom - inset.bottom};
  }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    return r.IsEmpty() ? Rect{} : r;
  }
  Rect Union(const Rect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
  }
};

// A colour as 0xAARRGGBB. Alpha 0 means "draws nothing" for backgrounds and borders; a text colour
// uses only red, green and blue (see TextColor).
using Color = uint32_t;
constexpr uint8_t AlphaOf(Color c) { return static_cast<uint8_t>(c >> 24); }
constexpr Color Opaque(Color c) { return c | 0xFF000000u; }
// What a text is drawn with: the colour's red, green and blue, fully opaque.
constexpr Color TextColor(Color c) { return Opaque(c); }

// ---- attribute value syntaxes ------------------------------------------------------------------
// Each returns false (leaving `out` alone) when the text does not have the form.

// "true" / "false".
bool ParseBool(std::string_view text, bool& out);
// Decimal, optionally signed; surrounding blanks allowed.
bool ParseInt(std::string_view text, int& out);
// "cx,cy".
bool ParseSize(std::string_view text, Size& out);
// "left,top,right,bottom"; fewer numbers leave the rest 0 (a skin may write "0,0").
bool ParseRect(std::string_view text, Rect& out);
// "#AARRGGBB", "#RRGGBB" (alpha 0) or "0xAARRGGBB".
bool ParseColor(std::string_view text, Color& out);

}  // namespace uikit

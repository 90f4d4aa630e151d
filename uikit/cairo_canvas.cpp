// The cairo + pango canvas, shared by the GTK and the offscreen backends.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "uikit/canvas.h"

namespace uikit {

TextBlock TextBlock::Plain(std::string text, const FontSpec& font, Color color, HAlign align, VAlign valign,
                           bool wordBreak) {
  TextBlock b;
  TextRun r;
  r.text = std::move(text);
  r.font = font;
  r.color = color;
  r.underline = font.underline;
  b.runs.push_back(std::move(r));
  b.align = align;
  b.valign = valign;
  b.wordBreak = wordBreak;
  return b;
}

std::string TextBlock::Text() const {
  std::string s;
  for (const TextRun& r : runs) s += r.text;
  return s;
}

namespace {

// Color is split by shifts into red (bits 16..23), green (8..15) and blue (0..7); the alpha from
// AlphaOf is multiplied by `extraAlpha`, which lets Shadow fade one colour ring by ring.
void SetColor(cairo_t* cr, Color c, double extraAlpha = 1.0) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        AlphaOf(c) / 255.0 * extraAlpha);
}

// The radius is clamped to half the shorter side so the four arcs never overlap: a 100x10
// rectangle asked for radius 8 gets 5 and becomes a capsule. A radius of 0 or less gives a plain
// rectangle.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // A new sub-path keeps the first arc from being joined by a line to an earlier path point;
  // Shadow relies on this when it adds two outlines before a single fill. The arcs run clockwise
  // from the top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The cairo surface wraps the image's own pixel vector without copying it and is cached in
// backendCache, so later draws reuse it. The surface is valid only while `pixels` keeps its
// storage. The stride of width * 4 means rows are tightly packed 32-bit pixels.
cairo_surface_t* SurfaceOf(const Image& image) {
  if (!image.backendCache) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())), CAIRO_FORMAT_ARGB32,
        image.width, image.height, image.width * 4);
    image.backendCache = std::shared_ptr<void>(s, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  }
  return static_cast<cairo_surface_t*>(image.backendCache.get());
}

// The text of a block with its attributes, laid out for `rect`.
struct Laid {
  // Owns the layout; the destructor drops the reference, so each caller frees it by leaving scope.
  PangoLayout* layout = nullptr;
  double x = 0, y = 0;  // where the layout's origin goes
  ~Laid() {
    if (layout) g_object_unref(layout);
  }
};

// User faces get fallback families appended. The size is absolute (pixels, matching FontSpec) and
// at least 1. The caller frees the returned description.
PangoFontDescription* Describe(const FontSpec& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.face.empty() ? "Noto Sans,sans-serif" : (f.face + ",Noto Sans,sans-serif").c_str());
  pango_font_description_set_absolute_size(d, std::max(1, f.size) * PANGO_SCALE);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Runs are joined into one UTF-8 string, and each run's attributes are attached to its byte range.
// Width, wrapping and ellipsizing are set next, and then the origin is placed in `rect` by
// alignment. A `maxWidth` above 0 replaces the rectangle's width, which MeasureText uses.
void Layout(cairo_t* cr, const TextBlock& block, const Rect& rect, int maxWidth, Laid& out) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Crisp glyph placement that does not depend on the scale: hinting off, subpixel positions on.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
  cairo_font_options_destroy(fo);
  // The context must be told its options changed, or the layout keeps its old font metrics.
  pango_context_changed(pango_layout_get_context(layout));

  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const TextRun& run : block.runs) {
    guint start = static_cast<guint>(text.size());
    text += run.text;
    guint end = static_cast<guint>(text.size());
    // An empty run gets no attributes: its range would be zero bytes long.
    if (start == end) continue;
    PangoFontDescription* d = Describe(run.font);
    PangoAttribute* a = pango_attr_font_desc_new(d);
    // pango_attr_font_desc_new copies the description, so it is freed right away.
    pango_font_description_free(d);
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(attrs, a);
    Color c = TextColor(run.color);
    // Pango colours are 16 bits per channel; * 257 spreads 0..255 over 0..65535 (0xFF -> 65535).
    // No alpha is passed, so text is drawn opaque.
    a = pango_attr_foreground_new(((c >> 16) & 0xFF) * 257, ((c >> 8) & 0xFF) * 257, (c & 0xFF) * 257);
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(attrs, a);
    if (run.underline || run.font.underline) {
      a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs, a);
    }
  }
  // The first run's font is the block's base font (for an empty text's height too).
  if (!block.runs.empty()) {
    PangoFontDescription* d = Describe(block.runs.front().font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
  }
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  PangoAlignment align = block.align == HAlign::Center ? PANGO_ALIGN_CENTER
                         : block.align == HAlign::Right ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  // The layout is bounded only when wrapping or ellipsizing is asked for. Otherwise its width is
  // unlimited, and horizontal alignment is done below by shifting x.
  const int width = maxWidth > 0 ? maxWidth : rect.Width();
  const bool fixedWidth = block.wordBreak || block.ellipsis;
  if (fixedWidth && width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    // WORD_CHAR breaks between words and falls back to breaking inside a word longer than the
    // line.
    if (block.wordBreak) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    else pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  double x = rect.left, y = rect.top;
  if (!(fixedWidth && width > 0)) {
    // Lines are aligned among themselves by pango; the block as a whole here.
    int free = rect.Width() - logical.width;
    if (block.align == HAlign::Center) x += free / 2.0;
    else if (block.align == HAlign::Right) x += free;
    // The logical rectangle may start away from the layout origin; subtracting its x puts its left
    // edge exactly at x.
    x -= logical.x;
  }
  // Vertical placement applies in every mode. Centring is floored to a whole pixel: a 30-high rect
  // with 17-high text gives freeY 13 and y += 6.
  int freeY = rect.Height() - logical.height;
  if (block.valign == VAlign::Center) y += std::floor(freeY / 2.0);
  else if (block.valign == VAlign::Bottom) y += freeY;
  out.layout = layout;
  out.x = x;
  out.y = y;
}

// Draws onto a cairo context that it does not create or destroy. `scale_` is only reported; the
// context's transform is expected to already map logical pixels.
class CairoCanvasBase : public ICanvas {
 public:
  CairoCanvasBase(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {}
  double Scale() const override { return scale_; }
  void Save() override { cairo_save(cr_); }
  void Restore() override { cairo_restore(cr_); }
  // cairo_clip consumes the path and intersects it with the current clip; only Restore undoes it.
  void Clip(const Rect& r, int radius) override {
    RoundRectPath(cr_, r.left, r.top, r.Width(), r.Height(), radius);
    cairo_clip(cr_);
  }
  void Translate(int dx, int dy) override { cairo_translate(cr_, dx, dy); }
  // The SOURCE operator replaces pixels, alpha included, instead of blending, so a transparent
  // colour punches a hole. Save and Restore put the previous operator back.
  void Clear(const Rect& r, Color color) override {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    SetColor(cr_, color);
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    cairo_fill(cr_);
    cairo_restore(cr_);
  }
  void FillRect(const Rect& r, Color color, int radius) override {
    if (AlphaOf(color) == 0 || r.IsEmpty()) return;
    SetColor(cr_, color);
    RoundRectPath(cr_, r.left, r.top, r.Width(), r.Height(), radius);
    cairo_fill(cr_);
  }
  // Cairo strokes are centred on the path, so the path is inset by half the width to keep the
  // border inside `r`. Width 2 on (0,0,10,10) strokes the path (1,1) 8x8 and covers 0..10. The
  // radius shrinks by the same half so the outer edge keeps the asked radius.
  void StrokeRect(const Rect& r, int width, Color color, int radius) override {
    if (AlphaOf(color) == 0 || width <= 0 || r.IsEmpty()) return;
    SetColor(cr_, color);
    cairo_set_line_width(cr_, width);
    double h = width / 2.0;
    RoundRectPath(cr_, r.left + h, r.top + h, r.Width() - width, r.Height() - width, std::max(0.0, radius - h));
    cairo_stroke(cr_);
  }
  void Line(Point a, Point b, int width, Color color) override {
    if (AlphaOf(color) == 0) return;
    SetColor(cr_, color);
    cairo_set_line_width(cr_, width);
    // The half-pixel offset puts a 1-wide line on pixel centres: (0,5)->(10,5) fills row 5 alone
    // instead of half-covering rows 4 and 5.
    cairo_move_to(cr_, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr_, b.x + 0.5, b.y + 0.5);
    cairo_stroke(cr_);
  }
  void Shadow(const Rect& r, int size, int radius, int dx, int dy, Color color) override {
    if (size <= 0 || AlphaOf(color) == 0) return;
    // Opacity is 0.5 * (1 - i / (size + 1))^3. For size 6, ring 0 gets 0.5, ring 1 about 0.31 and
    // ring 6 about 0.0015.
    auto shade = [&](int i) {
      double t = 1.0 - static_cast<double>(i) / (size + 1);
      return t * t * t * 0.5;
    };
    cairo_save(cr_);
    // Under the offset window the shadow is at its densest (the window itself stays clear).
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    RoundRectPath(cr_, r.left + dx, r.top + dy, r.Width(), r.Height(), radius);
    RoundRectPath(cr_, r.left, r.top, r.Width(), r.Height(), radius);
    SetColor(cr_, color, shade(0));
    cairo_fill(cr_);
    // Around it, nested outlines whose opacity falls off with the distance: a soft, cheap blur.
    cairo_set_line_width(cr_, 1.0);
    // The outermost ring is drawn first. Ring i lies i pixels out from the offset rectangle, on
    // pixel centres, with its radius grown by i so the corners stay concentric.
    for (int i = size; i >= 1; --i) {
      SetColor(cr_, color, shade(i));
      RoundRectPath(cr_, r.left + dx - i + 0.5, r.top + dy - i + 0.5, r.Width() + 2 * i - 1, r.Height() + 2 * i - 1,
                    radius + i);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
  }

  // `source` is in logical pixels and is scaled by image.scale into image pixels; its right and
  // bottom edges are clamped to the image. At scale 2, source (0,0,16,16) on a 24x24 image reads
  // 0..24.
  void DrawImage(const Image& image, const Rect& source, const Rect& dest, const Rect& corner, uint8_t alpha,
                 bool hole) override {
    if (image.width <= 0 || image.height <= 0 || dest.IsEmpty() || alpha == 0) return;
    cairo_surface_t* surface = SurfaceOf(image);
    const double s = image.scale;
    // Source in image pixels.
    double sx0 = source.left * s, sy0 = source.top * s, sx1 = source.right * s, sy1 = source.bottom * s;
    sx1 = std::min<double>(sx1, image.width);
    sy1 = std::min<double>(sy1, image.height);
    if (sx1 <= sx0 || sy1 <= sy0) return;
    // Maps the image cell [ax,bx] x [ay,by] onto the destination cell through clip, translate and
    // scale. PAD extends edge pixels outward, so filtering at a cell border does not blend in
    // transparency from outside the cell.
    auto part = [&](double ax, double ay, double bx, double by, double dx0, double dy0, double dx1, double dy1) {
      if (bx <= ax || by <= ay || dx1 <= dx0 || dy1 <= dy0) return;
      cairo_save(cr_);
      cairo_rectangle(cr_, dx0, dy0, dx1 - dx0, dy1 - dy0);
      cairo_clip(cr_);
      cairo_translate(cr_, dx0, dy0);
      cairo_scale(cr_, (dx1 - dx0) / (bx - ax), (dy1 - dy0) / (by - ay));
      cairo_set_source_surface(cr_, surface, -ax, -ay);
      cairo_pattern_t* p = cairo_get_source(cr_);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
      cairo_paint_with_alpha(cr_, alpha / 255.0);
      cairo_restore(cr_);
    };
    if (corner == Rect{}) {
      part(sx0, sy0, sx1, sy1, dest.left, dest.top, dest.right, dest.bottom);
      return;
    }
    // Nine-slice: the corners keep their size, the edges stretch one way, the middle both.
    double cl = std::min<double>(corner.left, dest.Width() / 2.0), cr = std::min<double>(corner.right, dest.Width() / 2.0);
    double ct = std::min<double>(corner.top, dest.Height() / 2.0), cb = std::min<double>(corner.bottom, dest.Height() / 2.0);
    // Grid lines of the nine cells: xs and ys are in image pixels, xd and yd in destination
    // pixels.
    double xs[4] = {sx0, sx0 + corner.left * s, sx1 - corner.right * s, sx1};
    double ys[4] = {sy0, sy0 + corner.top * s, sy1 - corner.bottom * s, sy1};
    double xd[4] = {static_cast<double>(dest.left), dest.left + cl, dest.right - cr, static_cast<double>(dest.right)};
    double yd[4] = {static_cast<double>(dest.top), dest.top + ct, dest.bottom - cb, static_cast<double>(dest.bottom)};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        if (hole && i == 1 && j == 1) continue;
        part(xs[i], ys[j], xs[i + 1], ys[j + 1], xd[i], yd[j], xd[i + 1], yd[j + 1]);
      }
  }

  // The layout takes the rectangle's width, and the clip cuts any unwrapped overflow. Link
  // rectangles are then found by walking each link run's bytes across every line of the same
  // layout.
  void DrawText(const TextBlock& block, const Rect& rect, std::vector<std::pair<int, Rect>>* linkRects) override {
    if (block.runs.empty() || rect.IsEmpty()) return;
    Laid laid;
    Layout(cr_, block, rect, 0, laid);
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr_);
    cairo_move_to(cr_, laid.x, laid.y);
    pango_cairo_show_layout(cr_, laid.layout);
    cairo_restore(cr_);
    if (!linkRects) return;
    linkRects->clear();
    // `offset` follows the byte start of each run exactly as Layout joined them, empty runs
    // included, so the ranges match the layout text.
    size_t offset = 0;
    for (const TextRun& run : block.runs) {
      size_t start = offset, end = offset + run.text.size();
      offset = end;
      if (run.link < 0 || start == end) continue;
      PangoLayoutIter* it = pango_layout_get_iter(laid.layout);
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        int* ranges = nullptr;
        int n = 0;
        pango_layout_line_get_x_ranges(line, static_cast<int>(start), static_cast<int>(end), &ranges, &n);
        PangoRectangle lr;
        pango_layout_iter_get_line_extents(it, nullptr, &lr);
        for (int i = 0; i < n; ++i) {
          // Pango units are divided down to pixels, with 1 added on the right and bottom to cover
          // a partial pixel. Empty results are dropped, and the rest are clipped to `rect`.
          Rect r{static_cast<int>(laid.x + ranges[2 * i] / PANGO_SCALE), static_cast<int>(laid.y + lr.y / PANGO_SCALE),
                 static_cast<int>(laid.x + ranges[2 * i + 1] / PANGO_SCALE + 1),
                 static_cast<int>(laid.y + (lr.y + lr.height) / PANGO_SCALE + 1)};
          if (!r.IsEmpty()) linkRects->push_back({run.link, r.Intersect(rect)});
        }
        g_free(ranges);
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
    }
  }

  // The block is measured unclipped: wrapping follows maxWidth alone and ellipsis is off, so the
  // natural size is returned. A block with no runs measures 0x0.
  Size MeasureText(const TextBlock& block, int maxWidth) override {
    if (block.runs.empty()) return {};
    TextBlock b = block;
    b.wordBreak = maxWidth > 0;
    b.ellipsis = false;
    Laid laid;
    Layout(cr_, b, Rect{0, 0, std::max(maxWidth, 0), 0}, maxWidth, laid);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(laid.layout, nullptr, &logical);
    return {logical.width, logical.height};
  }

  // The strong cursor gives the caret for byte `index`; it is 1 pixel wide and at least 1 tall.
  Rect CaretRect(const TextBlock& block, const Rect& rect, size_t index) override {
    Laid laid;
    Layout(cr_, block, rect, 0, laid);
    PangoRectangle strong;
    pango_layout_get_cursor_pos(laid.layout, static_cast<int>(index), &strong, nullptr);
    int x = static_cast<int>(laid.x + strong.x / PANGO_SCALE), y = static_cast<int>(laid.y + strong.y / PANGO_SCALE);
    return {x, y, x + 1, y + std::max(1, strong.height / PANGO_SCALE)};
  }

  // xy_to_index returns the grapheme under the point plus a trailing count when the point lies in
  // its trailing half. Advancing that many UTF-8 characters moves past it: in "ab", clicking the
  // right half of 'b' gives index 1, trailing 1, and the result 2.
  size_t IndexAt(const TextBlock& block, const Rect& rect, Point p) override {
    Laid laid;
    Layout(cr_, block, rect, 0, laid);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(laid.layout, static_cast<int>((p.x - laid.x) * PANGO_SCALE),
                             static_cast<int>((p.y - laid.y) * PANGO_SCALE), &index, &trailing);
    const char* text = pango_layout_get_text(laid.layout);
    const char* at = text + index;
    for (; trailing > 0 && *at; --trailing) at = g_utf8_next_char(at);
    return static_cast<size_t>(at - text);
  }

 protected:
  cairo_t* cr_;
  double scale_;
};

// Owns an image surface of logical size * scale device pixels (at least 1x1), for example 500x400
// at 1.5 -> 750x600. Its context is pre-scaled so all drawing, forwarded to a CairoCanvasBase, is
// in logical pixels. The members are declared surface, context and then inner canvas, so each is
// built before the one that uses it.
class OwnedImageCanvas : public ImageCanvas {
 public:
  OwnedImageCanvas(Size logical, double scale)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(logical.cx * scale)),
                                            std::max(1, static_cast<int>(logical.cy * scale)))),
        cr_(cairo_create(surface_)),
        inner_(cr_, scale),
        scale_(scale) {
    cairo_scale(cr_, scale, scale);
  }
  // The context holds the surface, so it is destroyed first.
  ~OwnedImageCanvas() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // Flushing makes pending drawing visible in the data. Rows are copied one at a time because the
  // stride can exceed width * 4. The scale is rounded to an integer, so 1.5 is reported as 2.
  Image Snapshot() const override {
    cairo_surface_flush(surface_);
    Image img;
    img.width = cairo_image_surface_get_width(surface_);
    img.height = cairo_image_surface_get_height(surface_);
    img.scale = static_cast<int>(std::lround(scale_));
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < img.height; ++y)
      std::copy_n(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), img.width,
                  img.pixels.begin() + static_cast<size_t>(y) * img.width);
    return img;
  }
  double Scale() const override { return inner_.Scale(); }
  void Save() override { inner_.Save(); }
  void Restore() override { inner_.Restore(); }
  void Clip(const Rect& r, int radius) override { inner_.Clip(r, radius); }
  void Translate(int dx, int dy) override { inner_.Translate(dx, dy); }
  void Clear(const Rect& r, Color c) override { inner_.Clear(r, c); }
  void FillRect(const Rect& r, Color c, int radius) override { inner_.FillRect(r, c, radius); }
  void StrokeRect(const Rect& r, int w, Color c, int radius) override { inner_.StrokeRect(r, w, c, radius); }
  void Line(Point a, Point b, int w, Color c) override { inner_.Line(a, b, w, c); }
  void Shadow(const Rect& r, int size, int radius, int dx, int dy, Color c) override { inner_.Shadow(r, size, radius, dx, dy, c); }
  void DrawImage(const Image& i, const Rect& s, const Rect& d, const Rect& c, uint8_t a, bool hole) override {
    inner_.DrawImage(i, s, d, c, a, hole);
  }
  void DrawText(const TextBlock& t, const Rect& r, std::vector<std::pair<int, Rect>>* l) override { inner_.DrawText(t, r, l); }
  Size MeasureText(const TextBlock& t, int w) override { return inner_.MeasureText(t, w); }
  Rect CaretRect(const TextBlock& t, const Rect& r, size_t i) override { return inner_.CaretRect(t, r, i); }
  size_t IndexAt(const TextBlock& t, const Rect& r, Point p) override { return inner_.IndexAt(t, r, p); }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  CairoCanvasBase inner_;
  double scale_;
};

}  // namespace

std::unique_ptr<ImageCanvas> CreateImageCanvas(Size logical, double scale) {
  return std::make_unique<OwnedImageCanvas>(logical, scale);
}

// Wraps a context the backend keeps owning; the canvas never destroys it.
std::unique_ptr<ICanvas> CreateCairoCanvas(void* cairoContext, double scale) {
  return std::make_unique<CairoCanvasBase>(static_cast<cairo_t*>(cairoContext), scale);
}

}  // namespace uikit

// The GTK 3 backend (X11): a borderless top-level window holding a GtkFixed with one drawing area
// the toolkit paints, plus any native children (the web browser). Input method through
// GtkIMMulticontext, HiDPI through GTK's scale factor, the event loop through GLib.
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>

#include "log/log.h"
#include "uikit/backend.h"
#include "uikit/gtk_access.h"
#include "uikit/nested_loop.h"

namespace uikit {
namespace {

// Keypad variants map to the same Key as the main keys. Any other keyval counts as a character if
// it has a printable Unicode value. For example, 'a' (0x61) gives Character, while F1 or a control
// character gives None. character is reset first, so it stays 0 for non-character keys.
Key MapKey(guint keyval, uint32_t& character) {
  character = 0;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return Key::Tab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return Key::Enter;
    case GDK_KEY_Escape: return Key::Escape;
    case GDK_KEY_space: return Key::Space;
    case GDK_KEY_BackSpace: return Key::Backspace;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return Key::Delete;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return Key::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return Key::Right;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return Key::Up;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return Key::Down;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return Key::Home;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return Key::End;
    case GDK_KEY_Page_Up: return Key::PageUp;
    case GDK_KEY_Page_Down: return Key::PageDown;
    default: break;
  }
  guint32 u = gdk_keyval_to_unicode(keyval);
  if (u >= 0x20 && u != 0x7F) {
    character = u;
    return Key::Character;
  }
  return Key::None;
}

uint32_t Mods(guint state) {
  uint32_t m = 0;
  if (state & GDK_SHIFT_MASK) m |= kModShift;
  if (state & GDK_CONTROL_MASK) m |= kModCtrl;
  if (state & GDK_MOD1_MASK) m |= kModAlt;
  return m;
}

// The source pixels are treated as premultiplied 0xAARRGGBB and divided by alpha, with rounding.
// For example, 0x80402010 gives RGBA 128,64,32,128. Alpha 0 gives transparent black, and results
// are capped at 255. The caller owns the returned pixbuf, which may be null.
GdkPixbuf* PixbufOf(const Image& image) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (!pb) return nullptr;
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
      uint32_t a = p >> 24;
      auto un = [&](uint32_t c) { return static_cast<guchar>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
      guchar* d = px + y * stride + x * 4;
      d[0] = un((p >> 16) & 0xFF);
      d[1] = un((p >> 8) & 0xFF);
      d[2] = un(p & 0xFF);
      d[3] = static_cast<guchar>(a);
    }
  return pb;
}

class GtkHost : public IHostWindow {
 public:
  GtkHost(IHostEvents& events, const HostWindowOptions& o) : events_(events), size_(o.clientSize) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Sinking the floating reference gives this object its own reference, so Destroy can destroy
    // the widget and then release it.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    if (o.toolWindow) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    if (o.topMost) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    if (o.owner && o.owner->NativeWindow())
      gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(o.owner->NativeWindow()));
    gtk_window_move(GTK_WINDOW(window_), o.position.x, o.position.y);
    fixed_ = gtk_fixed_new();
    area_ = NewAccessibleArea();
    gtk_widget_set_can_focus(area_, TRUE);
    // A drawing area receives none of these events unless asked, and without the focus mask it
    // cannot take the keyboard focus.
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_fixed_put(GTK_FIXED(fixed_), area_, 0, 0);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    im_ = gtk_im_multicontext_new();
    gtk_im_context_set_use_preedit(im_, TRUE);

    g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<GtkHost*>(self)->Draw(cr);
                       return TRUE;
                     }), this);
    // The window is cleared to transparent, and FALSE lets GTK go on to draw the area and native
    // children over it.
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       // The window itself is transparent where the drawing area leaves it so.
                       cairo_save(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       return static_cast<GtkHost*>(self)->Button(e, true);
                     }), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       return static_cast<GtkHost*>(self)->Button(e, false);
                     }), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       MouseEvent m;
                       m.action = MouseAction::Move;
                       m.point = h->ToClient(e->x, e->y);
                       m.modifiers = Mods(e->state);
                       h->events_.OnHostMouse(m);
                       return TRUE;
                     }), this);
    // Returning FALSE lets the crossing event continue to other handlers.
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* e, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       MouseEvent m;
                       m.action = MouseAction::Leave;
                       m.point = h->ToClient(e->x, e->y);
                       h->events_.OnHostMouse(m);
                       return FALSE;
                     }), this);
    // Only the vertical direction and sign matter. For example, a smooth delta_y of -0.3 gives +1,
    // and horizontal or zero scrolls are dropped.
    g_signal_connect(area_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       MouseEvent m;
                       m.action = MouseAction::Wheel;
                       m.point = h->ToClient(e->x, e->y);
                       if (e->direction == GDK_SCROLL_UP) m.wheelDelta = 1;
                       else if (e->direction == GDK_SCROLL_DOWN) m.wheelDelta = -1;
                       else if (e->direction == GDK_SCROLL_SMOOTH) m.wheelDelta = e->delta_y < 0 ? 1 : e->delta_y > 0 ? -1 : 0;
                       if (m.wheelDelta) h->events_.OnHostMouse(m);
                       return TRUE;
                     }), this);
    // Keys are taken on the window, not the area, so they arrive whichever child has focus.
    // KeyPress then returns FALSE for a focused native child.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       return static_cast<GtkHost*>(self)->KeyPress(e);
                     }), this);
    // Releases only matter to an active input method.
    g_signal_connect(window_, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       if (h->textInput_ && gtk_im_context_filter_keypress(h->im_, e)) return TRUE;
                       return FALSE;
                     }), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       if (h->textInput_) gtk_im_context_focus_in(h->im_);
                       h->events_.OnHostFocus(true);
                       return FALSE;
                     }), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       gtk_im_context_focus_out(h->im_);
                       h->events_.OnHostFocus(false);
                       return FALSE;
                     }), this);
    // Returning TRUE stops GTK from destroying the window. Closing is left to OnHostCloseRequest.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkHost*>(self)->events_.OnHostCloseRequest();
                       return TRUE;  // the toolkit's window decides
                     }), this);
    // The reported point is the client area's position, which is the window position plus the
    // frame margin. lastPosition_ starts at a value no real position takes, so the first configure
    // is always reported, and later ones only when the point changes.
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                       auto* h = static_cast<GtkHost*>(self);
                       Point p;
                       p.x = e->x + h->frame_.left;
                       p.y = e->y + h->frame_.top;
                       if (!(p == h->lastPosition_)) {
                         h->lastPosition_ = p;
                         h->events_.OnHostMove(p);
                       }
                       return FALSE;
                     }), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       auto* h = static_cast<GtkHost*>(self);
                       h->events_.OnHostScale(h->Scale());
                     }), this);
    // The input method needs the area's GdkWindow, which exists only once the area is realized.
    g_signal_connect(area_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       gtk_im_context_set_client_window(static_cast<GtkHost*>(self)->im_, gtk_widget_get_window(w));
                     }), this);
    g_signal_connect(im_, "commit", G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer self) {
                       static_cast<GtkHost*>(self)->events_.OnHostText(text);
                     }), this);
    // GTK gives the preedit cursor in characters, while the toolkit takes bytes. For example, in
    // "éa" with cursor 1, that is 2 bytes. A negative cursor counts as 0, and the result never
    // exceeds the string's length.
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(+[](GtkIMContext* im, gpointer self) {
                       gchar* text = nullptr;
                       gint cursor = 0;
                       gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
                       std::string s = text ? text : "";
                       g_free(text);
                       const char* p = s.c_str();
                       size_t bytes = static_cast<size_t>(g_utf8_offset_to_pointer(p, std::max(0, cursor)) - p);
                       static_cast<GtkHost*>(self)->events_.OnHostPreedit(s, std::min(bytes, s.size()));
                     }), this);
    // The accessibility host is attached once the area exists. Destroy releases it before anything
    // else is torn down.
    access_ = CreateGtkAccessible(area_, o.title, events_);
    ApplySize();
  }

  // Destroy returns at once if the window is already gone, so an explicit Destroy followed by the
  // destructor is fine.
  ~GtkHost() override { Destroy(); }

  void SetTitle(const std::string& title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void SetClientSize(Size size) override {
    size_ = size;
    ApplySize();
    // Listeners hear the new size at once, before GTK has applied the resize.
    events_.OnHostResize(size_);
  }
  Size ClientSize() const override { return size_; }
  void Move(Point p) override {
    // Callers pass the client area's position, so the frame margin is taken off to place the outer
    // window. Position adds it back.
    if (window_) gtk_window_move(GTK_WINDOW(window_), p.x - frame_.left, p.y - frame_.top);
  }
  Point Position() const override {
    int x = 0, y = 0;
    if (window_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {x + frame_.left, y + frame_.top};
  }
  // Lookup falls back from the window's monitor to the primary monitor, then to the first monitor,
  // then to a fixed 1024x768. Right and bottom are one past the last pixel.
  Rect WorkArea() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (window_ && gtk_widget_get_window(window_)) monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0, 1024, 768};
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return {r.x, r.y, r.x + r.width, r.y + r.height};
  }
  void Show(bool activate) override {
    if (!window_) return;
    // This decides whether mapping the window also takes the keyboard focus.
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), activate);
    // Not show_all: native children are shown and hidden by their placeholders.
    gtk_widget_show(area_);
    gtk_widget_show(fixed_);
    gtk_widget_show(window_);
    if (activate) {
      gtk_window_present(GTK_WINDOW(window_));
      gtk_widget_grab_focus(area_);
    }
  }
  void Hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  bool IsVisible() const override { return window_ && gtk_widget_get_visible(window_); }
  void Minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void Restore() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void Present() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    // An insensitive container blocks input to the area and native children. enabled_ separately
    // keeps Button from starting a caption drag.
    if (window_) gtk_widget_set_sensitive(fixed_, enabled);
  }
  bool IsEnabled() const override { return enabled_; }
  void SetFrame(const Rect& frame, bool transparent, bool seeThrough) override {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // Per-pixel alpha needs a compositor and an RGBA visual. The visual can only be set before the
    // window is realized, so a later call keeps whatever visual it already has.
    bool alpha = transparent && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
    if (alpha && !gtk_widget_get_realized(window_)) gtk_widget_set_visual(window_, gdk_screen_get_rgba_visual(screen));
    // Without a compositor there is no per-pixel alpha: no room is left for a shadow, and a window
    // meant to be see-through is cut to the pixels it paints.
    frame_ = alpha ? frame : Rect{};
    shapeFromAlpha_ = transparent && seeThrough && !alpha;
    ApplySize();
  }
  void Invalidate(const Rect& r) override {
    if (!area_) return;
    // Invalidation rectangles arrive in client coordinates and are shifted by the margin into area
    // coordinates.
    Rect f = r.Offset(frame_.left, frame_.top);
    gtk_widget_queue_draw_area(area_, f.left, f.top, f.Width(), f.Height());
  }
  void SetCursor(Cursor cursor) override {
    // Until the area is realized there is nothing to set the cursor on. cursor_ is then left
    // unchanged, so a later call tries again.
    if (!area_ || cursor == cursor_ || !gtk_widget_get_window(area_)) return;
    cursor_ = cursor;
    const char* name = cursor == Cursor::Hand ? "pointer" : cursor == Cursor::IBeam ? "text" : "default";
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(area_), name);
    gdk_window_set_cursor(gtk_widget_get_window(area_), c);
    if (c) g_object_unref(c);
  }
  void SetIcons(const ImagePtr& big, const ImagePtr& small) override {
    if (!window_) return;
    GList* list = nullptr;
    for (const ImagePtr& i : {big, small})
      if (i)
        if (GdkPixbuf* pb = PixbufOf(*i)) list = g_list_append(list, pb);
    // GTK keeps its own references to the icons, so the list and the pixbufs created here are
    // released straight after.
    gtk_window_set_icon_list(GTK_WINDOW(window_), list);
    g_list_free_full(list, g_object_unref);
  }
  void SetToolTip(const std::string& text) override {
    if (area_) gtk_widget_set_tooltip_text(area_, text.empty() ? nullptr : text.c_str());
  }
  void SetTextInput(bool active, const Rect& caret) override {
    // The input method is focused only on a change of state. Turning it off resets it first,
    // discarding any unfinished preedit.
    if (active != textInput_) {
      textInput_ = active;
      if (active) gtk_im_context_focus_in(im_);
      else {
        gtk_im_context_reset(im_);
        gtk_im_context_focus_out(im_);
      }
    }
    if (active) {
      // The caret is shifted into area coordinates and given at least 1x1, so the input method
      // always has a point to place its window.
      GdkRectangle r{caret.left + frame_.left, caret.top + frame_.top, std::max(1, caret.Width()), std::max(1, caret.Height())};
      gtk_im_context_set_cursor_location(im_, &r);
    }
  }
  // Moving is started in Button instead, from a caption hit test on the press.
  void BeginMoveDrag(Point) override {}
  double Scale() const override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  void AccessibilityChanged() override {
    if (access_) access_->Changed();
  }
  void* NativeWindow() const override { return window_; }
  void* NativeContainer() const override { return fixed_; }
  Point ClientOrigin() const override { return {frame_.left, frame_.top}; }
  void SetClipboardText(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  }
  // GTK runs the main loop until the clipboard owner answers, so timers and other events may be
  // dispatched during this call.
  bool GetClipboardText(std::string& text) override {
    gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!got) return false;
    text = got;
    g_free(got);
    return true;
  }
  // The order matters. The accessibility host goes first. Handlers are disconnected so no signal
  // reaches this object during teardown. The input method drops the area's GdkWindow before
  // release. Finally the widget is destroyed and its last reference dropped. A null window_ marks
  // the host as destroyed for every other method.
  void Destroy() override {
    if (!window_) return;
    access_.reset();
    g_signal_handlers_disconnect_by_data(im_, this);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    window_ = fixed_ = area_ = nullptr;
    im_ = nullptr;
    if (shape_) cairo_region_destroy(shape_);
    shape_ = nullptr;
  }

  GtkAccessHost* Access() { return access_.get(); }
  IHostEvents& Events() { return events_; }

 private:
  Point ToClient(double x, double y) const {
    // For example, an event at x=25.7 with a left margin of 10 gives client x=15.
    return {static_cast<int>(std::floor(x)) - frame_.left, static_cast<int>(std::floor(y)) - frame_.top};
  }
  void ApplySize() {
    // The window and area always cover the client size plus the frame margins on all four sides.
    int w = size_.cx + frame_.left + frame_.right, h = size_.cy + frame_.top + frame_.bottom;
    gtk_widget_set_size_request(area_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  }
  void Draw(cairo_t* cr) {
    double scale = Scale();
    if (shapeFromAlpha_) {
      DrawShaped(cr, scale);
      return;
    }
    cairo_save(cr);
    // After the translation the toolkit paints in client coordinates. The dirty rectangle is read
    // from the clip in that space and widened outward to whole pixels.
    cairo_translate(cr, frame_.left, frame_.top);
    auto canvas = CreateCairoCanvas(cr, scale);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    Rect dirty{static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)), static_cast<int>(std::ceil(x2)),
               static_cast<int>(std::ceil(y2))};
    events_.OnHostPaint(*canvas, dirty);
    cairo_restore(cr);
  }
  // Paints into an image first: the image goes to the window, and its opaque pixels become the
  // window's shape.
  void DrawShaped(cairo_t* cr, double scale) {
    // The canvas is sized in client units at the given scale, and its snapshot is in device
    // pixels, hence the 1/scale when painting it.
    auto canvas = CreateImageCanvas(size_, scale);
    events_.OnHostPaint(*canvas, Rect{0, 0, size_.cx, size_.cy});
    Image image = canvas->Snapshot();
    // The surface only wraps the snapshot's pixels and is destroyed while image is still alive.
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                                             CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
    cairo_region_t* region = cairo_region_create();
    // Each row is scanned for runs of pixels with alpha of at least 16, and each run becomes one
    // rectangle in logical units. For example, at scale 2, a run over x 4..9 on row 6 becomes the
    // rectangle (2,3,3,1). Widths are at least 1.
    for (int y = 0; y < image.height; ++y) {
      const uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
      for (int x = 0; x < image.width;) {
        if ((row[x] >> 24) < 16) {
          ++x;
          continue;
        }
        int start = x;
        while (x < image.width && (row[x] >> 24) >= 16) ++x;
        cairo_rectangle_int_t r{static_cast<int>(start / scale), static_cast<int>(y / scale),
                                std::max(1, static_cast<int>((x - start) / scale)), 1};
        cairo_region_union_rectangle(region, &r);
      }
    }
    // The visible and input shapes are both replaced, so clicks on cut-away pixels fall through.
    // They are set only when the region differs from the last one applied, and shape_ keeps that
    // applied region.
    if (!shape_ || !cairo_region_equal(shape_, region)) {
      gtk_widget_shape_combine_region(window_, region);
      gtk_widget_input_shape_combine_region(window_, region);
      if (shape_) cairo_region_destroy(shape_);
      shape_ = region;
    } else {
      cairo_region_destroy(region);
    }
  }

  // Buttons other than 1 and 3 count as middle. A double click arrives from GTK as a plain press
  // followed by a 2BUTTON_PRESS, so the toolkit sees Down then DoubleClick. Triple presses are
  // swallowed.
  gboolean Button(GdkEventButton* e, bool press) {
    MouseEvent m;
    m.point = ToClient(e->x, e->y);
    m.modifiers = Mods(e->state);
    m.button = e->button == 1 ? MouseButton::Left : e->button == 3 ? MouseButton::Right : MouseButton::Middle;
    if (press) {
      if (e->type == GDK_3BUTTON_PRESS) return TRUE;
      gtk_widget_grab_focus(area_);
      // A plain left press on a caption hands the drag to the window manager, and the toolkit
      // never sees that press.
      if (e->type == GDK_BUTTON_PRESS && e->button == 1 && enabled_ && events_.OnHostHitTest(m.point) == HitTest::Caption) {
        gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                   static_cast<gint>(e->y_root), e->time);
        return TRUE;
      }
      m.action = e->type == GDK_2BUTTON_PRESS ? MouseAction::DoubleClick : MouseAction::Down;
    } else {
      m.action = MouseAction::Up;
    }
    events_.OnHostMouse(m);
    return TRUE;
  }
  gboolean KeyPress(GdkEventKey* e) {
    // A native child (the browser) that has the focus gets its keys from GTK itself.
    GtkWidget* focused = window_ ? gtk_window_get_focus(GTK_WINDOW(window_)) : nullptr;
    if (focused && focused != area_) return FALSE;
    // An active input method may consume the key and answer later through commit or
    // preedit-changed.
    if (textInput_ && gtk_im_context_filter_keypress(im_, e)) return TRUE;
    KeyEvent k;
    k.key = MapKey(e->keyval, k.character);
    k.modifiers = Mods(e->state);
    // Shift+Tab arrives as ISO_Left_Tab, and the Shift flag is set here so the toolkit always sees
    // both.
    if (e->keyval == GDK_KEY_ISO_Left_Tab) k.modifiers |= kModShift;
    // Keys that map to nothing are left to GTK. Every mapped key is claimed, even when the toolkit
    // does not use it.
    if (k.key == Key::None) return FALSE;
    if (events_.OnHostKey(k)) return TRUE;
    // A printable key that nothing used types its character (when no input method is active).
    if (!textInput_ && k.key == Key::Character && !(k.modifiers & (kModCtrl | kModAlt))) {
      // g_unichar_to_utf8 writes at most 6 bytes, so 8 always suffices.
      gchar buf[8];
      gint n = g_unichar_to_utf8(k.character, buf);
      events_.OnHostText(std::string_view(buf, static_cast<size_t>(n)));
    }
    return TRUE;
  }

  IHostEvents& events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkIMContext* im_ = nullptr;
  Size size_;
  // frame_ holds the margins between the area's edge and the client area. It is empty unless the
  // window has per-pixel alpha.
  Rect frame_;
  bool enabled_ = true;
  bool textInput_ = false;
  Cursor cursor_ = Cursor::Arrow;
  Point lastPosition_{-100000, -100000};
  bool shapeFromAlpha_ = false;
  // This is the region last applied as the window's shape. The host owns it and frees it in
  // Destroy.
  cairo_region_t* shape_ = nullptr;
  std::unique_ptr<GtkAccessHost> access_;
};

class GtkSystem : public internal::NestedLoopSystem {
 public:
  // A 1x1 image canvas serves text measurement without any window.
  GtkSystem() : measure_(CreateImageCanvas({1, 1}, 1.0)) {}
  // Removing each remaining source also runs its destroy notifier, which deletes its Entry.
  ~GtkSystem() override {
    for (auto& [id, t] : timers_) g_source_remove(t.source);
    for (auto& [id, w] : watches_) g_source_remove(w.source);
  }
  std::string_view Name() const override { return "gtk"; }
  std::unique_ptr<IHostWindow> CreateWindow(IHostEvents& events, const HostWindowOptions& options) override {
    return std::make_unique<GtkHost>(events, options);
  }
  // This dispatches whatever is pending without blocking and reports whether anything was
  // dispatched.
  bool Pump() override {
    bool any = false;
    while (g_main_context_iteration(nullptr, FALSE)) any = true;
    return any;
  }

  TimerId StartTimer(uint32_t ms, std::function<void()> tick) override {
    // Timers and fd watches draw their ids from one counter, so no timer id equals a watch id.
    TimerId id = ++nextId_;
    auto* entry = new Entry{this, id, std::move(tick)};
    // Intervals below 1 ms become 1 ms. The source owns the Entry, and its destroy notifier frees
    // it when the source is removed.
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max<uint32_t>(ms, 1), &GtkSystem::OnTimer, entry,
                                      [](gpointer p) { delete static_cast<Entry*>(p); });
    timers_[id] = {source};
    return id;
  }
  void StopTimer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    g_source_remove(it->second.source);
    timers_.erase(it);
  }
  uint64_t WatchFd(int fd, std::function<void()> ready) override {
    uint64_t id = ++nextId_;
    auto* entry = new Entry{this, id, std::move(ready)};
    // Only readability is watched. The callback runs on every loop iteration in which the
    // descriptor is readable, until UnwatchFd.
    guint source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &GtkSystem::OnFd, entry,
                                      [](gpointer p) { delete static_cast<Entry*>(p); });
    watches_[id] = {source};
    return id;
  }
  void UnwatchFd(uint64_t id) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    g_source_remove(it->second.source);
    watches_.erase(it);
  }
  ICanvas& MeasureCanvas() override { return *measure_; }
  double DefaultScale() const override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return m ? gdk_monitor_get_scale_factor(m) : 1.0;
  }

 private:
  struct Entry {
    GtkSystem* system;
    uint64_t id;
    std::function<void()> fn;
  };
  struct Source {
    guint source;
  };
  // WaitOnce blocks for one iteration of the default context, and Wake ends such a wait from
  // outside.
  void WaitOnce() override { g_main_context_iteration(nullptr, TRUE); }
  void Wake() override { g_main_context_wakeup(nullptr); }

  static gboolean OnTimer(gpointer p) {
    auto* e = static_cast<Entry*>(p);
    // Stopping the timer removes the source, which deletes the Entry holding fn, so the copy is
    // what keeps the callable alive while it runs.
    std::function<void()> fn = e->fn;  // the timer may be stopped while it runs
    fn();
    return G_SOURCE_CONTINUE;
  }
  static gboolean OnFd(gint, GIOCondition, gpointer p) {
    auto* e = static_cast<Entry*>(p);
    // The copy guards the same way against UnwatchFd called from inside the callback.
    std::function<void()> fn = e->fn;
    fn();
    return G_SOURCE_CONTINUE;
  }

  std::unique_ptr<ImageCanvas> measure_;
  std::map<uint64_t, Source> timers_, watches_;
  uint64_t nextId_ = 0;
};

}  // namespace

std::unique_ptr<IWindowSystem> CreateGtkSystem(std::string* error) {
  // Accessibility goes through the toolkit's own bridge (at-spi); X11 is the platform we test.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "no display can be opened (DISPLAY is not set or the X server refused)";
    return nullptr;
  }
  return std::make_unique<GtkSystem>();
}

}  // namespace uikit

// GTK only: the toolkit's native objects for code that embeds a GTK widget (the web browser).
#pragma once

#include <gtk/gtk.h>

#include "uikit/controls.h"

namespace uikit {

// The top-level GtkWindow of the control's window, and the GtkFixed that holds the toolkit's drawing
// area and native children (put a child with gtk_fixed_put at NativeRect's left/top and size it
// with gtk_widget_set_size_request). nullptr when the window is not a GTK window.
inline GtkWindow* GtkWindowOf(const CNativeHostUI& control) {
  return static_cast<GtkWindow*>(control.NativeWindow());
}
inline GtkFixed* GtkContainerOf(const CNativeHostUI& control) {
  return static_cast<GtkFixed*>(control.NativeContainer());
}

}  // namespace uikit

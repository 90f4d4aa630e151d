// GTK only, inside the toolkit: the accessible objects of a window's controls, through ATK (and the
// at-spi bridge), so that a screen reader can read and drive the window.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace uikit {

class IHostEvents;

class GtkAccessHost {
 public:
  virtual ~GtkAccessHost() = default;
  // The controls changed (added, removed, renamed, focus or state moved).
  virtual void Changed() = 0;
};

// A drawing area whose accessible object lists the window's controls as its children.
GtkWidget* NewAccessibleArea();
// Gives the drawing area `area` (a toolkit window's) accessible children for its controls.
std::unique_ptr<GtkAccessHost> CreateGtkAccessible(GtkWidget* area, const std::string& title, IHostEvents& events);

}  // namespace uikit

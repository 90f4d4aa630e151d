/*
 * Implements the window services on GTK. Address lookups and opening a URL are passed to the
 * Sources callbacks, and the folder chooser runs a modal GTK dialog over the owner's native
 * window. The status icon is a GtkStatusIcon, made only when an X11 tray owns its selection. The
 * icon's state lives in one heap Icon record whose pointer is handed to the GTK signal handlers as
 * user data, so it lives until RemoveStatusIcon, which the destructor also calls.
 */
#include "ui/desktop.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string_view>

#include "log/log.h"
#include "platform/resources.h"
#include "uikit/window.h"

// Last: the X headers define names the headers above use.
#include <gdk/gdkx.h>

namespace ui {

// The signal handlers reach the callbacks and the menu text through this record, given to GTK as
// user data.
struct DesktopServices::Icon {
  GtkStatusIcon* icon = nullptr;
  std::function<void()> activate;
  std::function<void()> exit;
  std::string menuText;
};

namespace {

// Decodes the embedded PNG resource. It returns a reference the caller must release, or nullptr
// when the resource is missing, empty or undecodable.
GdkPixbuf* ProgramIcon() {
  std::string_view png;
  if (!platform::res::Find(platform::res::kIcon, png) || png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, which is released below, so an extra reference keeps it
    // alive for the caller.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void OnIconActivate(GtkStatusIcon*, gpointer data) {
  auto* icon = static_cast<DesktopServices::Icon*>(data);
  if (icon->activate) icon->activate();
}

void OnMenuItem(GtkMenuItem*, gpointer data) {
  auto* icon = static_cast<DesktopServices::Icon*>(data);
  if (icon->exit) icon->exit();
}

// Builds a fresh one-item menu on each popup. The button and time of the click are passed through
// to gtk_menu_popup.
void OnIconMenu(GtkStatusIcon* status, guint button, guint time, gpointer data) {
  auto* icon = static_cast<DesktopServices::Icon*>(data);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_label(icon->menuText.c_str());
  g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), icon);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

DesktopServices::DesktopServices(Sources sources) : sources_(std::move(sources)) {}

DesktopServices::~DesktopServices() { RemoveStatusIcon(); }

// Each of these returns "" (or false) when its callback is unset.
std::string DesktopServices::LicenseAddress() { return sources_.licenseAddress ? sources_.licenseAddress() : ""; }
std::string DesktopServices::PrivacyAddress() { return sources_.privacyAddress ? sources_.privacyAddress() : ""; }
std::string DesktopServices::LicensePage() { return sources_.licensePage ? sources_.licensePage() : ""; }
bool DesktopServices::OpenUrl(const std::string& url) { return sources_.openUrl && sources_.openUrl(url); }

std::string DesktopServices::ChooseFolder(uikit::CWindowWnd& owner, const std::string& title,
                                          const std::string& start) {
  // Without a host window the chooser is not shown and the result is empty.
  auto* parent = owner.Host() ? static_cast<GtkWindow*>(owner.Host()->NativeWindow()) : nullptr;
  if (!parent) return {};
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // The start folder is applied only when it exists and is a directory; otherwise the dialog opens
  // at its default.
  struct stat st {};
  if (!start.empty() && stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  std::string chosen;
  // gtk_dialog_run blocks until an answer. Cancel, or an answer without a file name, leaves chosen
  // empty.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  LOG_INFO("folder chooser answered [%s].", chosen.c_str());
  return chosen;
}

bool DesktopServices::DesktopHasTray() {
  GdkDisplay* display = gdk_display_get_default();
  // The tray is the owner of the selection "_NET_SYSTEM_TRAY_S" plus the screen number, for
  // example "_NET_SYSTEM_TRAY_S0" on screen 0. Displays that are not X11 report no tray.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const int screen = DefaultScreen(x);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

bool DesktopServices::AddStatusIcon(const std::string& text, const std::string& title, const std::string& menuText,
                                    std::function<void()> activate, std::function<void()> exit) {
  // A second call while an icon exists keeps the first icon and its callbacks, and reports
  // success.
  if (icon_) return true;
  if (!DesktopHasTray()) {
    LOG_INFO("no system tray on this desktop: the window stays.");
    return false;
  }
  icon_ = new Icon();
  icon_->activate = std::move(activate);
  icon_->exit = std::move(exit);
  icon_->menuText = menuText;
  GdkPixbuf* pixbuf = ProgramIcon();
  icon_->icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new_from_icon_name("system-software-install");
  // The local reference from ProgramIcon is released once the status icon has been built from it.
  if (pixbuf) g_object_unref(pixbuf);
  gtk_status_icon_set_title(icon_->icon, title.c_str());
  gtk_status_icon_set_tooltip_text(icon_->icon, text.c_str());
  g_signal_connect(icon_->icon, "activate", G_CALLBACK(OnIconActivate), icon_);
  g_signal_connect(icon_->icon, "popup-menu", G_CALLBACK(OnIconMenu), icon_);
  gtk_status_icon_set_visible(icon_->icon, TRUE);
  return true;
}

void DesktopServices::SetStatusTip(const std::string& text) {
  if (icon_ && icon_->icon) gtk_status_icon_set_tooltip_text(icon_->icon, text.c_str());
}

void DesktopServices::RemoveStatusIcon() {
  // Releasing the GTK icon before deleting the record that its handlers point to, and then
  // clearing icon_, makes repeated calls and the destructor's call do nothing.
  if (!icon_) return;
  if (icon_->icon) {
    gtk_status_icon_set_visible(icon_->icon, FALSE);
    g_object_unref(icon_->icon);
  }
  delete icon_;
  icon_ = nullptr;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace ui

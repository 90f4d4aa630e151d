// The accessible objects of a GTK window's controls: the drawing area's accessible object has one
// child per control that a screen reader should know (buttons, check boxes, combos, edits, texts,
// progress bars, links), with its name, role, states, extents and a "click" action.
#include "uikit/gtk_access.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "uikit/backend.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

namespace uikit {

// AccessHostImpl is declared before the anonymous namespace so that ControlAccessible can hold a
// pointer back to its host before the class body appears below.
class AccessHostImpl;

namespace {

// The drawing area stores its AccessHostImpl under this key. HostOf reads it back, so the area's
// accessible callbacks reach the host from the widget alone. The destructor sets it to null, so
// any lookup after that finds no host.
const char kHostKey[] = "uikit-access-host";

// ---- the control's accessible object -------------------------------------------------------------

struct ControlAccessible {
  // The AtkObject must be the first member, because every callback casts the AtkObject,
  // AtkComponent, AtkAction or AtkText pointer it receives straight to ControlAccessible.
  AtkObject parent;
  // A null host marks an object that outlived its host, and a null control marks one whose control
  // left the list. In both cases ControlOf yields null and the callbacks answer as for a defunct
  // object.
  AccessHostImpl* host;
  CControlUI* control;
};
struct ControlAccessibleClass {
  AtkObjectClass parent_class;
};

// These are declared here because control_accessible_get_type registers the four interfaces with
// them, and each is defined further down next to the callbacks it installs.
GType control_accessible_get_type();
void control_component_init(gpointer iface, gpointer);
void control_action_init(gpointer iface, gpointer);
void control_text_init(gpointer iface, gpointer);
void control_editable_init(gpointer iface, gpointer);

// Any role without a case here, Panel and None included, becomes ATK_ROLE_PANEL.
AtkRole RoleOf(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::ComboBox: return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::Entry: return ATK_ROLE_ENTRY;
    case AccessibleRole::Text: return ATK_ROLE_TEXT;
    case AccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::Link: return ATK_ROLE_LINK;
    case AccessibleRole::Image: return ATK_ROLE_IMAGE;
    case AccessibleRole::Document: return ATK_ROLE_DOCUMENT_WEB;
    case AccessibleRole::Label: return ATK_ROLE_LABEL;
    default: return ATK_ROLE_PANEL;
  }
}

}  // namespace

class AccessHostImpl : public GtkAccessHost {
 public:
  // Publishing the host on the widget lets AreaCount and AreaChild, which only receive the area's
  // accessible object, find this host through HostOf.
  AccessHostImpl(GtkWidget* area, IHostEvents& events) : area_(area), events_(events) {
    g_object_set_data(G_OBJECT(area_), kHostKey, this);
  }
  // The screen reader bridge may still hold references to the children. Clearing host and control
  // first means later calls on those objects see no control and report DEFUNCT. Only this host's
  // own reference is then dropped.
  ~AccessHostImpl() override {
    g_object_set_data(G_OBJECT(area_), kHostKey, nullptr);
    for (AtkObject* o : children_) {
      reinterpret_cast<ControlAccessible*>(o)->control = nullptr;
      reinterpret_cast<ControlAccessible*>(o)->host = nullptr;
      g_object_unref(o);
    }
  }
  // Focus is compared by control pointer. For example, when focus moves from button A to edit B,
  // A's object is told FOCUSED=FALSE and B's FOCUSED=TRUE. A side that has no accessible object,
  // such as a panel, is skipped, but lastFocus_ still moves on.
  void Changed() override {
    Refresh(true);
    // Focus moves are announced.
    CPaintManagerUI* pm = events_.HostPaintManager();
    CControlUI* focus = pm ? pm->GetFocus() : nullptr;
    if (focus != lastFocus_) {
      if (AtkObject* o = Find(lastFocus_)) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, FALSE);
      lastFocus_ = focus;
      if (AtkObject* o = Find(focus)) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, TRUE);
    }
  }

  // The controls a screen reader is told about, in paint order.
  void Refresh(bool emit) {
    // The rebuild runs in two passes. The first drops the objects of controls no longer wanted.
    // The second lists the wanted controls in paint order, reusing existing objects through
    // byControl_ and creating objects only for newcomers.
    CPaintManagerUI* pm = events_.HostPaintManager();
    std::vector<CControlUI*> want;
    if (pm)
      for (CControlUI* c : pm->AllControls()) {
        AccessibleRole r = c->GetAccessibleRole();
        // Panels, role-less controls and list items are never listed. Hidden controls are left
        // out, and labels are listed only when they have a name to read.
        if (r == AccessibleRole::Panel || r == AccessibleRole::None || r == AccessibleRole::ListItem) continue;
        if (!c->IsReallyVisible()) continue;
        if (r == AccessibleRole::Label && c->GetAccessibleName().empty()) continue;
        want.push_back(c);
      }
    // The area's accessible object is both the parent of every child and the object that emits
    // children-changed.
    AtkObject* self = gtk_widget_get_accessible(area_);
    // Drop the objects of controls that went.
    for (size_t i = 0; i < children_.size();) {
      // For example, with children [A, B, C] and B gone, B is erased at i=1 and its removal is
      // announced with index 1. i stays at 1, so C is examined next.
      auto* ca = reinterpret_cast<ControlAccessible*>(children_[i]);
      if (std::find(want.begin(), want.end(), ca->control) == want.end()) {
        AtkObject* o = children_[i];
        children_.erase(children_.begin() + static_cast<long>(i));
        byControl_.erase(ca->control);
        // Clearing control makes any reference the ATK side still holds report DEFUNCT. host stays
        // set, so ControlIndex still answers, giving -1.
        ca->control = nullptr;
        if (emit) g_signal_emit_by_name(self, "children-changed::remove", static_cast<gint>(i), o);
        // This releases the reference that children_ held. The object lives on only if the ATK
        // side keeps its own.
        g_object_unref(o);
      } else {
        ++i;
      }
    }
    // Add the new ones in order.
    std::vector<AtkObject*> ordered;
    // Kept objects are reused without any signal. A newcomer is announced at its index in the new
    // order, which is ordered.size()-1 at the moment it is added.
    for (CControlUI* c : want) {
      auto it = byControl_.find(c);
      if (it != byControl_.end()) {
        ordered.push_back(it->second);
        continue;
      }
      // The reference from g_object_new is the one children_ and byControl_ share. It is released
      // on removal or in the destructor.
      auto* ca = static_cast<ControlAccessible*>(g_object_new(control_accessible_get_type(), nullptr));
      ca->host = this;
      ca->control = c;
      AtkObject* o = ATK_OBJECT(ca);
      atk_object_set_parent(o, self);
      // The role is fixed when the object is created. If the control's role changes later, the
      // object keeps the old ATK role until the control drops out and comes back.
      o->role = RoleOf(c->GetAccessibleRole());
      byControl_[c] = o;
      ordered.push_back(o);
      if (emit) g_signal_emit_by_name(self, "children-changed::add", static_cast<gint>(ordered.size() - 1), o);
    }
    children_ = ordered;
  }

  // Counting refreshes without emitting signals, so a screen reader's query is answered with the
  // current controls without announcing changes in the middle of its own query.
  int Count() {
    Refresh(false);
    return static_cast<int>(children_.size());
  }
  // Child does not refresh, so it serves the list as of the last Count or Changed. The pointer is
  // borrowed, and AreaChild adds the reference.
  AtkObject* Child(int i) {
    if (i < 0 || i >= static_cast<int>(children_.size())) return nullptr;
    return children_[static_cast<size_t>(i)];
  }
  int IndexOf(AtkObject* o) {
    auto it = std::find(children_.begin(), children_.end(), o);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
  }
  AtkObject* Find(CControlUI* c) {
    auto it = byControl_.find(c);
    return it == byControl_.end() ? nullptr : it->second;
  }
  GtkWidget* Area() const { return area_; }
  IHostEvents& Events() { return events_; }

 private:
  GtkWidget* area_;
  IHostEvents& events_;
  std::vector<AtkObject*> children_;
  // byControl_ holds the same objects as children_, keyed by control, so lookups from a control do
  // not scan the vector.
  std::map<CControlUI*, AtkObject*> byControl_;
  CControlUI* lastFocus_ = nullptr;
};

namespace {

AccessHostImpl* HostOf(GtkWidget* area) { return static_cast<AccessHostImpl*>(g_object_get_data(G_OBJECT(area), kHostKey)); }

// This only holds for ControlAccessible instances. It returns null once the host is gone or the
// control has been dropped.
CControlUI* ControlOf(gpointer o) {
  auto* ca = reinterpret_cast<ControlAccessible*>(o);
  return ca->host ? ca->control : nullptr;
}

// ---- ControlAccessible type ----

// The object keeps the string it hands out (under `key`) until the next call replaces it.
const gchar* KeepString(AtkObject* o, const char* key, const std::string& text) {
  // ATK getters return strings the caller does not free, so the copy is kept on the object.
  // Replacing the key frees the previous copy, and finalising the object frees the last one.
  g_object_set_data_full(G_OBJECT(o), key, g_strdup(text.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(o), key));
}

// The name is read fresh from the control on every call, so a rename shows without a new object.
const gchar* ControlGetName(AtkObject* o) {
  CControlUI* c = ControlOf(o);
  return c ? KeepString(o, "uikit-name", c->GetAccessibleName()) : nullptr;
}

// The description carries the control's accessible value, which is stored under its own key so
// that it never frees the name string handed out above.
const gchar* ControlGetDescription(AtkObject* o) {
  CControlUI* c = ControlOf(o);
  return c ? KeepString(o, "uikit-value", c->GetAccessibleValue()) : nullptr;
}

// A new set is built on each call and the caller owns it. An object whose control is gone reports
// only DEFUNCT.
AtkStateSet* ControlStates(AtkObject* o) {
  AtkStateSet* set = atk_state_set_new();
  CControlUI* c = ControlOf(o);
  if (!c) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  if (c->IsReallyVisible()) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (c->IsReallyEnabled()) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (c->IsFocusable()) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (c->IsFocused()) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  // Checkable, editable and expandable states follow the control's class, found by dynamic_cast,
  // not its accessible role.
  if (auto* cb = dynamic_cast<CCheckBoxUI*>(c)) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (cb->IsSelected()) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  }
  if (auto* e = dynamic_cast<CEditUI*>(c)) {
    if (!e->IsReadOnly()) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, e->IsMultiLine() ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
  }
  if (auto* cm = dynamic_cast<CComboUI*>(c)) {
    atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
    if (cm->IsDropped()) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
  }
  return set;
}

// This returns -1 once the host is gone, because IndexOf lives on the host.
gint ControlIndex(AtkObject* o) {
  auto* ca = reinterpret_cast<ControlAccessible*>(o);
  return ca->host ? ca->host->IndexOf(o) : -1;
}

struct ControlAccessibleTypes {};

// Only the name, description, states and index are overridden. Everything else comes from
// AtkObject's defaults.
void control_accessible_class_init(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = ControlGetName;
  atk->get_description = ControlGetDescription;
  atk->ref_state_set = ControlStates;
  atk->get_index_in_parent = ControlIndex;
}

// Both pointers start null, so an object read before Refresh fills it in answers as defunct.
void control_accessible_init(GTypeInstance* instance, gpointer) {
  auto* ca = reinterpret_cast<ControlAccessible*>(instance);
  ca->host = nullptr;
  ca->control = nullptr;
}

// The type is registered on the first call and cached in the static. Every instance carries all
// four interfaces whatever its role, and the callbacks answer emptily where they do not apply, for
// example with 0 actions or no writable edit.
GType control_accessible_get_type() {
  static GType type = 0;
  if (type) return type;
  GTypeInfo info{};
  info.class_size = sizeof(ControlAccessibleClass);
  info.class_init = control_accessible_class_init;
  info.instance_size = sizeof(ControlAccessible);
  info.instance_init = control_accessible_init;
  type = g_type_register_static(ATK_TYPE_OBJECT, "UikitControlAccessible", &info, GTypeFlags(0));
  GInterfaceInfo component{control_component_init, nullptr, nullptr};
  g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
  GInterfaceInfo action{control_action_init, nullptr, nullptr};
  g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
  GInterfaceInfo text{control_text_init, nullptr, nullptr};
  g_type_add_interface_static(type, ATK_TYPE_TEXT, &text);
  GInterfaceInfo editable{control_editable_init, nullptr, nullptr};
  g_type_add_interface_static(type, ATK_TYPE_EDITABLE_TEXT, &editable);
  return type;
}

// The outputs are zeroed first, so every early return yields an empty rectangle. The position adds
// the area's origin (on screen or within the top-level), the client origin (the frame margin), and
// the control's position in the client area. For example, an area at screen (100,200) with a
// 10-pixel margin and a control at (5,7) gives x=115, y=217.
void ControlExtents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  *x = *y = *w = *h = 0;
  auto* ca = reinterpret_cast<ControlAccessible*>(component);
  CControlUI* c = ControlOf(component);
  if (!c || !ca->host) return;
  GtkWidget* area = ca->host->Area();
  Rect r = c->GetPos();
  // The drawing area's origin: the client area starts at the frame (shadow) margin inside it.
  CPaintManagerUI* pm = ca->host->Events().HostPaintManager();
  Point origin = pm && pm->Host() ? pm->Host()->ClientOrigin() : Point{};
  int ox = 0, oy = 0;
  if (GdkWindow* win = gtk_widget_get_window(area)) {
    if (coords == ATK_XY_SCREEN) gdk_window_get_origin(win, &ox, &oy);
    else {
      GtkWidget* top = gtk_widget_get_toplevel(area);
      gtk_widget_translate_coordinates(area, top, 0, 0, &ox, &oy);
    }
  }
  *x = ox + origin.x + r.left;
  *y = oy + origin.y + r.top;
  *w = r.Width();
  *h = r.Height();
}

gboolean ControlGrabFocus(AtkComponent* component) {
  CControlUI* c = ControlOf(component);
  // Focus goes through the paint manager, as a click would. Unfocusable controls, or controls
  // without a manager, refuse.
  if (!c || !c->IsFocusable() || !c->GetManager()) return FALSE;
  c->GetManager()->SetFocus(c, true);
  return TRUE;
}

void control_component_init(gpointer p, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(p);
  iface->get_extents = ControlExtents;
  iface->grab_focus = ControlGrabFocus;
}

// Only buttons, check boxes, combos and links advertise their one "click" action. ActionDo itself
// checks only the index and the enabled state.
gint ActionCount(AtkAction* action) {
  CControlUI* c = ControlOf(action);
  if (!c) return 0;
  switch (c->GetAccessibleRole()) {
    case AccessibleRole::PushButton:
    case AccessibleRole::CheckBox:
    case AccessibleRole::ComboBox:
    case AccessibleRole::Link:
      return 1;
    default:
      return 0;
  }
}

const gchar* ActionName(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }

// TRUE means the click was queued, not that it took effect.
gboolean ActionDo(AtkAction* action, gint i) {
  CControlUI* c = ControlOf(action);
  if (!c || i != 0 || !c->IsReallyEnabled()) return FALSE;
  // Run from the loop, as a click would: the action may close the window.
  auto* ca = reinterpret_cast<ControlAccessible*>(action);
  // The extra reference keeps the object alive until the idle callback runs. The callback looks
  // the control up again, because it may have left the window meanwhile.
  g_object_ref(ca);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* ca = static_cast<ControlAccessible*>(p);
        if (CControlUI* c = ControlOf(ca)) {
          // A label acting as a link gets a "click" notification from its manager. Every other
          // control is activated.
          if (auto* label = dynamic_cast<CLabelUI*>(c); label && c->GetAccessibleRole() == AccessibleRole::Link) {
            if (c->GetManager()) c->GetManager()->SendNotify(c, "click", 1);
          } else {
            c->Activate();
          }
        }
        g_object_unref(ca);
        return G_SOURCE_REMOVE;
      },
      ca);
  return TRUE;
}

void control_action_init(gpointer p, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(p);
  iface->get_n_actions = ActionCount;
  iface->get_name = ActionName;
  iface->do_action = ActionDo;
}

// ---- text: an edit's contents, any other control's name; offsets count characters ----

std::string TextOf(CControlUI* c) {
  // Text is an edit's accessible value, or any other control's name. Both are read anew on each
  // call.
  if (!c) return {};
  if (auto* e = dynamic_cast<CEditUI*>(c)) return e->GetAccessibleValue();
  return c->GetAccessibleName();
}

// The bytes of the characters [start, end) of `s`; an end below 0 or past the text means its end.
std::pair<size_t, size_t> ByteRange(const std::string& s, gint start, gint end) {
  // Offsets count characters, not bytes. For example, in "héllo" (5 characters, 6 bytes) the range
  // 1..3 gives bytes 1..4 ("él"). An end of -1 gives byte 6, and a start beyond the end is clamped
  // to it, giving an empty range.
  glong n = g_utf8_strlen(s.c_str(), -1);
  if (end < 0 || end > n) end = static_cast<gint>(n);
  start = std::clamp<gint>(start, 0, end);
  return {static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), start) - s.c_str()),
          static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), end) - s.c_str())};
}

gchar* TextGet(AtkText* t, gint start, gint end) {
  std::string s = TextOf(ControlOf(t));
  auto [a, b] = ByteRange(s, start, end);
  // The copy is allocated with GLib, so the ATK caller can free it with g_free.
  return g_strndup(s.c_str() + a, b - a);
}

gint TextCount(AtkText* t) { return static_cast<gint>(g_utf8_strlen(TextOf(ControlOf(t)).c_str(), -1)); }

// The edit's caret is a byte offset, so the text before it is measured in characters. For example,
// a caret at byte 3 of "héllo" covers "hé", which answers 2.
gint TextCaret(AtkText* t) {
  auto* e = dynamic_cast<CEditUI*>(ControlOf(t));
  if (!e) return 0;
  std::string s = e->GetText().substr(0, e->GetCaret());
  return static_cast<gint>(g_utf8_strlen(s.c_str(), -1));
}

gunichar TextCharAt(AtkText* t, gint offset) {
  std::string s = TextOf(ControlOf(t));
  // Offsets outside the text answer 0.
  if (offset < 0 || offset >= g_utf8_strlen(s.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), offset));
}

void control_text_init(gpointer p, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(p);
  iface->get_text = TextGet;
  iface->get_character_count = TextCount;
  iface->get_caret_offset = TextCaret;
  iface->get_character_at_offset = TextCharAt;
}

CEditUI* WritableEdit(gpointer o) {
  auto* e = dynamic_cast<CEditUI*>(ControlOf(o));
  // Only edits that are enabled and not read-only can be written through ATK.
  return e && !e->IsReadOnly() && e->IsReallyEnabled() ? e : nullptr;
}

// A screen reader that writes into an edit does what typing does: the edit gets the focus and the
// text arrives as typed (so the window hears "textchanged").
void EditableSet(AtkEditableText* t, const gchar* text) {
  // Selecting all before OnText makes the typed text replace the whole contents.
  CEditUI* e = WritableEdit(t);
  if (!e || !e->GetManager()) return;
  e->GetManager()->SetFocus(e, true);
  e->SelectAll();
  e->GetManager()->OnText(text ? text : "");
}

// The position is clamped to the text and returned advanced by the inserted characters. For
// example, in "abc", inserting "de" at 5 lands at 3 and leaves *position at 5. A negative length
// means the text is NUL-terminated; otherwise length counts bytes.
void EditableInsert(AtkEditableText* t, const gchar* text, gint length, gint* position) {
  CEditUI* e = WritableEdit(t);
  if (!e || !e->GetManager() || !position) return;
  std::string s = e->GetText();
  glong n = g_utf8_strlen(s.c_str(), -1);
  gint at = std::clamp<gint>(*position, 0, static_cast<gint>(n));
  size_t byte = static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), at) - s.c_str());
  std::string add = length < 0 ? std::string(text ? text : "") : std::string(text ? text : "", static_cast<size_t>(length));
  e->GetManager()->SetFocus(e, true);
  e->SetSel(byte, byte);
  e->GetManager()->OnText(add);
  *position = at + static_cast<gint>(g_utf8_strlen(add.c_str(), -1));
}

// An empty range returns before the focus moves. Otherwise the range is selected and removed by a
// Delete key, so the edit reacts as it does to the keyboard.
void EditableDelete(AtkEditableText* t, gint start, gint end) {
  CEditUI* e = WritableEdit(t);
  if (!e || !e->GetManager()) return;
  auto [a, b] = ByteRange(e->GetText(), start, end);
  if (a == b) return;
  e->GetManager()->SetFocus(e, true);
  e->SetSel(a, b);
  KeyEvent k;
  k.key = Key::Delete;
  e->GetManager()->OnKey(k);
}

void control_editable_init(gpointer p, gpointer) {
  auto* iface = static_cast<AtkEditableTextIface*>(p);
  iface->set_text_contents = EditableSet;
  iface->insert_text = EditableInsert;
  iface->delete_text = EditableDelete;
}

// ---- the drawing area and its accessible object ----

struct AreaAccessible {
  GtkWidgetAccessible parent;
};
struct AreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

// With no widget or no host attached, the area reports no children.
gint AreaCount(AtkObject* o) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(o));
  AccessHostImpl* host = w ? HostOf(w) : nullptr;
  return host ? host->Count() : 0;
}

// ref_child must hand out a new reference, so the borrowed child is referenced here.
AtkObject* AreaChild(AtkObject* o, gint i) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(o));
  AccessHostImpl* host = w ? HostOf(w) : nullptr;
  AtkObject* c = host ? host->Child(i) : nullptr;
  return c ? ATK_OBJECT(g_object_ref(c)) : nullptr;
}

void area_accessible_class_init(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = AreaCount;
  atk->ref_child = AreaChild;
}

// A subclass of `parent` that adds nothing but its class set-up (the sizes are the parent's).
GType RegisterSubclass(GType parent, const char* name, GClassInitFunc classInit) {
  // The subclass reuses the parent's class and instance sizes, because it adds only class set-up
  // and no fields.
  GTypeQuery q;
  g_type_query(parent, &q);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(q.class_size);
  info.class_init = classInit;
  info.instance_size = static_cast<guint16>(q.instance_size);
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

GType area_accessible_get_type() {
  static GType type = RegisterSubclass(GTK_TYPE_WIDGET_ACCESSIBLE, "UikitAreaAccessible", area_accessible_class_init);
  return type;
}

void area_class_init(gpointer klass, gpointer) {
  // With this accessible type installed, gtk_widget_get_accessible on a UikitArea creates the
  // object whose child callbacks consult the host.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), area_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_FILLER);
}

GType area_get_type() {
  static GType type = RegisterSubclass(GTK_TYPE_DRAWING_AREA, "UikitArea", area_class_init);
  return type;
}

// The handle owns the host. Destroying the handle runs the host's destructor, which detaches it
// from the widget and its children.
class AccessHandle : public GtkAccessHost {
 public:
  explicit AccessHandle(std::unique_ptr<AccessHostImpl> impl) : impl_(std::move(impl)) {}
  void Changed() override { impl_->Changed(); }

 private:
  std::unique_ptr<AccessHostImpl> impl_;
};

}  // namespace

// Only areas made here carry the accessible type whose callbacks look up a host. A plain drawing
// area never consults HostOf.
GtkWidget* NewAccessibleArea() { return GTK_WIDGET(g_object_new(area_get_type(), nullptr)); }

std::unique_ptr<GtkAccessHost> CreateGtkAccessible(GtkWidget* area, const std::string& title, IHostEvents& events) {
  // The area's accessible object takes the window title as its name. The host then attaches itself
  // to the area in its constructor.
  AtkObject* self = gtk_widget_get_accessible(area);
  if (self) atk_object_set_name(self, title.c_str());
  return std::make_unique<AccessHandle>(std::make_unique<AccessHostImpl>(area, events));
}

}  // namespace uikit

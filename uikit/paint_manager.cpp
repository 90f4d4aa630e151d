/*
 * Runs one window's skin: it holds the control tree, the window look, fonts, timers and the hot,
 * capture, focus and dropped-combo pointers. LoadSkin parses markup, applies the window
 * attributes, registers fonts and resources, builds the first control element with BuildNode, and
 * AttachRoot swaps in that tree and inits each control. Host input arrives through OnMouse, OnKey,
 * OnText, OnPreedit and OnWindowFocus and becomes UIEvents for the open drop-down first, then the
 * captured, hot or focused control. Controls report back through SendNotify to notifier_.
 * UpdateLayout runs before painting and input, and ReleaseControl clears every pointer and timer a
 * departing control still has.
 */
#include "uikit/paint_manager.h"

#include <algorithm>

#include "log/log.h"
#include "uikit/internal.h"
#include "uikit/toolkit.h"

namespace uikit {

namespace {

// Built-in element names; Label and Text, and CheckBox and Option, share a type. Unknown names
// give nullptr, so BuildNode can try the caller's hook.
CControlUI* CreateKnown(std::string_view name) {
  if (name == "Control") return new CControlUI;
  if (name == "Container") return new CContainerUI;
  if (name == "VerticalLayout") return new CVerticalLayoutUI;
  if (name == "HorizontalLayout") return new CHorizontalLayoutUI;
  if (name == "Label" || name == "Text") return new CLabelUI;
  if (name == "Button") return new CButtonUI;
  if (name == "CheckBox" || name == "Option") return new CCheckBoxUI;
  if (name == "Combo") return new CComboUI;
  if (name == "ListLabelElement") return new CListLabelElementUI;
  if (name == "Edit") return new CEditUI;
  if (name == "RichEdit") return new CRichEditUI;
  if (name == "Progress") return new CProgressUI;
  return nullptr;
}

}  // namespace

// Insets the shadow needs around the client area; the offset moves room from one side to the
// other. With shadowSize 8 and position (2, 3) they are left 6, top 5, right 10, bottom 11.
Rect WindowLook::ShadowFrame() const {
  if (!showShadow || shadowSize <= 0) return {};
  int s = shadowSize;
  return {std::max(0, s - shadowPosition.x), std::max(0, s - shadowPosition.y), std::max(0, s + shadowPosition.x),
          std::max(0, s + shadowPosition.y)};
}

CPaintManagerUI::CPaintManagerUI(Toolkit& kit) : kit_(kit) { fallbackFont_ = FontSpec{"Noto Sans", 12, false, false, false}; }

CPaintManagerUI::~CPaintManagerUI() {
  // Backend timers are stopped first, because their ticks hold this manager and a control by raw
  // pointer.
  for (Timer& t : timers_) kit_.System().StopTimer(t.backendId);
  timers_.clear();
  // The tree is moved out first, so root_ is already null while the controls are destroyed.
  std::unique_ptr<CControlUI> root = std::move(root_);
  root.reset();
}

// A null host means the window is going away, and native child windows are told before anything
// else.
void CPaintManagerUI::AttachHost(IHostWindow* host) {
  host_ = host;
  if (!host) {
    // The window is going: native children go first.
    for (CControlUI* c : AllControls())
      if (auto* n = dynamic_cast<CNativeHostUI*>(c)) n->NotifyDetach();
  }
}

// ---- building ------------------------------------------------------------------------------------

void CPaintManagerUI::SetWindowAttribute(std::string_view name, std::string_view value) {
  // A value that does not parse leaves its setting unchanged, and unknown names are ignored.
  Size s;
  Rect r;
  Color c = 0;
  int n = 0;
  bool b = false;
  if (name == "size") {
    if (ParseSize(value, s)) look_.initSize = s;
  } else if (name == "mininfo") {
    if (ParseSize(value, s)) look_.minSize = s;
  } else if (name == "maxinfo") {
    if (ParseSize(value, s)) look_.maxSize = s;
  } else if (name == "caption") {
    if (ParseRect(value, r)) look_.caption = r;
  } else if (name == "sizebox") {
    if (ParseRect(value, r)) look_.sizeBox = r;
  } else if (name == "roundcorner") {
    // Accepts "w,h", using only w, or a single number.
    if (ParseSize(value, s)) look_.roundCorner = s.cx;
    else if (ParseInt(value, n)) look_.roundCorner = n;
  } else if (name == "bkcolor") {
    if (ParseColor(value, c)) look_.bkColor = c;
  } else if (name == "bktrans") {
    if (ParseBool(value, b)) look_.bkTrans = b;
  } else if (name == "showshadow") {
    if (ParseBool(value, b)) look_.showShadow = b;
  } else if (name == "shadowcolor") {
    if (ParseColor(value, c)) look_.shadowColor = c;
  } else if (name == "shadowdarkness") {
    if (ParseInt(value, n)) look_.shadowDarkness = std::clamp(n, 0, 255);
  } else if (name == "shadowposition") {
    if (ParseSize(value, s)) look_.shadowPosition = {s.cx, s.cy};
  } else if (name == "shadowsize") {
    if (ParseInt(value, n)) look_.shadowSize = std::clamp(n, 0, 64);
  } else if (name == "shadowcorner") {
    if (ParseRect(value, r)) look_.shadowCorner = r;
  } else if (name == "layeredimage") {
    look_.layeredImage = std::string(value);
  } else if (name == "layeredopacity") {
    if (ParseInt(value, n)) look_.layeredOpacity = std::clamp(n, 0, 255);
  }
  // Every attribute, known or not, repaints the whole window.
  Invalidate();
}

CControlUI* CPaintManagerUI::BuildNode(const MarkupNode& node, const CreateControlHook& create, int depth,
                                       std::string* error) {
  // Built-in names win over the hook, so a hook cannot replace a built-in control.
  CControlUI* control = CreateKnown(node.name);
  if (!control && create) control = create(node.name);
  if (!control) {
    LOG_WARN("skin element <%s> at line %d is not a control; left out.", node.name.c_str(), node.line);
    return nullptr;
  }
  // Attributes go in written order before any children exist, so a later attribute can refine an
  // earlier one.
  for (const auto& [key, value] : node.attributes) control->SetAttribute(key, value);
  // Only containers get children; the children of any other control are dropped without a warning.
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (const auto& child : node.children) {
      // A child that is not a control is left out with its subtree, and its siblings are still
      // added.
      if (CControlUI* c = BuildNode(*child, create, depth + 1, error)) container->Add(c);
    }
  }
  return control;
}

bool CPaintManagerUI::LoadSkin(std::string_view markup, const CreateControlHook& create, std::string* error) {
  MarkupError perr;
  std::unique_ptr<MarkupNode> doc = ParseMarkup(markup, &perr);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // A parse error leaves the look, fonts and current tree as they were.
  if (!doc) return fail(perr.message);
  if (doc->name != "Window") return fail("the root element is <" + doc->name + ">, not <Window>");
  // From here on the old look and fonts are gone even if building then fails; the old tree stays
  // until AttachRoot.
  look_ = WindowLook{};
  fonts_.clear();
  defaultFont_ = -1;
  for (const auto& [k, v] : doc->attributes) SetWindowAttribute(k, v);
  const MarkupNode* rootNode = nullptr;
  for (const auto& child : doc->children) {
    if (child->name == "Font") {
      FontSpec f;
      int id = -1;
      bool b = false, isDefault = false;
      // Without an id the font gets -1, which GetFont never returns for, so it can serve only as
      // the default.
      ParseInt(child->Attribute("id"), id);
      f.face = child->Attribute("name");
      ParseInt(child->Attribute("size"), f.size);
      if (ParseBool(child->Attribute("bold"), b)) f.bold = b;
      if (ParseBool(child->Attribute("italic"), b)) f.italic = b;
      if (ParseBool(child->Attribute("underline"), b)) f.underline = b;
      ParseBool(child->Attribute("default"), isDefault);
      // A missing or non-positive size becomes 12.
      if (f.size <= 0) f.size = 12;
      AddFont(id, f, isDefault);
    } else if (child->name == "Image" || child->name == "Xml") {
      bool hasId = false, hasPath = false;
      const std::string& id = child->Attribute("id", &hasId);
      const std::string& path = child->Attribute("path", &hasPath);
      // Registered only when both id and path are present; an empty value still counts as present.
      if (hasId && hasPath) kit_.Resources().Register(id, path);
    } else if (child->name == "Default" || child->name == "Include") {
      // not used by the installer's skins
    } else if (!rootNode) {
      rootNode = child.get();
    } else {
      LOG_WARN("skin element <%s> at line %d after the root control; left out.", child->name.c_str(), child->line);
    }
  }
  if (!rootNode) return fail("the skin has no control");
  // The root's own type decides the tree: a root that is not a container loses all its children.
  CControlUI* root = BuildNode(*rootNode, create, 0, error);
  if (!root) return fail("the root element <" + rootNode->name + "> is not a control");
  AttachRoot(root);
  return true;
}

bool CPaintManagerUI::LoadSkinFile(std::string_view file, const CreateControlHook& create, std::string* error) {
  std::string bytes;
  if (!kit_.Resources().ReadFile(file, bytes)) {
    if (error) *error = "skin file " + std::string(file) + " not found";
    return false;
  }
  std::string why;
  if (!LoadSkin(bytes, create, &why)) {
    if (error) *error = std::string(file) + ": " + why;
    return false;
  }
  return true;
}

// Builds a detached tree from markup whose top element is itself a control; the caller owns the
// result until it adds it somewhere.
CControlUI* CPaintManagerUI::BuildControls(std::string_view markup, const CreateControlHook& create, std::string* error) {
  MarkupError perr;
  std::unique_ptr<MarkupNode> doc = ParseMarkup(markup, &perr);
  if (!doc) {
    if (error) *error = perr.message;
    return nullptr;
  }
  CControlUI* c = BuildNode(*doc, create, 0, error);
  // Filled only when nothing has written an error yet.
  if (!c && error && error->empty()) *error = "<" + doc->name + "> is not a control";
  return c;
}

void CPaintManagerUI::AttachRoot(CControlUI* root) {
  // These point into the old tree, which is about to be freed.
  hot_ = capture_ = focus_ = nullptr;
  dropped_ = nullptr;
  // With a null host this tells the old tree's native hosts to detach before the tree goes; with a
  // host it only sets the same host again.
  if (root_) AttachHost(host_);  // keeps host
  root_.reset(root);
  Attach(root);
}

void CPaintManagerUI::Attach(CControlUI* root) {
  if (!root) return;
  root->SetManager(this, nullptr);
  // The predicate always returns false, so every control in the tree is visited and inited.
  root->FindControl([](CControlUI* c) {
    c->Init();
    return false;
  });
  NeedUpdate();
}

// ---- fonts --------------------------------------------------------------------------------------

void CPaintManagerUI::AddFont(int id, const FontSpec& font, bool isDefault) {
  // A repeated id replaces the earlier font.
  fonts_[id] = font;
  // The first font becomes the default until one is marked default; with fonts 0, 1 (default), 2
  // the default is 1, and with 3, 4 and none marked it is 3.
  if (isDefault || defaultFont_ < 0) defaultFont_ = id;
  Invalidate();
}

const FontSpec& CPaintManagerUI::GetFont(int id) const {
  auto it = fonts_.find(id);
  // Negative and unknown ids fall back to the default font.
  if (id >= 0 && it != fonts_.end()) return it->second;
  return DefaultFont();
}

const FontSpec& CPaintManagerUI::DefaultFont() const {
  auto it = fonts_.find(defaultFont_);
  // Before any font is added this is the built-in fallback.
  return it != fonts_.end() ? it->second : fallbackFont_;
}

// ---- lookups ------------------------------------------------------------------------------------

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
  // An empty name never matches, so unset dialog button names find nothing.
  if (!root_ || name.empty()) return nullptr;
  return root_->FindControl([&](CControlUI* c) { return c->GetName() == name; });
}

CControlUI* CPaintManagerUI::FindControl(Point point) const {
  // An open drop-down list paints above every control, so it is hit-tested first.
  if (dropped_ && dropped_->DropRect().Contains(point)) return dropped_;
  if (!root_) return nullptr;
  return root_->FindControlAt(point);
}

// The order follows the tree walk, which FocusOrder uses as the Tab order.
std::vector<CControlUI*> CPaintManagerUI::AllControls() const {
  std::vector<CControlUI*> all;
  if (root_)
    root_->FindControl([&](CControlUI* c) {
      all.push_back(c);
      return false;
    });
  return all;
}

// ---- text and images ------------------------------------------------------------------------------

Size CPaintManagerUI::MeasureText(std::string_view text, int fontId) {
  // Measured on the system's shared canvas, so it works before a host exists; the colour has no
  // effect on size.
  TextBlock b = TextBlock::Plain(std::string(text), GetFont(fontId), 0xFF000000u);
  return kit_.System().MeasureCanvas().MeasureText(b, 0);
}

Size CPaintManagerUI::MeasureText(const TextBlock& block, int maxWidth) {
  return kit_.System().MeasureCanvas().MeasureText(block, maxWidth);
}

Rect CPaintManagerUI::CaretRect(const TextBlock& block, const Rect& rect, size_t index) {
  return kit_.System().MeasureCanvas().CaretRect(block, rect, index);
}

size_t CPaintManagerUI::IndexAt(const TextBlock& block, const Rect& rect, Point point) {
  return kit_.System().MeasureCanvas().IndexAt(block, rect, point);
}

// Before a host is attached, images and text use the system's default scale.
double CPaintManagerUI::Scale() const { return host_ ? host_->Scale() : kit_.System().DefaultScale(); }

ImagePtr CPaintManagerUI::GetImage(const ImageDescriptor& d) {
  // A resource type with a non-zero id takes precedence over a file path.
  if (!d.resType.empty() && d.resId) return kit_.Resources().LoadResourceImage(d.resType, d.resId, Scale());
  if (d.file.empty()) return nullptr;
  return kit_.Resources().LoadImage(d.file, Scale());
}

// ---- timers ---------------------------------------------------------------------------------------

bool CPaintManagerUI::SetTimer(CControlUI* control, uint32_t id, uint32_t ms) {
  if (!control) return false;
  // Setting an existing control and id pair restarts it with the new interval instead of adding a
  // second timer.
  KillTimer(control, id);
  // The control is held by raw pointer, so ReleaseControl and KillTimers must stop its timers
  // before it is freed.
  uint64_t backend = kit_.System().StartTimer(std::max<uint32_t>(ms, 1), [this, control, id] {
    UIEvent e;
    e.type = UIEvent::Timer;
    e.timerId = id;
    control->DoEvent(e);
    // The control handles the tick before the window gets the timer notification, whose wParam is
    // the timer id.
    SendNotify(control, notify::kTimer, id);
  });
  // A backend id of 0 is taken as failure, and nothing is recorded.
  if (!backend) return false;
  timers_.push_back({control, id, backend});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, uint32_t id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->control == control && it->id == id) {
      kit_.System().StopTimer(it->backendId);
      timers_.erase(it);
      return true;
    }
  return false;
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      kit_.System().StopTimer(it->backendId);
      // erase returns the next element, so removal while walking skips none.
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- notifications and focus ------------------------------------------------------------------------

void CPaintManagerUI::SendNotify(CControlUI* control, std::string_view type, uint64_t wParam, int64_t lParam) {
  TNotifyUI msg;
  msg.sType = std::string(type);
  msg.pSender = control;
  msg.wParam = wParam;
  msg.lParam = lParam;
  if (notifier_) notifier_(msg);
}

void CPaintManagerUI::SetFocus(CControlUI* control, bool byKeyboard) {
  if (control == focus_) {
    // Setting focus again by keyboard on a control whose focus mark is hidden re-sends SetFocus,
    // so the mark appears without a KillFocus.
    if (control && byKeyboard && !(control->GetState() & kStateFocusMark)) {
      UIEvent e;
      e.type = UIEvent::SetFocus;
      e.byKeyboard = true;
      control->DoEvent(e);
    }
    return;
  }
  // Moving focus closes an open drop-down unless focus is going to that combo.
  if (dropped_ && dropped_ != control) dropped_->ShowDropDown(false);
  CControlUI* old = focus_;
  // Cleared before KillFocus, so the old control's handlers already see no focused control.
  focus_ = nullptr;
  if (old) {
    UIEvent e;
    e.type = UIEvent::KillFocus;
    old->DoEvent(e);
    SendNotify(old, notify::kKillFocus);
  }
  // A hidden or disabled target clears the focus instead.
  if (control && (!control->IsReallyVisible() || !control->IsReallyEnabled())) control = nullptr;
  focus_ = control;
  // Text input is turned off unless the new focus is an edit control.
  if (host_ && (!control || !dynamic_cast<CEditUI*>(control))) host_->SetTextInput(false, {});
  if (control) {
    UIEvent e;
    e.type = UIEvent::SetFocus;
    e.byKeyboard = byKeyboard;
    control->DoEvent(e);
    SendNotify(control, notify::kSetFocus);
  }
  if (host_) host_->AccessibilityChanged();
}

std::vector<CControlUI*> CPaintManagerUI::FocusOrder() const {
  std::vector<CControlUI*> order;
  for (CControlUI* c : AllControls())
    if (c->IsFocusable() && c->IsReallyVisible() && c->IsReallyEnabled() && !c->GetPos().IsEmpty())
      order.push_back(c);
  return order;
}

bool CPaintManagerUI::MoveFocus(bool forward) {
  std::vector<CControlUI*> order = FocusOrder();
  if (order.empty()) return false;
  auto it = std::find(order.begin(), order.end(), focus_);
  CControlUI* next;
  // With nothing focused, forward starts at the first and backward at the last; otherwise it
  // wraps, so with [A, B, C] forward from C gives A and backward from A gives C.
  if (it == order.end()) next = forward ? order.front() : order.back();
  else if (forward) next = (it + 1 == order.end()) ? order.front() : *(it + 1);
  else next = (it == order.begin()) ? order.back() : *(it - 1);
  SetFocus(next, true);
  return true;
}

void CPaintManagerUI::SetDialogButtons(std::string_view okName, std::string_view cancelName) {
  okButton_ = std::string(okName);
  cancelButton_ = std::string(cancelName);
}

// ---- layout and painting ------------------------------------------------------------------------------

void CPaintManagerUI::SetClientSize(Size size) {
  if (size == clientSize_) return;
  clientSize_ = size;
  NeedUpdate();
}

void CPaintManagerUI::Invalidate(const Rect& rect) {
  // Without a host or with an empty rectangle nothing is requested.
  if (host_ && !rect.IsEmpty()) host_->Invalidate(rect);
}

// Reaches 64 pixels past each edge, the shadowsize limit, so the shadow frame is repainted as
// well.
void CPaintManagerUI::Invalidate() { Invalidate(Rect{-64, -64, clientSize_.cx + 64, clientSize_.cy + 64}); }

void CPaintManagerUI::UpdateLayout() {
  if (!needUpdate_ || !root_) return;
  needUpdate_ = false;
  Rect client{0, 0, clientSize_.cx, clientSize_.cy};
  // A float root takes its fixed rectangle's top-left and its fixed size, using the client size
  // for any side without one: fixed rect (10, 20) with width 0 in a 400-wide client gives left 10,
  // right 410.
  if (root_->IsFloat()) {
    const Rect& p = root_->GetFixedRect();
    int w = root_->GetFixedWidth() > 0 ? root_->GetFixedWidth() : client.Width();
    int h = root_->GetFixedHeight() > 0 ? root_->GetFixedHeight() : client.Height();
    root_->SetPos({p.left, p.top, p.left + w, p.top + h});
  } else {
    // The root fills the client area (its fixed width/height, when given, still apply).
    root_->SetPos(client.Deflate(root_->GetPadding()));
  }
  // Native child windows follow the visibility the new layout gives them.
  for (CControlUI* c : AllControls())
    if (auto* n = dynamic_cast<CNativeHostUI*>(c)) n->NotifyVisibility();
  // Cleared again, so an update requested during SetPos does not cause a second pass.
  needUpdate_ = false;
}

void CPaintManagerUI::Paint(ICanvas& canvas, const Rect& dirty) {
  UpdateLayout();
  Rect client{0, 0, clientSize_.cx, clientSize_.cy};
  Rect frame = look_.ShadowFrame();
  if (frame != Rect{}) {
    // Darkness becomes the shadow's alpha: colour 0x123456 with darkness 100 gives 0x64123456.
    Color shadow = (look_.shadowColor & 0x00FFFFFFu) | (static_cast<uint32_t>(look_.shadowDarkness) << 24);
    // The frame area is cleared to transparent first, so only the shadow shows around the client.
    canvas.Clear(Rect{-frame.left, -frame.top, client.right + frame.right, client.bottom + frame.bottom}, 0);
    canvas.Shadow(client, look_.shadowSize, look_.roundCorner, look_.shadowPosition.x, look_.shadowPosition.y, shadow);
  }
  // The window's own background: transparent with bktrans (or a layered picture), else its colour
  // (white when the skin gives none, or one with alpha 0).
  Color bk = look_.bkTrans || !look_.layeredImage.empty() ? 0u : AlphaOf(look_.bkColor) ? look_.bkColor : 0xFFFFFFFFu;
  canvas.Save();
  // Clipped to the rounded client area, so the background and every control stay inside the
  // corners.
  canvas.Clip(client, look_.roundCorner);
  canvas.Clear(client, bk);
  if (!look_.layeredImage.empty()) {
    ImageDescriptor d;
    if (ParseImageDescriptor(look_.layeredImage, d))
      if (ImagePtr img = GetImage(d))
        canvas.DrawImage(*img, {0, 0, img->LogicalWidth(), img->LogicalHeight()}, client, d.corner,
                         static_cast<uint8_t>(look_.layeredOpacity), false);
  }
  // An empty dirty rectangle means the whole client area.
  if (root_ && root_->IsVisible()) root_->DoPaint(canvas, dirty.IsEmpty() ? client : dirty);
  canvas.Restore();
  // Painted after Restore, outside the client clip and above every control.
  if (dropped_) dropped_->PaintDropDown(canvas);
}

// ---- input ---------------------------------------------------------------------------------------

void CPaintManagerUI::SetHot(CControlUI* control, Point point) {
  // The old hot control gets MouseLeave before the new one gets MouseEnter.
  if (control == hot_) return;
  if (hot_) {
    UIEvent e;
    e.type = UIEvent::MouseLeave;
    e.point = point;
    hot_->DoEvent(e);
  }
  hot_ = control;
  if (hot_) {
    UIEvent e;
    e.type = UIEvent::MouseEnter;
    e.point = point;
    hot_->DoEvent(e);
  }
  if (host_) {
    std::string tip = hot_ ? hot_->GetToolTip() : std::string();
    // The host's tooltip changes only when the text does.
    if (tip != lastToolTip_) {
      lastToolTip_ = tip;
      host_->SetToolTip(tip);
    }
  }
}

void CPaintManagerUI::OnMouse(const MouseEvent& m) {
  UpdateLayout();
  UIEvent e;
  e.point = m.point;
  e.modifiers = m.modifiers;
  e.wheelDelta = m.wheelDelta;
  switch (m.action) {
    case MouseAction::Move: e.type = UIEvent::MouseMove; break;
    case MouseAction::Down: e.type = m.button == MouseButton::Right ? UIEvent::RightButtonDown : UIEvent::ButtonDown; break;
    case MouseAction::Up: e.type = UIEvent::ButtonUp; break;
    case MouseAction::DoubleClick: e.type = UIEvent::DoubleClick; break;
    case MouseAction::Wheel: e.type = UIEvent::Wheel; break;
    case MouseAction::Leave:
      // Leaving the window does not clear the hot control while the mouse is captured, so a drag
      // keeps it.
      if (!capture_) SetHot(nullptr, m.point);
      return;
  }
  // Only left-button and button-less events go on, apart from a right press, so a right release or
  // a middle press is dropped here.
  if (m.button != MouseButton::Left && m.button != MouseButton::None && e.type != UIEvent::RightButtonDown) return;

  // An open drop-down takes the mouse first.
  if (dropped_) {
    CComboUI* combo = dropped_;
    // An open drop-down gets the mouse first and may consume it.
    if (combo->DropDownEvent(e)) return;
  }

  if (e.type == UIEvent::MouseMove) {
    if (capture_) {
      // During a drag only the captured control sees moves, and the hot control stays as it was.
      capture_->DoEvent(e);
      return;
    }
    CControlUI* at = FindControl(m.point);
    // Disabled controls are treated as empty space: no hover, no events.
    if (at && !at->IsReallyEnabled()) at = nullptr;
    SetHot(at, m.point);
    if (at) at->DoEvent(e);
    // Edit controls show an I-beam whatever cursor they set.
    if (host_) host_->SetCursor(at ? (dynamic_cast<CEditUI*>(at) ? Cursor::IBeam : at->GetCursor()) : Cursor::Arrow);
    return;
  }
  if (e.type == UIEvent::ButtonDown || e.type == UIEvent::DoubleClick || e.type == UIEvent::RightButtonDown) {
    CControlUI* at = FindControl(m.point);
    if (at && !at->IsReallyEnabled()) at = nullptr;
    SetHot(at, m.point);
    if (e.type != UIEvent::RightButtonDown) {
      // A press moves the focus to a control that takes it; anywhere else the focus goes.
      CControlUI* focusable = at;
      while (focusable && !focusable->IsFocusable()) focusable = focusable->GetParent();
      SetFocus(focusable, false);
      // Left presses and double clicks capture, and a right press changes neither focus nor
      // capture.
      capture_ = at;
    }
    if (at) at->DoEvent(e);
    return;
  }
  if (e.type == UIEvent::ButtonUp) {
    // The release goes to the control that took the press, even if the pointer has left it.
    CControlUI* target = capture_;
    capture_ = nullptr;
    if (target) target->DoEvent(e);
    CControlUI* at = FindControl(m.point);
    if (at && !at->IsReallyEnabled()) at = nullptr;
    // Hover is worked out again after the release, since it stayed fixed during the capture.
    SetHot(at, m.point);
    return;
  }
  if (e.type == UIEvent::Wheel) {
    // The wheel bubbles from the control under the pointer up through its parents until one
    // handles it.
    for (CControlUI* c = FindControl(m.point); c; c = c->GetParent()) {
      c->DoEvent(e);
      if (e.handled) break;
    }
  }
}

bool CPaintManagerUI::OnKey(const KeyEvent& k) {
  // Key releases are never used.
  if (!k.down) return false;
  UpdateLayout();
  UIEvent e;
  e.type = UIEvent::KeyDown;
  e.key = k;
  e.modifiers = k.modifiers;
  if (dropped_ && dropped_->DropDownEvent(e)) return true;
  // Tab moves forward and Shift+Tab backward, whatever control has focus, unless Ctrl or Alt is
  // held.
  if (k.key == Key::Tab && !(k.modifiers & (kModCtrl | kModAlt))) {
    MoveFocus(!(k.modifiers & kModShift));
    return true;
  }
  if (focus_) {
    focus_->DoEvent(e);
    if (e.handled) return true;
    // A focused control that did not handle Space or Enter is activated, except edit controls.
    if ((k.key == Key::Space || k.key == Key::Enter) && !dynamic_cast<CEditUI*>(focus_)) {
      // Activation may close the window; nothing of this manager is used after it.
      return focus_->Activate();
    }
  }
  if (k.key == Key::Escape) {
    // A visible cancel button is activated even when disabled; without one, onDialogKey gets 2.
    if (auto* cancel = dynamic_cast<CButtonUI*>(FindControl(cancelButton_)); cancel && cancel->IsReallyVisible())
      return cancel->Activate();
    if (onDialogKey) {
      onDialogKey(2);
      return true;
    }
    return false;
  }
  if (k.key == Key::Enter) {
    // Enter reaches the OK button only when no focused control used it or activated on it.
    if (auto* ok = dynamic_cast<CButtonUI*>(FindControl(okButton_)); ok && ok->IsReallyVisible() && ok->IsReallyEnabled())
      return ok->Activate();
  }
  return false;
}

void CPaintManagerUI::OnText(std::string_view text) {
  // Text and preedit go only to the focused control, and are dropped when nothing has focus.
  if (!focus_) return;
  UIEvent e;
  e.type = UIEvent::Text;
  e.text = std::string(text);
  focus_->DoEvent(e);
}

void CPaintManagerUI::OnPreedit(std::string_view text, size_t cursor) {
  if (!focus_) return;
  UIEvent e;
  e.type = UIEvent::Preedit;
  e.text = std::string(text);
  e.cursor = cursor;
  focus_->DoEvent(e);
}

void CPaintManagerUI::OnWindowFocus(bool focused) {
  // On losing window focus the drop-down closes and any capture ends with a MouseLeave.
  if (!focused) {
    if (dropped_) dropped_->ShowDropDown(false);
    if (capture_) {
      UIEvent e;
      e.type = UIEvent::MouseLeave;
      capture_->DoEvent(e);
      capture_ = nullptr;
    }
  }
  // The focused control is repainted on both gain and loss.
  if (focus_) focus_->Invalidate();
}

void CPaintManagerUI::ReleaseControl(CControlUI* control) {
  if (hot_ == control) hot_ = nullptr;
  if (capture_ == control) capture_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  if (dropped_ == control) dropped_ = nullptr;
  // Its timers are stopped too, since their ticks hold the control by pointer.
  KillTimers(control);
}

void CPaintManagerUI::SetDroppedCombo(CComboUI* combo) {
  // Only one drop-down stays open; dropped_ is cleared before the old combo closes, so it is no
  // longer the open one while it does. Passing nullptr just closes the current one.
  if (dropped_ && dropped_ != combo) {
    CComboUI* old = dropped_;
    dropped_ = nullptr;
    old->ShowDropDown(false);
  }
  dropped_ = combo;
}

}  // namespace uikit

/*
 * Implements a tree of UI controls: a base control with text, colors, images, state flags and
 * fixed geometry, containers that own and lay out children, and label, button, check box, progress
 * and native-host controls that change painting and event handling. Controls are set up through
 * name/value attributes, often read from an attribute list string, and report each visible change
 * to their paint manager, which takes dirty rectangles, layout requests, focus changes,
 * notifications and accessibility changes. Painting runs top-down through DoPaint in a fixed layer
 * order, while layout runs through SetPos, which containers override to place their children. A
 * control has no manager until a managed container adopts it, so most side effects are skipped
 * while a tree is built detached. Containers delete the children they hold.
 */
#include "uikit/controls.h"

#include <algorithm>

#include "log/log.h"
#include "uikit/internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

// Replaces each `mark` in `text` with a line break.
std::string MarksToLineBreaks(std::string_view text, std::string_view mark) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // compare clamps the substring to what remains of text, so a partial mark at the very end is
    // copied unchanged; for example "a{\n}b" with the four-character mark "{\n}" yields "a", a
    // line break, then "b".
    if (text.compare(i, mark.size(), mark) == 0) {
      out += '\n';
      i += mark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

const FontSpec& FallbackFont() {
  // Static so the returned reference outlives the call; Font() hands it out whenever the control
  // has no manager.
  static const FontSpec f{"Noto Sans", 12, false, false, false};
  return f;
}

// Matching is by substring, so words may come in any order with any separator, and a later word on
// the same axis wins ("left right" gives Right). "center" also occurs inside "vcenter", so
// horizontal centering is only taken when "vcenter" is absent; "center bottom" gives Center and
// Bottom, "vcenter" alone changes only the vertical axis. An axis with no matching word keeps its
// old value, and the result is true only if some word matched.
bool ParseAlign(std::string_view v, HAlign& h, VAlign& va) {
  bool any = false;
  if (v.find("left") != std::string_view::npos) h = HAlign::Left, any = true;
  if (v.find("center") != std::string_view::npos && v.find("vcenter") == std::string_view::npos) h = HAlign::Center, any = true;
  if (v.find("right") != std::string_view::npos) h = HAlign::Right, any = true;
  if (v.find("top") != std::string_view::npos) va = VAlign::Top, any = true;
  if (v.find("vcenter") != std::string_view::npos) va = VAlign::Center, any = true;
  if (v.find("bottom") != std::string_view::npos) va = VAlign::Bottom, any = true;
  return any;
}

}  // namespace

std::string ExpandLineBreaks(std::string_view text) { return MarksToLineBreaks(text, "{\\n}"); }

// ================================================================ CControlUI

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // A control that still has a manager tells it on destruction, so the manager is not left
  // pointing at freed memory through this control.
  if (manager_) manager_->ReleaseControl(this);
}

void CControlUI::SetName(std::string name) { name_ = std::move(name); }

// Only stores the pointers; containers override this to pass the manager down to their whole
// subtree.
void CControlUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::SetText(std::string_view text) {
  std::string t = ExpandLineBreaks(text);
  // Compared after expansion, so setting the same text again causes no repaint and no
  // accessibility change.
  if (t == text_) return;
  text_ = std::move(t);
  Invalidate();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
}

// Both "<n>" and "{\n}" marks become line breaks in tooltips; "<n>" is replaced first.
void CControlUI::SetToolTip(std::string_view text) { toolTip_ = ExpandLineBreaks(MarksToLineBreaks(text, "<n>")); }

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible && manager_) {
    // The focus and the mouse leave a control that disappears.
    CControlUI* f = manager_->GetFocus();
    // Walks up from the focused control, so hiding a container also clears focus held by any of
    // its descendants, not only by itself.
    for (CControlUI* c = f; c; c = c->parent_)
      if (c == this) {
        manager_->SetFocus(nullptr);
        break;
      }
  }
  // Visibility changes how much space siblings get, so a layout pass is requested as well as a
  // repaint.
  NeedParentUpdate();
  if (manager_) manager_->Invalidate();
}

bool CControlUI::IsReallyVisible() const {
  // Effective visibility needs this control and every ancestor to be visible.
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Hot and pushed are cleared so a control that is enabled again does not come back looking
  // pressed.
  if (!enabled) state_ &= ~(kStateHot | kStatePushed);
  // Unlike SetVisible, only focus held by this exact control is dropped; CContainerUI::SetEnabled
  // handles repainting the children.
  if (!enabled && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  Invalidate();
}

bool CControlUI::IsReallyEnabled() const {
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->enabled_) return false;
  return true;
}

void CControlUI::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControlUI::SetState(uint32_t flags, bool on) {
  uint32_t before = state_;
  state_ = on ? (state_ | flags) : (state_ & ~flags);
  // Repaints only when the flags actually changed, so repeated hover events cost nothing.
  if (state_ != before) Invalidate();
}

void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  // Scratch values shared by the branches; when a parse fails the property stays as it was.
  Rect r;
  Color c = 0;
  int n = 0;
  bool b = false;
  if (name == "name") SetName(std::string(value));
  else if (name == "text") SetText(value);
  else if (name == "tooltip") SetToolTip(value);
  else if (name == "accname") accName_ = std::string(value);
  else if (name == "pos") {
    if (ParseRect(value, r)) {
      fixedRect_ = r;
      // An explicit width attribute wins whatever the order: if it came first, widthGiven_ stops
      // pos from overriding it, and if it comes later it overwrites. For example pos
      // "10,20,110,50" alone gives a fixed width of 100 and height of 30; an empty or inverted
      // rect keeps the previous size.
      if (!widthGiven_) fixedWidth_ = r.right > r.left ? r.right - r.left : fixedWidth_;
      if (!heightGiven_) fixedHeight_ = r.bottom > r.top ? r.bottom - r.top : fixedHeight_;
      NeedParentUpdate();
    }
  } else if (name == "float") {
    if (ParseBool(value, b)) SetFloat(b);
  } else if (name == "width") {
    if (ParseInt(value, n)) {
      widthGiven_ = true;
      SetFixedWidth(n);
    }
  } else if (name == "height") {
    if (ParseInt(value, n)) {
      heightGiven_ = true;
      SetFixedHeight(n);
    }
  } else if (name == "minwidth") {
    if (ParseInt(value, n)) minWidth_ = n;
  } else if (name == "maxwidth") {
    if (ParseInt(value, n)) maxWidth_ = n;
  } else if (name == "minheight") {
    if (ParseInt(value, n)) minHeight_ = n;
  } else if (name == "maxheight") {
    if (ParseInt(value, n)) maxHeight_ = n;
  } else if (name == "padding") {
    if (ParseRect(value, r)) padding_ = r, NeedParentUpdate();
  } else if (name == "visible") {
    if (ParseBool(value, b)) SetVisible(b);
  } else if (name == "enabled") {
    if (ParseBool(value, b)) SetEnabled(b);
  } else if (name == "mouse") {
    if (ParseBool(value, b)) mouse_ = b;
  } else if (name == "keyboard") {
    if (ParseBool(value, b)) keyboard_ = b;
  } else if (name == "font") {
    if (ParseInt(value, n)) SetFont(n);
  } else if (name == "textcolor") {
    if (ParseColor(value, c)) SetTextColor(c);
  } else if (name == "disabledtextcolor") {
    if (ParseColor(value, c)) SetDisabledTextColor(c);
  } else if (name == "bkcolor") {
    if (ParseColor(value, c)) SetBkColor(c);
  } else if (name == "bkimage") SetBkImage(value);
  else if (name == "bordersize") {
    if (ParseInt(value, n)) SetBorderSize(n);
  } else if (name == "bordercolor") {
    if (ParseColor(value, c)) SetBorderColor(c);
  } else if (name == "focusbordercolor") {
    if (ParseColor(value, c)) focusBorderColor_ = c, Invalidate();
  } else if (name == "borderround") {
    Size s;
    // Accepts either a size, of which only the first value is used, or a single integer.
    if (ParseSize(value, s)) borderRound_ = s.cx, Invalidate();
    else if (ParseInt(value, n)) borderRound_ = n, Invalidate();
  } else if (name == "align" || name == "valign") {
    // Both attribute names share one parser, so either may set both axes; it repaints even when no
    // word matched.
    ParseAlign(value, align_, valign_);
    Invalidate();
  } else if (name == "textpadding") {
    if (ParseRect(value, r)) SetTextPadding(r);
  } else if (name == "cursor") {
    // Any value other than "hand" or "ibeam" resets the cursor to the arrow.
    cursor_ = value == "hand" ? Cursor::Hand : value == "ibeam" ? Cursor::IBeam : Cursor::Arrow;
  } else if (name == "showhtml") {
    if (ParseBool(value, b)) SetShowHtml(b);
  } else if (name == "wordbreak") {
    if (ParseBool(value, b)) wordBreak_ = b, Invalidate();
  } else if (name == "endellipsis") {
    if (ParseBool(value, b)) endEllipsis_ = b, Invalidate();
  }
  // anything else: not ours, ignored
}

// Parses space-separated key="value" pairs and applies each one at once. Parsing stops at the
// first malformed pair (no '=', no opening quote right after it, or no closing quote), leaving
// earlier pairs applied. Values cannot contain a double quote because there is no escaping. For
// example `name="ok" text="Hi"` calls SetAttribute("name", "ok") then SetAttribute("text", "Hi").
void CControlUI::ApplyAttributeList(std::string_view list) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t eq = list.find('=', i);
    if (eq == std::string_view::npos) return;
    std::string_view key = list.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    i = eq + 1;
    if (i >= list.size() || list[i] != '"') return;
    size_t close = list.find('"', i + 1);
    if (close == std::string_view::npos) return;
    SetAttribute(key, list.substr(i + 1, close - i - 1));
    i = close + 1;
  }
}

void CControlUI::SetPos(const Rect& rect) {
  // Both the old and the new rectangle are invalidated so the vacated area and the newly covered
  // area are repainted.
  if (rect == rect_) return;
  Invalidate();
  rect_ = rect;
  Invalidate();
}

void CControlUI::SetFloat(bool value) {
  if (float_ == value) return;
  float_ = value;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(Point xy) {
  int w = fixedRect_.Width(), h = fixedRect_.Height();
  // Moves the fixed rect and keeps its size; an inverted fixed rect collapses to zero size at the
  // new corner.
  fixedRect_ = {xy.x, xy.y, xy.x + std::max(0, w), xy.y + std::max(0, h)};
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative sizes are ignored and the old value kept.
  if (cx < 0) return;
  fixedWidth_ = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  fixedHeight_ = cy;
  NeedParentUpdate();
}

// A zero dimension means the control has no size of its own, which the layouts treat as "fill" or
// "share what remains".
Size CControlUI::EstimateSize(Size) { return {fixedWidth_, fixedHeight_}; }

void CControlUI::SetBkColor(Color color) { bkColor_ = color, Invalidate(); }
void CControlUI::SetBkImage(std::string_view d) { bkImage_ = std::string(d), Invalidate(); }
void CControlUI::SetBorderColor(Color color) { borderColor_ = color, Invalidate(); }
void CControlUI::SetBorderSize(int size) { borderSize_ = std::max(0, size), Invalidate(); }
void CControlUI::SetTextColor(Color color) { textColor_ = color, textColorSet_ = true, Invalidate(); }
void CControlUI::SetDisabledTextColor(Color color) { disabledTextColor_ = color, disabledTextColorSet_ = true, Invalidate(); }
void CControlUI::SetFont(int id) { font_ = id, Invalidate(); }
void CControlUI::SetTextPadding(const Rect& padding) { textPadding_ = padding, Invalidate(); }

// Font ids are resolved through the manager, so a detached control always uses the fallback font.
const FontSpec& CControlUI::Font() const { return manager_ ? manager_->GetFont(font_) : FallbackFont(); }

Color CControlUI::ActiveTextColor() const {
  // Uses the "set" flags rather than a zero test, so an explicitly set color of 0 is honored; the
  // enabled check covers all ancestors.
  if (!IsReallyEnabled()) return disabledTextColorSet_ ? disabledTextColor_ : 0xFF9CA3AFu;
  return textColorSet_ ? textColor_ : 0xFF1F2937u;
}

TextBlock CControlUI::MakeTextBlock(std::string_view text, Color color) const {
  TextBlock block;
  // Inline markup is only parsed with a manager, because the font ids it names are looked up
  // through the manager.
  if (showHtml_ && manager_) {
    CPaintManagerUI* pm = manager_;
    block = internal::ParseInlineMarkup(text, Font(), color, [pm](int id) -> const FontSpec& { return pm->GetFont(id); });
  } else {
    block = TextBlock::Plain(std::string(text), Font(), color);
  }
  block.align = align_;
  block.valign = valign_;
  block.wordBreak = wordBreak_;
  block.ellipsis = endEllipsis_;
  return block;
}

void CControlUI::DoPaint(ICanvas& canvas, const Rect& dirty) {
  // Later layers paint over earlier ones; children paint inside this control's clip before the
  // border so the border stays on top of them.
  if (rect_.Intersect(dirty).IsEmpty()) return;
  canvas.Save();
  canvas.Clip(rect_);
  PaintBkColor(canvas);
  PaintBkImage(canvas);
  PaintStatusImage(canvas);
  PaintText(canvas);
  PaintChildren(canvas, dirty);
  PaintBorder(canvas);
  canvas.Restore();
  // Drawn after Restore because the ring lies outside rect_ and would be clipped away;
  // Invalidate's 3 px margin covers that ring.
  PaintFocusMark(canvas);
}

void CControlUI::PaintBkColor(ICanvas& canvas) { canvas.FillRect(rect_, bkColor_, borderRound_); }

void CControlUI::PaintBkImage(ICanvas& canvas) {
  if (!bkImage_.empty()) DrawImage(canvas, bkImage_);
}

void CControlUI::PaintBorder(ICanvas& canvas) {
  // The focus border color is used only when its alpha is non-zero, so a zero-alpha value means
  // "not set".
  Color c = (IsFocused() && AlphaOf(focusBorderColor_)) ? focusBorderColor_ : borderColor_;
  if (borderSize_ > 0) canvas.StrokeRect(rect_, borderSize_, c, borderRound_);
}

void CControlUI::PaintFocusMark(ICanvas& canvas) {
  if (!(state_ & kStateFocused) || !(state_ & kStateFocusMark)) return;
  // A 2 px accent ring at 40% opacity just outside the control.
  Rect ring{rect_.left - 2, rect_.top - 2, rect_.right + 2, rect_.bottom + 2};
  canvas.StrokeRect(ring, 2, 0x661398F0u, borderRound_ + 2);
}

// Returns false whenever nothing was drawn, which lets callers fall through to their next image
// choice. A destination in the descriptor is offset from the top-left of the target area, and the
// descriptor's fade is scaled by alpha: fade 200 with alpha 128 gives 200 * 128 / 255 = 100.
bool CControlUI::DrawImage(ICanvas& canvas, std::string_view descriptor, const Rect* dest, uint8_t alpha) {
  if (!manager_) return false;
  ImageDescriptor d;
  if (!ParseImageDescriptor(descriptor, d) || d.IsEmpty()) return false;
  ImagePtr image = manager_->GetImage(d);
  if (!image) return false;
  Rect area = dest ? *dest : rect_;
  if (d.hasDest) area = d.dest.Offset(area.left, area.top);
  Rect source = d.hasSource ? d.source : Rect{0, 0, image->LogicalWidth(), image->LogicalHeight()};
  canvas.DrawImage(*image, source, area, d.corner, static_cast<uint8_t>(d.fade * alpha / 255), d.hole);
  return true;
}

void CControlUI::Invalidate() {
  // The 3 px margin also repaints the focus ring drawn just outside the control.
  if (manager_) manager_->Invalidate(Rect{rect_.left - 3, rect_.top - 3, rect_.right + 3, rect_.bottom + 3});
}

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
  // Sends the same manager-wide layout request as NeedUpdate.
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::DoEvent(UIEvent& event) {
  switch (event.type) {
    case UIEvent::MouseEnter:
      SetState(kStateHot, true);
      break;
    case UIEvent::MouseLeave:
      SetState(kStateHot, false);
      break;
    case UIEvent::SetFocus:
      state_ |= kStateFocused;
      // The focus ring only shows when focus arrived by keyboard; KillFocus clears both flags
      // together.
      if (event.byKeyboard) state_ |= kStateFocusMark;
      Invalidate();
      break;
    case UIEvent::KillFocus:
      state_ &= ~(kStateFocused | kStateFocusMark);
      Invalidate();
      break;
    default:
      break;
  }
}

CControlUI* CControlUI::FindControl(const std::function<bool(CControlUI*)>& visit) {
  // Returns the first control for which visit is true; a plain control only visits itself, while
  // containers also walk their children depth-first.
  return visit(this) ? this : nullptr;
}

CControlUI* CControlUI::FindControlAt(Point point) {
  // Hidden controls, points outside rect_ and controls with mouse input turned off are not hit;
  // ancestors have already checked their own visibility.
  if (!visible_ || !rect_.Contains(point) || !mouse_) return nullptr;
  return this;
}

// Returns the explicit accessible name first, then the text with markup stripped and line breaks
// turned into spaces, then the tooltip.
std::string CControlUI::GetAccessibleName() const {
  if (!accName_.empty()) return accName_;
  std::string t = showHtml_ ? internal::StripInlineMarkup(GetText()) : GetText();
  for (char& c : t)
    if (c == '\n') c = ' ';
  if (!t.empty()) return t;
  return toolTip_;
}

// ================================================================ CContainerUI

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  // Children are owned; each child's own destructor releases it from the manager.
  for (CControlUI* c : items_) delete c;
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Takes ownership of control. An index outside 0..count appends, so with 3 items index 7 becomes
// 3. With a manager, Init runs on every control in the added subtree, because the visitor always
// returns false; without one, no Init is run here.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control) return false;
  if (index < 0 || index > GetCount()) index = GetCount();
  items_.insert(items_.begin() + index, control);
  if (manager_) {
    control->SetManager(manager_, this);
    control->FindControl([](CControlUI* c) {
      c->Init();
      return false;
    });
    if (manager_->Host()) manager_->Host()->AccessibilityChanged();
  } else {
    control->SetManager(nullptr, this);
  }
  NeedUpdate();
  return true;
}

// Only direct children are searched; a found control is deleted, so the caller's pointer is
// dangling after a true result.
bool CContainerUI::Remove(CControlUI* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return false;
  items_.erase(it);
  delete control;
  NeedUpdate();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
  return true;
}

bool CContainerUI::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  return Remove(items_[index]);
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  // items_ is already empty before any child is deleted, so nothing reaching this container during
  // deletion sees a half-deleted list.
  items.swap(items_);
  for (CControlUI* c : items) delete c;
  NeedUpdate();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[index] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void CContainerUI::SetInset(const Rect& inset) {
  inset_ = inset;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  childPadding_ = padding;
  NeedUpdate();
}

void CContainerUI::SetAttribute(std::string_view name, std::string_view value) {
  Rect r;
  int n = 0;
  if (name == "inset") {
    if (ParseRect(value, r)) SetInset(r);
  } else if (name == "childpadding") {
    if (ParseInt(value, n)) SetChildPadding(n);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Recursion through container children carries the manager down the whole subtree, with each
  // child getting this container as its parent.
  for (CControlUI* c : items_) c->SetManager(manager, this);
}

void CContainerUI::SetPos(const Rect& rect) {
  CControlUI::SetPos(rect);
  // Runs even when the rect is unchanged, because the base SetPos returns early on that but
  // children may still need placing.
  LayoutChildren(rect_.Deflate(inset_));
}

// A float's fixed rect is an offset from the parent's top-left. Width comes from the fixed width,
// else the fixed rect's width, else the estimate; height likewise. For example a parent at (100,
// 50), no fixed size and fixed rect {10, 5, 60, 25} gives {110, 55, 160, 75}.
void CContainerUI::PlaceFloat(CControlUI* child, const Rect& parent) {
  const Rect& pos = child->GetFixedRect();
  Size est = child->EstimateSize({parent.Width(), parent.Height()});
  int w = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : pos.right > pos.left ? pos.right - pos.left : est.cx;
  int h = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : pos.bottom > pos.top ? pos.bottom - pos.top : est.cy;
  int x = parent.left + pos.left, y = parent.top + pos.top;
  child->SetPos({x, y, x + std::max(0, w), y + std::max(0, h)});
}

void CContainerUI::LayoutChildren(const Rect& area) {
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      // Floats are placed against the whole control rect, not the inset area.
      PlaceFloat(c, rect_);
      continue;
    }
    const Rect& p = c->GetPadding();
    // Each non-floating child gets the whole area minus its padding; a positive estimate sets its
    // width or height from the top-left corner, zero leaves it filling that dimension.
    Rect r = area.Deflate(p);
    Size est = c->EstimateSize({r.Width(), r.Height()});
    if (est.cx > 0) r.right = r.left + std::min(est.cx, r.Width() > 0 ? std::max(est.cx, 0) : est.cx);
    if (est.cy > 0) r.bottom = r.top + est.cy;
    c->SetPos(r);
  }
}

void CContainerUI::PaintChildren(ICanvas& canvas, const Rect& dirty) {
  // List order is paint order, so later children appear on top.
  for (CControlUI* c : items_)
    if (c->IsVisible()) c->DoPaint(canvas, dirty);
}

CControlUI* CContainerUI::FindControl(const std::function<bool(CControlUI*)>& visit) {
  if (visit(this)) return this;
  for (CControlUI* c : items_)
    if (CControlUI* found = c->FindControl(visit)) return found;
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(Point point) {
  if (!visible_ || !rect_.Contains(point)) return nullptr;
  // The last child painted is on top.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (CControlUI* found = (*it)->FindControlAt(point)) return found;
  // Children are searched even when this container ignores the mouse; the container itself is
  // returned only if it takes mouse input.
  return mouse_ ? this : nullptr;
}

void CContainerUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  // Children's effective enabled state depends on their ancestors, so they must repaint even
  // though their own flags did not change.
  for (CControlUI* c : items_) c->Invalidate();
}

// ================================================================ layouts

// Lays the non-floating children one after another along one axis: those with a size of their own
// get it, the rest share what remains; across the axis a child takes its own size or the whole area.
void CContainerUI::LayoutInLine(const Rect& area, bool vertical) {
  std::vector<CControlUI*> flow;
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) PlaceFloat(c, rect_);
    else flow.push_back(c);
  }
  if (flow.empty()) return;
  // Main-axis and cross-axis views of sizes, paddings and limits.
  auto along = [vertical](const Size& s) { return vertical ? s.cy : s.cx; };
  auto across = [vertical](const Size& s) { return vertical ? s.cx : s.cy; };
  auto padBefore = [vertical](const Rect& p) { return vertical ? p.top : p.left; };
  auto padAfter = [vertical](const Rect& p) { return vertical ? p.bottom : p.right; };
  auto padSide = [vertical](const Rect& p) { return vertical ? p.left : p.top; };
  auto padOtherSide = [vertical](const Rect& p) { return vertical ? p.right : p.bottom; };
  auto clampAlong = [vertical](CControlUI* c, int v) {
    return vertical ? std::clamp(v, c->GetMinHeight(), c->GetMaxHeight())
                    : std::clamp(v, c->GetMinWidth(), c->GetMaxWidth());
  };
  auto clampAcross = [vertical](CControlUI* c, int v) {
    return vertical ? std::clamp(v, c->GetMinWidth(), c->GetMaxWidth())
                    : std::clamp(v, c->GetMinHeight(), c->GetMaxHeight());
  };
  const int length = vertical ? area.Height() : area.Width();
  const int breadth = vertical ? area.Width() : area.Height();
  const int start = vertical ? area.top : area.left;
  const int side = vertical ? area.left : area.top;

  // First pass sums the space already claimed on the main axis: each child's padding, each clamped
  // positive estimate, and the gaps; children with no estimate are counted as auto.
  int fixedSum = 0, autoCount = 0;
  std::vector<Size> est(flow.size());
  for (size_t i = 0; i < flow.size(); ++i) {
    est[i] = flow[i]->EstimateSize({area.Width(), area.Height()});
    const Rect& p = flow[i]->GetPadding();
    fixedSum += padBefore(p) + padAfter(p);
    if (along(est[i]) > 0) fixedSum += clampAlong(flow[i], along(est[i]));
    else ++autoCount;
  }
  // There is one gap fewer than children; flow is known to be non-empty here, so the unsigned
  // subtraction cannot wrap.
  fixedSum += childPadding_ * static_cast<int>(flow.size() - 1);
  // When fixed sizes overflow the area, auto children share nothing and get only their clamped
  // minimum.
  int remain = std::max(0, length - fixedSum);
  int pos = start;
  int autoLeft = autoCount;
  for (size_t i = 0; i < flow.size(); ++i) {
    CControlUI* c = flow[i];
    const Rect& p = c->GetPadding();
    int main = along(est[i]);
    if (main <= 0) {
      // Each auto child takes the space left divided by the auto children still to place, so
      // rounding leftovers and clamping effects pass to later ones. For example with length 300, a
      // fixed child of 100, two auto children and a gap of 10, fixedSum is 120 and remain 180,
      // giving 90 and 90; with remain 181 they get 90 and 91.
      main = clampAlong(c, autoLeft > 0 ? remain / autoLeft : 0);
      remain -= main;
      --autoLeft;
    } else {
      main = clampAlong(c, main);
    }
    const int cross =
        clampAcross(c, across(est[i]) > 0 ? across(est[i]) : breadth - padSide(p) - padOtherSide(p));
    pos += padBefore(p);
    const int s = side + padSide(p);
    c->SetPos(vertical ? Rect{s, pos, s + cross, pos + main} : Rect{pos, s, pos + main, s + cross});
    pos += main + padAfter(p) + childPadding_;
  }
}

void CVerticalLayoutUI::LayoutChildren(const Rect& area) { LayoutInLine(area, true); }

void CHorizontalLayoutUI::LayoutChildren(const Rect& area) { LayoutInLine(area, false); }

// ================================================================ CLabelUI

void CLabelUI::SetAttribute(std::string_view name, std::string_view value) { CControlUI::SetAttribute(name, value); }

void CLabelUI::PaintText(ICanvas& canvas) {
  std::string text = GetText();
  if (text.empty()) {
    // Cleared so DoEvent stops hit-testing links from text that is no longer shown.
    linkRects_.clear();
    return;
  }
  TextBlock block = MakeTextBlock(text, ActiveTextColor());
  // The link under the mouse is drawn underlined.
  if (hotLink_ >= 0)
    for (TextRun& r : block.runs)
      if (r.link == hotLink_) r.underline = true;
  // Link rectangles are only collected with markup on, since plain text has no links.
  canvas.DrawText(block, rect_.Deflate(textPadding_), showHtml_ ? &linkRects_ : nullptr);
}

Size CLabelUI::EstimateSize(Size available) { return CControlUI::EstimateSize(available); }

void CLabelUI::DoEvent(UIEvent& event) {
  if (showHtml_ && !linkRects_.empty()) {
    // If link rectangles overlap, the later one in the list wins.
    int at = -1;
    for (auto& [link, r] : linkRects_)
      if (r.Contains(event.point)) at = link;
    if (event.type == UIEvent::MouseMove || event.type == UIEvent::MouseEnter) {
      if (at != hotLink_) {
        hotLink_ = at;
        Invalidate();
      }
      // The hand cursor shows over a link, otherwise the control's own cursor.
      if (manager_ && manager_->Host()) manager_->Host()->SetCursor(at >= 0 ? Cursor::Hand : cursor_);
    } else if (event.type == UIEvent::MouseLeave) {
      if (hotLink_ >= 0) hotLink_ = -1, Invalidate();
    } else if (event.type == UIEvent::ButtonDown) {
      // Pressing only counts when it starts on a link.
      if (at >= 0) SetState(kStatePushed, true);
    } else if (event.type == UIEvent::ButtonUp) {
      bool was = state_ & kStatePushed;
      SetState(kStatePushed, false);
      // A release on any link after a press on a link sends the click, with the link number plus
      // one as the value.
      if (was && at >= 0 && IsReallyEnabled() && manager_)
        manager_->SendNotify(this, notify::kClick, static_cast<uint64_t>(at) + 1);
    }
  }
  // The base handler still runs, so hover and focus states stay correct for labels with links.
  CControlUI::DoEvent(event);
}

AccessibleRole CLabelUI::GetAccessibleRole() const {
  // With markup on, text containing "{l" is reported as a link; a text-less control with a
  // background image reads as an image.
  if (showHtml_ && text_.find("{l") != std::string::npos) return AccessibleRole::Link;
  if (text_.empty() && !bkImage_.empty()) return AccessibleRole::Image;
  return AccessibleRole::Label;
}

// ================================================================ CButtonUI

CButtonUI::CButtonUI() { align_ = HAlign::Center; }

// Image descriptors are kept raw and parsed at paint time; the state colors are stored without a
// repaint.
void CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  Color c = 0;
  if (name == "normalimage") normalImage_ = value, Invalidate();
  else if (name == "hotimage") hotImage_ = value, Invalidate();
  else if (name == "pushedimage") pushedImage_ = value, Invalidate();
  else if (name == "focusedimage") focusedImage_ = value, Invalidate();
  else if (name == "disabledimage") disabledImage_ = value, Invalidate();
  else if (name == "hottextcolor") { if (ParseColor(value, c)) hotTextColor_ = c; }
  else if (name == "pushedtextcolor") { if (ParseColor(value, c)) pushedTextColor_ = c; }
  else if (name == "hotbkcolor") { if (ParseColor(value, c)) hotBkColor_ = c; }
  else if (name == "pushedbkcolor") { if (ParseColor(value, c)) pushedBkColor_ = c; }
  else if (name == "disabledbkcolor") { if (ParseColor(value, c)) disabledBkColor_ = c; }
  else if (name == "hotbordercolor") { if (ParseColor(value, c)) hotBorderColor_ = c; }
  else CLabelUI::SetAttribute(name, value);
}

bool CButtonUI::Activate() {
  // Shared by mouse release and any other activation path; disabled, hidden or detached buttons
  // refuse.
  if (!IsReallyEnabled() || !IsReallyVisible() || !manager_) return false;
  manager_->SendNotify(this, notify::kClick);
  return true;
}

void CButtonUI::DoEvent(UIEvent& event) {
  // A disabled button gets only the base hover and focus handling, skipping the label's link
  // handling.
  if (!IsReallyEnabled()) {
    CControlUI::DoEvent(event);
    return;
  }
  switch (event.type) {
    case UIEvent::ButtonDown:
    case UIEvent::DoubleClick:
      SetState(kStatePushed, true);
      // Press, double click and release return early, so the label's link handling never sees
      // them.
      return;
    case UIEvent::MouseMove:
      // Pressed look only while the mouse is still inside.
      if (manager_ && manager_->GetCapture() == this) SetState(kStateHot, rect_.Contains(event.point));
      break;
    case UIEvent::ButtonUp: {
      bool was = state_ & kStatePushed;
      SetState(kStatePushed, false);
      // A release outside the button clears the press without activating.
      if (was && rect_.Contains(event.point)) Activate();
      return;
    }
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::PaintBkColor(ICanvas& canvas) {
  Color c = bkColor_;
  if (!IsReallyEnabled()) {
    // A zero-alpha state color means "not set", so the plain background is used instead.
    if (AlphaOf(disabledBkColor_)) c = disabledBkColor_;
  } else if ((state_ & kStatePushed) && (state_ & kStateHot) && AlphaOf(pushedBkColor_)) {
    c = pushedBkColor_;
  } else if ((state_ & kStateHot) && AlphaOf(hotBkColor_)) {
    c = hotBkColor_;
  }
  canvas.FillRect(rect_, c, borderRound_);
}

// The first image that actually draws wins, in the order disabled, pushed while hot, hot, focused,
// normal; an image that fails to load falls through to the next. The normal image is drawn at half
// alpha (128) only when the button is disabled and has no disabled image.
void CButtonUI::PaintStatusImage(ICanvas& canvas) {
  const bool enabled = IsReallyEnabled();
  if (!enabled && !disabledImage_.empty() && DrawImage(canvas, disabledImage_)) return;
  if (enabled && (state_ & kStatePushed) && (state_ & kStateHot) && !pushedImage_.empty() && DrawImage(canvas, pushedImage_)) return;
  if (enabled && (state_ & kStateHot) && !hotImage_.empty() && DrawImage(canvas, hotImage_)) return;
  if (enabled && (state_ & kStateFocused) && !focusedImage_.empty() && DrawImage(canvas, focusedImage_)) return;
  if (!normalImage_.empty()) DrawImage(canvas, normalImage_, nullptr, enabled || !disabledImage_.empty() ? 255 : 128);
}

void CButtonUI::PaintText(ICanvas& canvas) {
  Color c = ActiveTextColor();
  if (IsReallyEnabled()) {
    // A zero state text color means "not set"; the pushed color needs hot as well, matching the
    // pushed background.
    if ((state_ & kStatePushed) && (state_ & kStateHot) && pushedTextColor_ != 0) c = pushedTextColor_;
    else if ((state_ & kStateHot) && (hotTextColor_ != 0)) c = hotTextColor_;
  }
  PaintTextIn(canvas, c);
}

void CButtonUI::PaintTextIn(ICanvas& canvas, Color color) {
  std::string text = GetText();
  if (text.empty()) return;
  TextBlock block = MakeTextBlock(text, color);
  canvas.DrawText(block, rect_.Deflate(textPadding_), showHtml_ ? &linkRects_ : nullptr);
}

// ================================================================ CCheckBoxUI

void CCheckBoxUI::SetAttribute(std::string_view name, std::string_view value) {
  bool b = false;
  Color c = 0;
  if (name == "selected") {
    // Loading the attribute sets the state without sending a select-changed notification.
    if (ParseBool(value, b)) Selected(b, false);
  } else if (name == "selectedimage") selectedImage_ = value, Invalidate();
  else if (name == "selectedhotimage") selectedHotImage_ = value, Invalidate();
  else if (name == "selectedpushedimage") selectedPushedImage_ = value, Invalidate();
  else if (name == "selecteddisabledimage") selectedDisabledImage_ = value, Invalidate();
  else if (name == "selectedtextcolor") { if (ParseColor(value, c)) selectedTextColor_ = c; }
  else if (name == "selectedbkcolor") { if (ParseColor(value, c)) selectedBkColor_ = c; }
  else CButtonUI::SetAttribute(name, value);
}

void CCheckBoxUI::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  // Keeps the selected flag in the state bits in step with selected_.
  state_ = selected ? (state_ | kStateSelected) : (state_ & ~kStateSelected);
  Invalidate();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
  // The notification value is 1 for selected and 0 for cleared.
  if (notify && manager_) manager_->SendNotify(this, notify::kSelectChanged, selected ? 1 : 0);
}

bool CCheckBoxUI::Activate() {
  if (!IsReallyEnabled() || !IsReallyVisible() || !manager_) return false;
  // Toggles first, so the select-changed notification is sent before the click.
  Selected(!selected_, true);
  manager_->SendNotify(this, notify::kClick);
  return true;
}

void CCheckBoxUI::PaintBkColor(ICanvas& canvas) {
  // A set selected background overrides every other state color, including the disabled one.
  if (selected_ && AlphaOf(selectedBkColor_)) canvas.FillRect(rect_, selectedBkColor_, borderRound_);
  else CButtonUI::PaintBkColor(canvas);
}

void CCheckBoxUI::PaintStatusImage(ICanvas& canvas) {
  if (selected_) {
    const bool enabled = IsReallyEnabled();
    if (!enabled && !selectedDisabledImage_.empty() && DrawImage(canvas, selectedDisabledImage_)) return;
    // Unlike the button's pushed image, the selected pushed image does not require hot.
    if (enabled && (state_ & kStatePushed) && !selectedPushedImage_.empty() && DrawImage(canvas, selectedPushedImage_)) return;
    if (enabled && (state_ & kStateHot) && !selectedHotImage_.empty() && DrawImage(canvas, selectedHotImage_)) return;
    if (!selectedImage_.empty() && DrawImage(canvas, selectedImage_, nullptr, enabled ? 255 : 128)) return;
  }
  // Falls back to the button's own images when no selected image draws.
  CButtonUI::PaintStatusImage(canvas);
}

void CCheckBoxUI::PaintText(ICanvas& canvas) {
  Color c = ActiveTextColor();
  // The selected text color takes precedence over the hot color, and both apply only when enabled.
  if (selected_ && selectedTextColor_ != 0 && IsReallyEnabled()) c = selectedTextColor_;
  else if (IsReallyEnabled() && (state_ & kStateHot) && hotTextColor_ != 0) c = hotTextColor_;
  PaintTextIn(canvas, c);
}

// ================================================================ CProgressUI

void CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  int n = 0;
  bool b = false;
  Color c = 0;
  if (name == "min") {
    if (ParseInt(value, n)) SetMinValue(n);
  } else if (name == "max") {
    if (ParseInt(value, n)) SetMaxValue(n);
  } else if (name == "value") {
    if (ParseInt(value, n)) SetValue(n);
  } else if (name == "hor") {
    if (ParseBool(value, b)) horizontal_ = b, Invalidate();
  } else if (name == "foreimage") {
    foreImage_ = value, Invalidate();
  } else if (name == "forecolor") {
    if (ParseColor(value, c)) foreColor_ = c, Invalidate();
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::SetValue(int value) {
  // The upper bound never falls below min_, so std::clamp always gets an ordered range. With min 0
  // and max 100, 150 becomes 100; with min 50 and max 10, any value becomes 50. Values are clamped
  // against the range known so far, so attribute order matters.
  value = std::clamp(value, min_, std::max(min_, max_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
}

void CProgressUI::SetMinValue(int value) {
  min_ = value;
  // Raising the minimum pulls the value up with it; max_ is not touched.
  value_ = std::max(value_, min_);
  Invalidate();
}

void CProgressUI::SetMaxValue(int value) {
  max_ = value;
  // Lowering the maximum pulls the value down, but never below min_.
  value_ = std::min(value_, std::max(min_, max_));
  Invalidate();
}

void CProgressUI::PaintStatusImage(ICanvas& canvas) {
  if (max_ <= min_) return;
  // f is the filled fraction; with min 0, max 200, value 50 and a 120 px wide bar, f is 0.25 and
  // the fill is 30 px. A vertical bar fills upward from the bottom.
  double f = static_cast<double>(value_ - min_) / (max_ - min_);
  Rect r = rect_;
  if (horizontal_) r.right = r.left + static_cast<int>(rect_.Width() * f + 0.5);
  else r.top = r.bottom - static_cast<int>(rect_.Height() * f + 0.5);
  if (r.IsEmpty()) return;
  if (!foreImage_.empty()) {
    ImageDescriptor d;
    // Only a descriptor with no destination and no corner gets the crop treatment; others go to
    // DrawImage below, which stretches them into the filled rect.
    if (ParseImageDescriptor(foreImage_, d) && !d.hasDest && d.corner == Rect{} && manager_) {
      // A plain picture is revealed, not squeezed: the part of it that the value covers.
      if (ImagePtr img = manager_->GetImage(d)) {
        Rect src{0, 0, img->LogicalWidth(), img->LogicalHeight()};
        if (horizontal_) src.right = static_cast<int>(src.right * f + 0.5);
        else src.top = src.bottom - static_cast<int>(src.bottom * f + 0.5);
        // The descriptor's own fade is used here without a hole, as the descriptor's other drawing
        // options are bypassed.
        canvas.DrawImage(*img, src, r, {}, d.fade, false);
        return;
      }
    }
    if (DrawImage(canvas, foreImage_, &r)) return;
  }
  // Fallback fill; the corner radius is limited to half the bar's smaller side, so a 30 by 10 bar
  // with radius 8 uses 5.
  canvas.FillRect(r, foreColor_, std::min(borderRound_, std::min(r.Width(), r.Height()) / 2));
}

std::string CProgressUI::GetAccessibleValue() const {
  // Integer division truncates: min 0, max 3 and value 1 give 33%; an empty or inverted range
  // reads as 0%.
  int pct = max_ > min_ ? (value_ - min_) * 100 / (max_ - min_) : 0;
  return std::to_string(pct) + "%";
}

// ================================================================ CNativeHostUI

CNativeHostUI::~CNativeHostUI() = default;

void* CNativeHostUI::NativeWindow() const { return manager_ && manager_->Host() ? manager_->Host()->NativeWindow() : nullptr; }
void* CNativeHostUI::NativeContainer() const {
  return manager_ && manager_->Host() ? manager_->Host()->NativeContainer() : nullptr;
}

Rect CNativeHostUI::NativeRect() const {
  Point o = manager_ && manager_->Host() ? manager_->Host()->ClientOrigin() : Point{};
  // Control coordinates are turned into host coordinates by adding the host's client origin.
  return rect_.Offset(o.x, o.y);
}

void CNativeHostUI::SetPos(const Rect& rect) {
  bool changed = rect != rect_;
  CControlUI::SetPos(rect);
  // The native side hears of a move only when the rect really changed and the control is attached.
  if (changed && attached_) OnNativeLayout(NativeRect(), IsReallyVisible());
}

void CNativeHostUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // The native side is told even when visibility did not change.
  NotifyVisibility();
}

void CNativeHostUI::Init() {
  // Needs a manager with a host, and runs its attach step only once until NotifyDetach; AddAt's
  // subtree walk is what calls it when a control joins a managed tree.
  if (attached_ || !manager_ || !manager_->Host()) return;
  attached_ = true;
  OnNativeAttach();
  // The native side is placed right after attaching, with the current rect and effective
  // visibility.
  OnNativeLayout(NativeRect(), IsReallyVisible());
}

void CNativeHostUI::NotifyDetach() {
  // Repeated calls do nothing; after a detach, Init can attach again.
  if (!attached_) return;
  attached_ = false;
  OnNativeDetach();
}

void CNativeHostUI::NotifyVisibility() {
  if (attached_) OnNativeLayout(NativeRect(), IsReallyVisible());
}

}  // namespace uikit

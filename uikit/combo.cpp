// The combo box and its drop-down list, drawn above the window's other controls.
#include <algorithm>

#include "uikit/controls.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {
// Row height used for any item without a fixed height, and the wheel's scroll step in the list.
constexpr int kDefaultItemHeight = 28;
}

CComboUI::CComboUI() {
  // The 28-pixel right padding keeps the text clear of the chevron, which is drawn 10 to 18 pixels
  // from the right edge.
  textPadding_ = {8, 0, 28, 0};
  itemTextPadding_ = {8, 0, 8, 0};
}

// A value that fails to parse leaves the previous setting. Only the face images invalidate at
// once; drop-list settings show when the list is next painted.
void CComboUI::SetAttribute(std::string_view name, std::string_view value) {
  Rect r;
  Size s;
  Color c = 0;
  int n = 0;
  if (name == "itemtextpadding") {
    if (ParseRect(value, r)) itemTextPadding_ = r;
  } else if (name == "normalimage") normalImage_ = value, Invalidate();
  else if (name == "hotimage") hotImage_ = value, Invalidate();
  else if (name == "pushedimage") pushedImage_ = value, Invalidate();
  else if (name == "disabledimage") disabledImage_ = value, Invalidate();
  else if (name == "dropboximage") dropBkImage_ = value;
  else if (name == "dropboxsize") {
    if (ParseSize(value, s)) SetDropBoxSize(s);
  } else if (name == "itemselectedbkcolor") {
    if (ParseColor(value, c)) selectedItemBkColor_ = c;
  } else if (name == "itemselectedtextcolor") {
    if (ParseColor(value, c)) selectedItemTextColor_ = c;
  } else if (name == "itemhotbkcolor") {
    if (ParseColor(value, c)) hotItemBkColor_ = c;
  } else if (name == "itemtextcolor") {
    if (ParseColor(value, c)) itemTextColor_ = c;
  } else if (name == "itemfont") {
    if (ParseInt(value, n)) itemFont_ = n;
  } else if (name == "dropboxbkcolor") {
    if (ParseColor(value, c)) dropBkColor_ = c;
  } else if (name == "dropboxbordercolor") {
    if (ParseColor(value, c)) dropBorderColor_ = c;
  } else if (name == "inset" || name == "childpadding") {
    // the items never lay out inside the combo
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

// Focus is taken before the same-index check, so reselecting still focuses. A change updates the
// hot item, repaints, tells accessibility, and sends kItemSelect with the new index and the old
// one.
bool CComboUI::SelectItem(int index, bool takeFocus) {
  if (index < 0 || index >= GetCount()) return false;
  if (takeFocus) SetFocus();
  if (index == curSel_) return true;
  int old = curSel_;
  curSel_ = index;
  hotItem_ = index;
  Invalidate();
  if (manager_) {
    if (manager_->Host()) manager_->Host()->AccessibilityChanged();
    manager_->SendNotify(this, notify::kItemSelect, static_cast<uint64_t>(index), old);
  }
  return true;
}

// Empty when nothing is selected or the selection has no item.
std::string CComboUI::GetText() const {
  CControlUI* item = GetItemAt(curSel_);
  return item ? item->GetText() : std::string();
}

void CComboUI::SetDropBoxSize(Size size) { dropSize_ = size; }

// An out-of-range index also gets the default height.
int CComboUI::ItemHeight(int index) const {
  CControlUI* item = GetItemAt(index);
  int h = item ? item->GetFixedHeight() : 0;
  return h > 0 ? h : kDefaultItemHeight;
}

// List height is the sum of the rows plus 2 for the top and bottom border, capped by dropSize_.cy.
// The list opens 2 pixels below the combo unless it would overflow there and fits above. Client
// 400 high, combo at 300..330, ten 28-pixel rows: h 282, and below would end at 614, so it goes
// above at 16..298. When neither fits, it opens below cut to the client, keeping at least one row.
Rect CComboUI::DropRect() const {
  if (!dropped_ || !manager_) return {};
  int total = 0;
  for (int i = 0; i < GetCount(); ++i) total += ItemHeight(i);
  int h = std::min(total + 2, dropSize_.cy > 0 ? dropSize_.cy : total + 2);
  int w = dropSize_.cx > 0 ? dropSize_.cx : rect_.Width();
  Size client = manager_->GetClientSize();
  Rect below{rect_.left, rect_.bottom + 2, rect_.left + w, rect_.bottom + 2 + h};
  if (below.bottom <= client.cy || rect_.top - 2 - h < 0) {
    if (below.bottom > client.cy) below.bottom = std::max(below.top + ItemHeight(0), client.cy);
    return below;
  }
  return {rect_.left, rect_.top - 2 - h, rect_.left + w, rect_.top - 2};
}

// Opening is refused while disabled or empty. The old rectangle is invalidated before the flag
// flips, because DropRect is empty while closed; the new one is invalidated after. The manager
// holds this combo as the dropped one while it is open.
void CComboUI::ShowDropDown(bool show) {
  if (show && (!IsReallyEnabled() || GetCount() == 0)) show = false;
  if (show == dropped_) return;
  if (manager_) manager_->Invalidate(DropRect());
  dropped_ = show;
  hotItem_ = curSel_;
  if (manager_) {
    manager_->SetDroppedCombo(show ? this : nullptr);
    if (show) {
      // With no selection (curSel_ below 0), the list scrolls to the first row.
      EnsureVisible(std::max(0, curSel_));
      manager_->SendNotify(this, notify::kDropDown);
    }
    manager_->Invalidate(DropRect());
  }
  Invalidate();
}

// Scrolls as little as needed to show `index`, then clamps. With 28-pixel rows and a 112-pixel
// inner height, index 6 spans 168..196, so scrollTop_ becomes 84.
void CComboUI::EnsureVisible(int index) {
  Rect drop = DropRect();
  int inner = drop.Height() - 2, top = 0;
  for (int i = 0; i < index; ++i) top += ItemHeight(i);
  int bottom = top + ItemHeight(index);
  if (top < scrollTop_) scrollTop_ = top;
  if (bottom > scrollTop_ + inner) scrollTop_ = bottom - inner;
  int total = 0;
  for (int i = 0; i < GetCount(); ++i) total += ItemHeight(i);
  scrollTop_ = std::clamp(scrollTop_, 0, std::max(0, total - inner));
}

int CComboUI::ItemAtDrop(Point p) const {
  Rect drop = DropRect();
  if (!drop.Contains(p)) return -1;
  // Rows start one pixel under the border, moved up by the scroll offset.
  int y = drop.top + 1 - scrollTop_;
  for (int i = 0; i < GetCount(); ++i) {
    int h = ItemHeight(i);
    if (p.y >= y && p.y < y + h) return i;
    y += h;
  }
  return -1;
}

bool CComboUI::Activate() {
  if (!IsReallyEnabled() || !IsReallyVisible()) return false;
  ShowDropDown(!dropped_);
  return true;
}

// Positions only the combo itself; the items are never laid out, since they are painted as list
// rows.
void CComboUI::SetPos(const Rect& rect) { CControlUI::SetPos(rect); }

// While the list is closed, the arrow keys and the wheel change the selection directly, clamped to
// the items. Wheel away from the user selects the previous item. With no selection, either arrow
// selects item 0. Losing focus closes the list before the base handles the event.
void CComboUI::DoEvent(UIEvent& event) {
  if (!IsReallyEnabled()) {
    CControlUI::DoEvent(event);
    return;
  }
  switch (event.type) {
    case UIEvent::ButtonDown:
    case UIEvent::DoubleClick:
      SetState(kStatePushed, true);
      ShowDropDown(!dropped_);
      return;
    case UIEvent::ButtonUp:
      SetState(kStatePushed, false);
      return;
    case UIEvent::KeyDown:
      if (event.key.key == Key::Up) {
        event.handled = true;
        SelectItem(std::max(0, curSel_ - 1));
      } else if (event.key.key == Key::Down) {
        event.handled = true;
        SelectItem(std::min(GetCount() - 1, curSel_ + 1));
      }
      return;
    case UIEvent::Wheel:
      event.handled = true;
      SelectItem(std::clamp(curSel_ + (event.wheelDelta > 0 ? -1 : 1), 0, GetCount() - 1));
      return;
    case UIEvent::KillFocus:
      ShowDropDown(false);
      break;
    default:
      break;
  }
  CControlUI::DoEvent(event);
}

// Sees events only while the list is open; true means the list used the event.
bool CComboUI::DropDownEvent(UIEvent& event) {
  if (!dropped_) return false;
  switch (event.type) {
    case UIEvent::MouseMove: {
      int at = ItemAtDrop(event.point);
      if (at >= 0 && at != hotItem_) {
        hotItem_ = at;
        manager_->Invalidate(DropRect());
      }
      // A move is used only inside the list, so the combo under the pointer still gets hover
      // outside it.
      return DropRect().Contains(event.point);
    }
    case UIEvent::ButtonDown:
      if (DropRect().Contains(event.point)) return true;
      // A press elsewhere closes the list; one on the combo itself toggles it there.
      if (rect_.Contains(event.point)) return false;
      ShowDropDown(false);
      return true;
    case UIEvent::ButtonUp: {
      int at = ItemAtDrop(event.point);
      // A release on the border or below the last row is used but picks nothing.
      if (at < 0) return DropRect().Contains(event.point);
      // The list closes before selecting, so the item-select notification finds it closed.
      ShowDropDown(false);
      SelectItem(at);
      return true;
    }
    case UIEvent::Wheel: {
      int total = 0;
      for (int i = 0; i < GetCount(); ++i) total += ItemHeight(i);
      // Each wheel unit scrolls one default row: a delta of 1 moves up 28 pixels.
      scrollTop_ = std::clamp(scrollTop_ - event.wheelDelta * kDefaultItemHeight, 0,
                              std::max(0, total - (DropRect().Height() - 2)));
      manager_->Invalidate(DropRect());
      return true;
    }
    case UIEvent::KeyDown:
      switch (event.key.key) {
        case Key::Up:
          hotItem_ = std::max(0, hotItem_ - 1);
          break;
        case Key::Down:
          hotItem_ = std::min(GetCount() - 1, hotItem_ + 1);
          break;
        case Key::Home:
          hotItem_ = 0;
          break;
        case Key::End:
          hotItem_ = GetCount() - 1;
          break;
        case Key::Enter:
        case Key::Space: {
          int pick = hotItem_;
          ShowDropDown(false);
          if (pick >= 0) SelectItem(pick);
          return true;
        }
        case Key::Escape:
        case Key::Tab:
          ShowDropDown(false);
          // Escape is used up, while Tab is passed on so focus can still move.
          return event.key.key == Key::Escape;
        default:
          // Any other key is swallowed while the list is open.
          return true;
      }
      EnsureVisible(hotItem_);
      manager_->Invalidate(DropRect());
      return true;
    default:
      return false;
  }
}

// Image priority is disabled, then pushed (also while the list is open), then hot, then normal. A
// DrawImage that returns false falls through to the next.
void CComboUI::PaintStatusImage(ICanvas& canvas) {
  const bool enabled = IsReallyEnabled();
  bool drawn = false;
  if (!enabled && !disabledImage_.empty()) drawn = DrawImage(canvas, disabledImage_);
  if (!drawn && enabled && (dropped_ || (state_ & kStatePushed)) && !pushedImage_.empty()) drawn = DrawImage(canvas, pushedImage_);
  if (!drawn && enabled && (state_ & kStateHot) && !hotImage_.empty()) drawn = DrawImage(canvas, hotImage_);
  if (!drawn && !normalImage_.empty()) drawn = DrawImage(canvas, normalImage_);
  if (!drawn) {
    // No picture in the skin: a thin chevron at the right edge.
    int cx = rect_.right - 14, cy = rect_.top + rect_.Height() / 2;
    Color c = enabled ? 0xFF6B7280u : 0xFFD1D5DBu;
    // The chevron points down while closed and flips up while open.
    int d = dropped_ ? -1 : 1;
    canvas.Line({cx - 4, cy - 2 * d}, {cx, cy + 2 * d}, 1, c);
    canvas.Line({cx, cy + 2 * d}, {cx + 4, cy - 2 * d}, 1, c);
  }
}

void CComboUI::PaintText(ICanvas& canvas) {
  std::string text = GetText();
  if (text.empty()) return;
  TextBlock block = MakeTextBlock(text, ActiveTextColor());
  block.ellipsis = true;
  canvas.DrawText(block, rect_.Deflate(textPadding_));
}

// The items are drawn in the open list only (PaintDropDown).
void CComboUI::PaintChildren(ICanvas&, const Rect&) {}

// Painted separately, above the other controls: the shadow, background and border image first,
// then rows clipped inside the 1-pixel border, then the border on top.
void CComboUI::PaintDropDown(ICanvas& canvas) {
  if (!dropped_ || !manager_) return;
  Rect drop = DropRect();
  canvas.Shadow(drop, 6, 4, 0, 2, 0x40000000u);
  canvas.FillRect(drop, dropBkColor_, 4);
  if (!dropBkImage_.empty()) DrawImage(canvas, dropBkImage_, &drop);
  canvas.Save();
  canvas.Clip(drop.Deflate({1, 1, 1, 1}), 3);
  int y = drop.top + 1 - scrollTop_;
  for (int i = 0; i < GetCount(); ++i) {
    int h = ItemHeight(i);
    Rect row{drop.left + 1, y, drop.right - 1, y + h};
    y += h;
    // Rows scrolled entirely out of the list are skipped.
    if (row.bottom < drop.top || row.top > drop.bottom) continue;
    CControlUI* item = GetItemAt(i);
    if (!item || !item->IsVisible()) continue;
    Color text = AlphaOf(itemTextColor_) ? itemTextColor_ : ActiveTextColor();
    if (i == curSel_) {
      canvas.FillRect(row, selectedItemBkColor_);
      text = selectedItemTextColor_;
    } else if (i == hotItem_) {
      canvas.FillRect(row, hotItemBkColor_);
    }
    // Font precedence: the combo's itemfont attribute, then the item's own font, then the combo's.
    const FontSpec& font = manager_->GetFont(itemFont_ >= 0 ? itemFont_ : item->GetFont() >= 0 ? item->GetFont() : font_);
    TextBlock block = TextBlock::Plain(item->GetText(), font, text);
    block.ellipsis = true;
    canvas.DrawText(block, row.Deflate(itemTextPadding_));
    // Under keyboard focus, the hot row gets an outline unless it is the selected row.
    if (i == hotItem_ && i != curSel_ && (state_ & kStateFocusMark)) canvas.StrokeRect(row, 1, 0x661398F0u);
  }
  canvas.Restore();
  canvas.StrokeRect(drop, 1, dropBorderColor_, 4);
}

// Hit-testing stops at the combo, so clicks on the area where items would be reach the combo,
// never an item.
CControlUI* CComboUI::FindControlAt(Point point) { return CControlUI::FindControlAt(point); }

CControlUI* CComboUI::FindControl(const std::function<bool(CControlUI*)>& visit) {
  return CContainerUI::FindControl(visit);
}

}  // namespace uikit

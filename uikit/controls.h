// The controls of the skin markup.
//
// Element      Class                 Kind
// Control      CControlUI            a plain rectangle (colour, image, border)
// Container    CContainerUI          children placed by their own float/pos, else stacked at the inset
// VerticalLayout / HorizontalLayout  children one below / beside the other; fixed sizes first, the
//              CVerticalLayoutUI     rest shared by the children without one
//              CHorizontalLayoutUI
// Label        CLabelUI              text or picture; showhtml (inline markup), wordbreak
// Button       CButtonUI             push button: state images and colours
// CheckBox     CCheckBoxUI           two-state button (also "Option")
// Combo        CComboUI              drop-down list of CListLabelElementUI items
// ListLabelElement CListLabelElementUI  one combo item
// Edit         CEditUI               one-line edit (multiline with multiline="true")
// RichEdit     CRichEditUI           multi-line edit
// Progress     CProgressUI           progress bar
// (custom)     CNativeHostUI         a rectangle where a native child widget lives (the web browser)
//
// Common attributes: name, float, pos, width, height, minwidth, maxwidth, minheight, maxheight,
// padding (margin inside a layout), visible, enabled, mouse, keyboard (false: not focusable), text,
// tooltip, font, textcolor, disabledtextcolor, bkcolor, bkcolor2 (ignored), bkimage, bordersize,
// bordercolor, focusbordercolor, borderround, align ("left", "center", "right"; "top", "vcenter",
// "bottom" for the vertical alignment), valign, textpadding, cursor ("hand", "ibeam", "arrow"),
// showhtml, wordbreak, endellipsis, accname (accessible name when the text does not say it).
// Unknown attributes are ignored. Texts: the four characters "{\n}" become a line break.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/backend.h"
#include "uikit/canvas.h"
#include "uikit/geometry.h"

namespace uikit {

class CPaintManagerUI;
class CContainerUI;

enum ControlState : uint32_t {
  kStateHot = 1,        // the mouse is over it
  kStatePushed = 2,     // the left button went down on it and is still down
  kStateFocused = 4,    // it has the keyboard focus
  kStateSelected = 8,   // a selected check box
  kStateFocusMark = 16, // the focus came from the keyboard: draw the focus ring
};

enum class AccessibleRole { None, Panel, Label, PushButton, CheckBox, ComboBox, ListItem, Entry, Text,
                            ProgressBar, Link, Image, Document };

// An input event routed to one control by the paint manager.
struct UIEvent {
  enum Type { MouseEnter, MouseLeave, MouseMove, ButtonDown, ButtonUp, DoubleClick, RightButtonDown,
              Wheel, KeyDown, Text, Preedit, SetFocus, KillFocus, Timer };
  Type type = MouseMove;
  Point point;              // client coordinates
  uint32_t modifiers = 0;
  KeyEvent key;             // KeyDown
  std::string text;         // Text, Preedit
  size_t cursor = 0;        // Preedit
  uint32_t timerId = 0;     // Timer
  int wheelDelta = 0;
  bool byKeyboard = false;  // SetFocus: the focus moved with Tab / Shift+Tab
  bool handled = false;     // KeyDown, Wheel: the control used it
};

// Replaces each "{\n}" with a line break.
std::string ExpandLineBreaks(std::string_view text);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The element name this class is built from ("Label").
  virtual std::string_view GetClass() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string name);
  CPaintManagerUI* GetManager() const { return manager_; }
  CContainerUI* GetParent() const { return parent_; }
  // Attaches to a window (the paint manager calls this for the whole tree).
  virtual void SetManager(CPaintManagerUI* manager, CContainerUI* parent);
  // Runs once the tree is built and attached.
  virtual void Init() {}

  // ---- text ----
  virtual std::string GetText() const { return text_; }
  virtual void SetText(std::string_view text);
  const std::string& GetToolTip() const { return toolTip_; }
  void SetToolTip(std::string_view text);  // "<n>" becomes a line break

  // ---- visibility, enabling, input ----
  virtual void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  // Visible itself and all its ancestors.
  bool IsReallyVisible() const;
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  // Enabled itself and all its ancestors.
  bool IsReallyEnabled() const;
  void SetMouseEnabled(bool enabled) { mouse_ = enabled; }
  bool IsMouseEnabled() const { return mouse_; }
  // Takes part in Tab / Shift+Tab (buttons, check boxes, combos, edits; keyboard="false" stops it).
  virtual bool IsFocusable() const { return false; }
  void SetFocus();
  bool IsFocused() const { return (state_ & kStateFocused) != 0; }
  uint32_t GetState() const { return state_; }

  // ---- attributes ----
  // Same effect as the attribute in a skin file; unknown names are ignored.
  virtual void SetAttribute(std::string_view name, std::string_view value);
  // Applies a list of name="value" pairs written as in markup: name="value" name2="value2".
  void ApplyAttributeList(std::string_view list);

  // ---- geometry ----
  // The laid-out rectangle in client coordinates.
  const Rect& GetPos() const { return rect_; }
  // Places the control (layouts call this); containers lay out their children here.
  virtual void SetPos(const Rect& rect);
  bool IsFloat() const { return float_; }
  void SetFloat(bool value);
  // The rectangle of "pos" as written (a floating control's position inside its parent).
  const Rect& GetFixedRect() const { return fixedRect_; }
  void SetFixedXY(Point xy);
  Point GetFixedXY() const { return {fixedRect_.left, fixedRect_.top}; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  // 0 when none was given.
  int GetFixedWidth() const { return fixedWidth_; }
  int GetFixedHeight() const { return fixedHeight_; }
  int GetWidth() const { return rect_.Width(); }
  int GetHeight() const { return rect_.Height(); }
  const Rect& GetPadding() const { return padding_; }
  int GetMinWidth() const { return minWidth_; }
  int GetMaxWidth() const { return maxWidth_; }
  int GetMinHeight() const { return minHeight_; }
  int GetMaxHeight() const { return maxHeight_; }
  // The size it asks of a layout; 0 in a direction means "whatever is left".
  virtual Size EstimateSize(Size available);

  // ---- look ----
  void SetBkColor(Color color);
  Color GetBkColor() const { return bkColor_; }
  void SetBkImage(std::string_view descriptor);
  const std::string& GetBkImage() const { return bkImage_; }
  void SetBorderColor(Color color);
  void SetBorderSize(int size);
  void SetTextColor(Color color);
  Color GetTextColor() const { return textColor_; }
  void SetDisabledTextColor(Color color);
  void SetFont(int id);
  int GetFont() const { return font_; }
  void SetTextPadding(const Rect& padding);
  const Rect& GetTextPadding() const { return textPadding_; }
  void SetAlign(HAlign align) { align_ = align; Invalidate(); }
  void SetShowHtml(bool html) { showHtml_ = html; Invalidate(); }
  bool IsShowHtml() const { return showHtml_; }
  Cursor GetCursor() const { return cursor_; }

  // ---- painting ----
  virtual void DoPaint(ICanvas& canvas, const Rect& dirty);
  virtual void PaintBkColor(ICanvas& canvas);
  virtual void PaintBkImage(ICanvas& canvas);
  virtual void PaintStatusImage(ICanvas& canvas) {}
  virtual void PaintText(ICanvas& canvas) {}
  // What lies inside the control, drawn over its text and under its border (a container's children).
  virtual void PaintChildren(ICanvas& canvas, const Rect& dirty) {}
  virtual void PaintBorder(ICanvas& canvas);
  // The 2 px focus ring, when the keyboard brought the focus here.
  virtual void PaintFocusMark(ICanvas& canvas);
  // Draws an image descriptor inside the control (or `dest`); false when the image is missing.
  bool DrawImage(ICanvas& canvas, std::string_view descriptor, const Rect* dest = nullptr, uint8_t alpha = 255);
  void Invalidate();
  // The layout must run again (size, position or visibility changed).
  void NeedUpdate();
  void NeedParentUpdate();

  // ---- input ----
  virtual void DoEvent(UIEvent& event);
  // What Enter or Space does on the focused control: a button clicks, a check box toggles, a combo
  // opens. True when it did something.
  virtual bool Activate() { return false; }

  // ---- tree ----
  // Visits the control and its descendants depth-first in paint order; stops when `visit` is true.
  virtual CControlUI* FindControl(const std::function<bool(CControlUI*)>& visit);
  // The deepest visible, mouse-enabled control at a client point (this one or a descendant).
  virtual CControlUI* FindControlAt(Point point);

  // ---- accessibility ----
  virtual AccessibleRole GetAccessibleRole() const { return AccessibleRole::Panel; }
  // The accessible name: the accname attribute, else the text without markup, else the tool tip.
  virtual std::string GetAccessibleName() const;
  virtual std::string GetAccessibleValue() const { return {}; }

  // Any value the program keeps with the control.
  void SetTag(uintptr_t tag) { tag_ = tag; }
  uintptr_t GetTag() const { return tag_; }

 protected:
  // The text block drawn for GetText() (markup parsed when showhtml).
  TextBlock MakeTextBlock(std::string_view text, Color color) const;
  const FontSpec& Font() const;
  // The state colour and image helpers of derived classes.
  Color ActiveTextColor() const;
  void SetState(uint32_t flags, bool on);

  std::string name_;
  std::string text_;
  std::string toolTip_;
  std::string accName_;
  CPaintManagerUI* manager_ = nullptr;
  CContainerUI* parent_ = nullptr;
  Rect rect_;
  Rect fixedRect_;
  int fixedWidth_ = 0, fixedHeight_ = 0;
  int minWidth_ = 0, maxWidth_ = 9999, minHeight_ = 0, maxHeight_ = 9999;
  Rect padding_;
  bool float_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_ = true;
  bool keyboard_ = true;
  bool showHtml_ = false;
  bool wordBreak_ = false;
  bool endEllipsis_ = false;
  uint32_t state_ = 0;
  Color bkColor_ = 0;
  Color borderColor_ = 0;
  Color focusBorderColor_ = 0;
  Color textColor_ = 0;
  bool textColorSet_ = false;
  Color disabledTextColor_ = 0;
  bool disabledTextColorSet_ = false;
  int borderSize_ = 0;
  int borderRound_ = 0;
  int font_ = -1;
  HAlign align_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Rect textPadding_;
  std::string bkImage_;
  Cursor cursor_ = Cursor::Arrow;
  uintptr_t tag_ = 0;
  bool widthGiven_ = false, heightGiven_ = false;  // width / height attributes win over pos
  std::vector<std::pair<int, Rect>> linkRects_;  // links drawn last time (showhtml)
  int hotLink_ = -1;
};

class CContainerUI : public CControlUI {
 public:
  CContainerUI();
  ~CContainerUI() override;
  std::string_view GetClass() const override { return "Container"; }

  // Takes ownership of `control`. False (and the control deleted) for nullptr-free misuse only.
  bool Add(CControlUI* control);
  bool AddAt(CControlUI* control, int index);
  // Deletes the child.
  bool Remove(CControlUI* control);
  bool RemoveAt(int index);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;

  const Rect& GetInset() const { return inset_; }
  void SetInset(const Rect& inset);
  int GetChildPadding() const { return childPadding_; }
  void SetChildPadding(int padding);

  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetManager(CPaintManagerUI* manager, CContainerUI* parent) override;
  void SetPos(const Rect& rect) override;
  void PaintChildren(ICanvas& canvas, const Rect& dirty) override;
  CControlUI* FindControl(const std::function<bool(CControlUI*)>& visit) override;
  CControlUI* FindControlAt(Point point) override;
  void SetEnabled(bool enabled) override;

 protected:
  // Places a floating child by its pos / width / height inside `parent` (the container's rect).
  void PlaceFloat(CControlUI* child, const Rect& parent);
  // The vertical and horizontal layouts: children one after another along one axis.
  void LayoutInLine(const Rect& area, bool vertical);
  virtual void LayoutChildren(const Rect& area);

  std::vector<CControlUI*> items_;  // owned
  Rect inset_;
  int childPadding_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
 protected:
  void LayoutChildren(const Rect& area) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
 protected:
  void LayoutChildren(const Rect& area) override;
};

class CLabelUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Label"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void PaintText(ICanvas& canvas) override;
  void DoEvent(UIEvent& event) override;
  Size EstimateSize(Size available) override;
  AccessibleRole GetAccessibleRole() const override;
  bool IsWordBreak() const { return wordBreak_; }
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::string_view GetClass() const override { return "Button"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return keyboard_ && IsReallyEnabled() && IsReallyVisible(); }
  void DoEvent(UIEvent& event) override;
  void PaintBkColor(ICanvas& canvas) override;
  void PaintStatusImage(ICanvas& canvas) override;
  void PaintText(ICanvas& canvas) override;
  // Sends "click" (and, for a check box, toggles first).
  bool Activate() override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::PushButton; }

  void SetNormalImage(std::string_view d) { normalImage_ = d; Invalidate(); }
  void SetHotImage(std::string_view d) { hotImage_ = d; Invalidate(); }
  void SetPushedImage(std::string_view d) { pushedImage_ = d; Invalidate(); }
  void SetDisabledImage(std::string_view d) { disabledImage_ = d; Invalidate(); }

 protected:
  // Draws the text (if any) in `color`.
  void PaintTextIn(ICanvas& canvas, Color color);

  std::string normalImage_, hotImage_, pushedImage_, focusedImage_, disabledImage_;
  Color hotTextColor_ = 0, pushedTextColor_ = 0, hotBkColor_ = 0, pushedBkColor_ = 0, disabledBkColor_ = 0;
  Color hotBorderColor_ = 0;
};

class CCheckBoxUI : public CButtonUI {
 public:
  CCheckBoxUI() { align_ = HAlign::Left; }
  std::string_view GetClass() const override { return "CheckBox"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  // Selects or clears; with `notify`, sends "selectchanged" when the state changed.
  void Selected(bool selected, bool notify = true);
  bool Activate() override;
  void PaintStatusImage(ICanvas& canvas) override;
  void PaintBkColor(ICanvas& canvas) override;
  void PaintText(ICanvas& canvas) override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::CheckBox; }

 protected:
  bool selected_ = false;
  std::string selectedImage_, selectedHotImage_, selectedPushedImage_, selectedDisabledImage_;
  Color selectedTextColor_ = 0, selectedBkColor_ = 0;
};

// One item of a combo's list: a label with a fixed height.
class CListLabelElementUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "ListLabelElement"; }
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::ListItem; }
};

class CComboUI : public CContainerUI {
 public:
  CComboUI();
  std::string_view GetClass() const override { return "Combo"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  // The items are the children (CListLabelElementUI); Add / RemoveAll / GetCount / GetItemAt /
  // RemoveAt of the container apply. The selection is -1 when nothing is selected.
  int GetCurSel() const { return curSel_; }
  // Selects an item (without taking the keyboard focus unless asked); sends "itemselect" when the
  // selection changed. False for an index out of range.
  bool SelectItem(int index, bool takeFocus = false);
  std::string GetText() const override;
  void SetDropBoxSize(Size size);
  Size GetDropBoxSize() const { return dropSize_; }
  void SetSelectedItemBkColor(Color color) { selectedItemBkColor_ = color; Invalidate(); }
  void SetHotItemBkColor(Color color) { hotItemBkColor_ = color; Invalidate(); }
  void SetItemTextPadding(const Rect& padding) { itemTextPadding_ = padding; }

  // The drop-down list: drawn above every other control of the window, below the combo (above it
  // when there is no room below), as high as dropboxsize allows, scrolled with the wheel and keys.
  bool IsDropped() const { return dropped_; }
  void ShowDropDown(bool show);
  // The list's rectangle while it is open (client coordinates).
  Rect DropRect() const;
  int HotItem() const { return hotItem_; }

  bool IsFocusable() const override { return keyboard_ && IsReallyEnabled() && IsReallyVisible(); }
  bool Activate() override;
  void SetPos(const Rect& rect) override;
  void DoEvent(UIEvent& event) override;
  void PaintStatusImage(ICanvas& canvas) override;
  void PaintText(ICanvas& canvas) override;
  void PaintChildren(ICanvas& canvas, const Rect& dirty) override;
  // Paints the open list (the paint manager calls it after the tree).
  void PaintDropDown(ICanvas& canvas);
  // Input while the list is open (the paint manager routes it here first); true when used.
  bool DropDownEvent(UIEvent& event);
  CControlUI* FindControlAt(Point point) override;
  CControlUI* FindControl(const std::function<bool(CControlUI*)>& visit) override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::ComboBox; }
  std::string GetAccessibleValue() const override { return GetText(); }

 protected:
  int ItemAtDrop(Point point) const;
  int ItemHeight(int index) const;
  void EnsureVisible(int index);

  int curSel_ = -1;
  int hotItem_ = -1;
  int scrollTop_ = 0;
  bool dropped_ = false;
  Size dropSize_{0, 150};
  Rect itemTextPadding_{4, 0, 4, 0};
  Color selectedItemBkColor_ = 0xFF1398F0u, selectedItemTextColor_ = 0xFFFFFFFFu;
  Color hotItemBkColor_ = 0xFFAFDCFAu, itemTextColor_ = 0;
  int itemFont_ = -1;
  std::string normalImage_, hotImage_, pushedImage_, disabledImage_, dropBkImage_;
  Color dropBkColor_ = 0xFFFFFFFFu, dropBorderColor_ = 0xFFE5E7EBu;
};

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  std::string_view GetClass() const override { return "Edit"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  void SetText(std::string_view text) override;  // no "textchanged": only the user's edits send it
  // The placeholder shown while the text is empty.
  void SetTipValue(std::string_view text) { tipValue_ = ExpandLineBreaks(text); Invalidate(); }
  const std::string& GetTipValue() const { return tipValue_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; Invalidate(); }
  bool IsReadOnly() const { return readOnly_; }
  void SetMaxChar(int count) { maxChar_ = count; }
  void SetPasswordMode(bool on) { password_ = on; Invalidate(); }
  bool IsMultiLine() const { return multiLine_; }
  // Selection and caret, byte offsets into the UTF-8 text.
  void SetSel(size_t start, size_t end);
  void SelectAll();
  size_t GetCaret() const { return caret_; }

  bool IsFocusable() const override { return keyboard_ && IsReallyEnabled() && IsReallyVisible(); }
  void DoEvent(UIEvent& event) override;
  void PaintBkColor(ICanvas& canvas) override;
  void PaintBorder(ICanvas& canvas) override;
  void PaintText(ICanvas& canvas) override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::Entry; }
  std::string GetAccessibleName() const override;
  std::string GetAccessibleValue() const override { return password_ ? std::string() : text_; }

 protected:
  // Replaces the selection with `text` as the user typed it; sends "textchanged".
  void InsertText(std::string_view text);
  void DeleteSelection();
  TextBlock EditBlock(bool withPreedit) const;
  Rect TextArea() const;
  void UpdateTextInput();
  bool KeyDown(const KeyEvent& key);

  std::string tipValue_;
  Color tipValueColor_ = 0xFF6B7280u;
  Color nativeBkColor_ = 0;
  Color focusedBorderColor_ = 0xFF1398F0u;
  bool readOnly_ = false;
  bool multiLine_ = false;
  bool wantReturn_ = false;
  bool password_ = false;
  bool transparent_ = false;
  int maxChar_ = 255;
  size_t caret_ = 0, anchor_ = 0;
  std::string preedit_;
  size_t preeditCursor_ = 0;
  int scrollX_ = 0, scrollY_ = 0;
  bool selecting_ = false;
};

class CRichEditUI : public CEditUI {
 public:
  CRichEditUI();
  std::string_view GetClass() const override { return "RichEdit"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  AccessibleRole GetAccessibleRole() const override { return readOnly_ ? AccessibleRole::Text : AccessibleRole::Entry; }
};

class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  int GetValue() const { return value_; }
  void SetValue(int value);  // kept inside min..max
  void SetMinValue(int value);
  void SetMaxValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  bool IsHorizontal() const { return horizontal_; }
  void PaintStatusImage(ICanvas& canvas) override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::ProgressBar; }
  std::string GetAccessibleValue() const override;

 protected:
  int min_ = 0, max_ = 100, value_ = 0;
  bool horizontal_ = true;
  std::string foreImage_;
  Color foreColor_ = 0;
};

// A rectangle of the window where a native child widget lives (the web browser control derives
// from it). The toolkit paints only its background there; the derived class places its widget in
// the window's native container and follows the callbacks below.
class CNativeHostUI : public CControlUI {
 public:
  ~CNativeHostUI() override;
  std::string_view GetClass() const override { return "NativeHost"; }
  // The window's native objects (GTK: GtkWindow*, GtkFixed*); nullptr offscreen or before the
  // window exists.
  void* NativeWindow() const;
  void* NativeContainer() const;
  // The control's rectangle in the native container's coordinates (logical pixels).
  Rect NativeRect() const;
  // Visible with all its ancestors, in a window that is shown.
  bool IsNativeVisible() const { return IsReallyVisible(); }

  void SetPos(const Rect& rect) override;
  void SetVisible(bool visible) override;
  void Init() override;
  AccessibleRole GetAccessibleRole() const override { return AccessibleRole::Document; }

  // The paint manager calls these (the window is destroyed / an ancestor's visibility changed).
  void NotifyDetach();
  void NotifyVisibility();

 protected:
  // The window's native container exists (after the tree is built); create the widget here.
  virtual void OnNativeAttach() {}
  // The rectangle or the visibility changed: move, resize, show or hide the widget.
  virtual void OnNativeLayout(const Rect& nativeRect, bool visible) {}
  // The window is going away: destroy the widget.
  virtual void OnNativeDetach() {}

 private:
  bool attached_ = false;
};

}  // namespace uikit

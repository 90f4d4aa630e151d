// The one-line edit and the multi-line rich edit: real text input (keyboard and input method), a
// caret, selection with the keyboard and the mouse, the placeholder text.
#include <algorithm>

#include "uikit/controls.h"
#include "uikit/internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

using internal::NextChar;
using internal::PrevChar;

// Text fields show the I-beam pointer, and the text keeps 4 pixels from the left and right edges.
CEditUI::CEditUI() {
  cursor_ = Cursor::IBeam;
  textPadding_ = {4, 0, 4, 0};
}

// Handles the edit's own attributes and passes every other name to the label; a value that fails
// to parse leaves the setting unchanged. For example maxchar="10" caps input at ten characters,
// while 0 or a negative number sets no cap, since InsertText limits only when the value is above
// 0.
void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  bool b = false;
  Color c = 0;
  int n = 0;
  if (name == "readonly") {
    if (ParseBool(value, b)) SetReadOnly(b);
  } else if (name == "multiline") {
    // Turning multi-line on also turns word wrapping on, and turning it off turns both off.
    if (ParseBool(value, b)) multiLine_ = b, wordBreak_ = b;
  } else if (name == "wantreturn") {
    if (ParseBool(value, b)) wantReturn_ = b;
  } else if (name == "tipvalue") {
    SetTipValue(value);
  } else if (name == "tipvaluecolor") {
    if (ParseColor(value, c)) tipValueColor_ = c;
  } else if (name == "nativebkcolor") {
    if (ParseColor(value, c)) nativeBkColor_ = c, Invalidate();
  } else if (name == "focusedbordercolor") {
    if (ParseColor(value, c)) focusedBorderColor_ = c;
  } else if (name == "maxchar") {
    if (ParseInt(value, n)) maxChar_ = n;
  } else if (name == "password") {
    if (ParseBool(value, b)) SetPasswordMode(b);
  } else if (name == "transparent") {
    if (ParseBool(value, b)) transparent_ = b, Invalidate();
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

// Replaces the whole text without a change notification, which only InsertText sends; the caret
// ends up after the last byte with no selection, and both scroll offsets return to the start.
void CEditUI::SetText(std::string_view text) {
  std::string t = ExpandLineBreaks(text);
  // A single-line edit drops every CR and LF byte, so "a\r\nb" becomes "ab".
  if (!multiLine_) t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return ch == '\n' || ch == '\r'; }), t.end());
  text_ = std::move(t);
  caret_ = anchor_ = text_.size();
  scrollX_ = scrollY_ = 0;
  Invalidate();
  UpdateTextInput();
  if (manager_ && manager_->Host()) manager_->Host()->AccessibilityChanged();
}

// Clamps both ends to the text length, then steps each back off any UTF-8 continuation byte. For
// "aé" (bytes 61 C3 A9), SetSel(2, 2) lands on A9 and moves back to 1, the start of é. A start
// after the end gives a backwards selection.
void CEditUI::SetSel(size_t start, size_t end) {
  anchor_ = std::min(start, text_.size());
  caret_ = std::min(end, text_.size());
  // Keep both on character boundaries.
  while (anchor_ > 0 && anchor_ < text_.size() && (static_cast<unsigned char>(text_[anchor_]) & 0xC0) == 0x80) --anchor_;
  while (caret_ > 0 && caret_ < text_.size() && (static_cast<unsigned char>(text_[caret_]) & 0xC0) == 0x80) --caret_;
  Invalidate();
  UpdateTextInput();
}

void CEditUI::SelectAll() { SetSel(0, text_.size()); }

// Prefers the explicit accessible name, then the placeholder, then the tooltip.
std::string CEditUI::GetAccessibleName() const {
  if (!accName_.empty()) return accName_;
  if (!tipValue_.empty()) return tipValue_;
  return toolTip_;
}

// Subtracts the text padding and then the border width from each side; a 100-wide rect with
// padding 4,0,4,0 and border 1 leaves 90.
Rect CEditUI::TextArea() const { return rect_.Deflate(textPadding_).Deflate({borderSize_, borderSize_, borderSize_, borderSize_}); }

// The shown text: bullets for a password, the input method's composition at the caret.
TextBlock CEditUI::EditBlock(bool withPreedit) const {
  std::string shown = text_;
  // In password mode every character, whatever its byte length, becomes one 3-byte bullet, so
  // shown offsets differ from text offsets (see ShownIndex).
  if (password_) {
    shown.clear();
    for (size_t i = 0; i < text_.size(); i = NextChar(text_, i)) shown += "\xE2\x80\xA2";
  }
  // Multi-line text is top-aligned and wrapped; single-line text is centred vertically.
  TextBlock block = TextBlock::Plain(shown, Font(), ActiveTextColor(), align_, multiLine_ ? VAlign::Top : VAlign::Center,
                                     multiLine_);
  // The composition goes into its own underlined run at the caret, with the style of the plain run
  // copied; the run texts come from text_, which is why password mode never shows a composition.
  if (withPreedit && !preedit_.empty() && !password_) {
    TextRun before = block.runs[0], pre = block.runs[0], after = block.runs[0];
    before.text = text_.substr(0, caret_);
    pre.text = preedit_;
    pre.underline = true;
    after.text = text_.substr(caret_);
    block.runs = {before, pre, after};
  }
  return block;
}

namespace {
// Byte offset in the shown text for a byte offset of the real text (password bullets are 3 bytes).
size_t ShownIndex(const std::string& text, size_t index, bool password) {
  if (!password) return index;
  // Counts the characters before `index` and gives three bytes to each: caret 3 in "aé" covers two
  // characters, so the shown offset is 6.
  return internal::CountChars(std::string_view(text).substr(0, index)) * 3;
}
size_t RealIndex(const std::string& text, size_t shown, bool password) {
  if (!password) return shown;
  // Inverse of ShownIndex: shown offset 6 is two bullets, so the loop walks two characters and
  // returns 3 for "aé". An offset inside a bullet rounds down (7 gives 2 characters), and a count
  // past the text stops at its end.
  size_t chars = shown / 3, i = 0;
  while (chars-- > 0 && i < text.size()) i = NextChar(text, i);
  return i;
}
}  // namespace

void CEditUI::PaintBkColor(ICanvas& canvas) {
  if (transparent_) return;
  // A native background colour with nonzero alpha overrides the inherited background colour.
  Color c = AlphaOf(nativeBkColor_) ? nativeBkColor_ : bkColor_;
  canvas.FillRect(rect_, c, borderRound_);
}

void CEditUI::PaintBorder(ICanvas& canvas) {
  if (borderSize_ <= 0) return;
  // The focused border colour applies only while focused and only if its alpha is nonzero.
  Color c = IsFocused() && AlphaOf(focusedBorderColor_) ? focusedBorderColor_ : borderColor_;
  canvas.StrokeRect(rect_, borderSize_, c, borderRound_);
}

void CEditUI::PaintText(ICanvas& canvas) {
  Rect area = TextArea();
  if (area.IsEmpty()) return;
  canvas.Save();
  canvas.Clip(area);
  // With nothing typed and no composition, this draws the placeholder and, for a focused editable
  // field, a one-pixel caret at offset 0, then returns before any scrolling.
  if (text_.empty() && preedit_.empty()) {
    if (!tipValue_.empty()) {
      TextBlock tip = TextBlock::Plain(tipValue_, Font(), tipValueColor_, align_, multiLine_ ? VAlign::Top : VAlign::Center,
                                       multiLine_);
      canvas.DrawText(tip, area);
    }
    if (IsFocused() && !readOnly_) {
      TextBlock empty = EditBlock(false);
      Rect caret = canvas.CaretRect(empty, area, 0);
      canvas.FillRect({caret.left, caret.top, caret.left + 1, caret.bottom}, TextColor(ActiveTextColor()));
    }
    canvas.Restore();
    return;
  }
  TextBlock block = EditBlock(true);
  // Scroll so that the caret stays inside.
  Rect full = area;
  Size textSize = canvas.MeasureText(block, multiLine_ ? area.Width() : 0);
  // `full` is the text's whole layout box, never smaller than the area: a single-line edit widens
  // it to the text width plus 2 pixels, and a multi-line edit grows it to the wrapped text height
  // plus 2.
  if (!multiLine_) full.right = std::max(area.right, area.left + textSize.cx + 2);
  else full.bottom = std::max(area.bottom, area.top + textSize.cy + 2);
  // In plain mode the caret's shown offset is the caret plus the cursor inside the composition,
  // because the composition run sits at the caret; in password mode it is just the bullet offset.
  size_t caretShown = ShownIndex(text_, caret_, password_) + (password_ ? 0 : preeditCursor_);
  Rect caret = canvas.CaretRect(block, full, caretShown);
  if (!multiLine_) {
    // Shifts scrollX_ just enough to keep the caret inside, then clamps it to the scrollable
    // range: with area 10..110 and the caret at x 150, scrollX_ becomes 150 - 110 + 1 = 41.
    if (caret.left - scrollX_ > area.right - 1) scrollX_ = caret.left - area.right + 1;
    if (caret.left - scrollX_ < area.left) scrollX_ = caret.left - area.left;
    scrollX_ = std::clamp(scrollX_, 0, std::max(0, full.Width() - area.Width()));
  } else {
    // Vertical scrolling works the same way, using the caret's bottom and top edges.
    if (caret.bottom - scrollY_ > area.bottom) scrollY_ = caret.bottom - area.bottom;
    if (caret.top - scrollY_ < area.top) scrollY_ = caret.top - area.top;
    scrollY_ = std::clamp(scrollY_, 0, std::max(0, full.Height() - area.Height()));
  }
  // From here the layout box is in scrolled coordinates, so the selection and the text drawn into
  // it move together.
  full = full.Offset(-scrollX_, -scrollY_);
  // The selection under the text.
  if (caret_ != anchor_ && preedit_.empty()) {
    // The selection is hidden while a composition is shown; its ends are converted to shown
    // offsets so the rectangles match the bullets in password mode.
    size_t a = ShownIndex(text_, std::min(caret_, anchor_), password_), b = ShownIndex(text_, std::max(caret_, anchor_), password_);
    Rect ra = canvas.CaretRect(block, full, a), rb = canvas.CaretRect(block, full, b);
    Color sel = IsFocused() ? 0xFFAFDCFAu : 0xFFE5E7EBu;
    // On one line a single band fills between the two ends; across lines, three bands cover the
    // first line from its start to the right edge, the whole lines between, and the last line up
    // to the end.
    if (ra.top == rb.top) {
      canvas.FillRect({std::min(ra.left, rb.left), ra.top, std::max(ra.left, rb.left), ra.bottom}, sel);
    } else {
      canvas.FillRect({ra.left, ra.top, full.right, ra.bottom}, sel);
      canvas.FillRect({full.left, ra.bottom, full.right, rb.top}, sel);
      canvas.FillRect({full.left, rb.top, rb.left, rb.bottom}, sel);
    }
  }
  // Drawn after the selection fill so the text stays above it.
  canvas.DrawText(block, full);
  if (IsFocused()) {
    // The caret was found in the unscrolled box, so it is shifted by the same scroll here.
    Rect c = caret.Offset(-scrollX_, -scrollY_);
    canvas.FillRect({c.left, c.top, c.left + 1, c.bottom}, TextColor(ActiveTextColor()));
  }
  canvas.Restore();
}

void CEditUI::UpdateTextInput() {
  // Only the focused edit updates the host's text input.
  if (!manager_ || !manager_->Host() || manager_->GetFocus() != this) return;
  Rect area = TextArea();
  TextBlock block = EditBlock(false);
  // Tells the host where the caret is, in scrolled coordinates, and enables text input only for an
  // enabled editable field; the composition is left out of this layout.
  Rect caret = manager_->CaretRect(block, area, ShownIndex(text_, caret_, password_)).Offset(-scrollX_, -scrollY_);
  manager_->Host()->SetTextInput(!readOnly_ && IsReallyEnabled(), caret);
}

// Removes the bytes between caret and anchor, whichever comes first, and collapses both to the
// start; with no selection it removes nothing.
void CEditUI::DeleteSelection() {
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  text_.erase(a, b - a);
  caret_ = anchor_ = a;
}

// Typing, pasting, deleting and cutting all pass through here: it filters the input, replaces the
// selection, enforces maxChar_, puts the caret after the inserted text, and notifies only when the
// text actually changed.
void CEditUI::InsertText(std::string_view input) {
  if (readOnly_) return;
  std::string text;
  // Drops every CR, drops LF in single-line mode, and drops any other byte below 0x20 except tab;
  // UTF-8 bytes are kept because the test uses the unsigned value.
  for (char ch : input) {
    if (ch == '\r') continue;
    if (ch == '\n' && !multiLine_) continue;
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t') continue;
    text += ch;
  }
  // Empty input still proceeds when a selection exists, which is how Backspace, Delete and cut
  // remove text.
  if (text.empty() && caret_ == anchor_) return;
  std::string before = text_;
  DeleteSelection();
  // The length limit counts characters.
  if (maxChar_ > 0) {
    // Room is the cap minus the characters already present, floored at zero, and the input is cut
    // to that many characters: with maxChar_ 5 and 4 characters left, pasting "xyz" inserts only
    // "x".
    size_t room = static_cast<size_t>(maxChar_) - std::min<size_t>(maxChar_, internal::CountChars(text_));
    size_t cut = 0, n = 0;
    while (cut < text.size() && n < room) cut = NextChar(text, cut), ++n;
    text.resize(cut);
  }
  text_.insert(caret_, text);
  caret_ += text.size();
  anchor_ = caret_;
  Invalidate();
  UpdateTextInput();
  // Comparing with the saved copy skips the notification when, for example, a full field gets
  // typing with no selection, so nothing is inserted.
  if (text_ != before && manager_) {
    if (manager_->Host()) manager_->Host()->AccessibilityChanged();
    manager_->SendNotify(this, notify::kTextChanged);
  }
}

bool CEditUI::KeyDown(const KeyEvent& key) {
  // Returns true when the key was consumed; move() sets the caret, keeps the anchor only while
  // Shift is held so the selection extends, and repaints.
  const bool shift = key.modifiers & kModShift, ctrl = key.modifiers & kModCtrl;
  auto move = [&](size_t to) {
    caret_ = to;
    if (!shift) anchor_ = caret_;
    Invalidate();
    UpdateTextInput();
    return true;
  };
  // lineEdge finds the start or end of the caret's line by searching for LF; a single-line edit
  // uses the whole text. In "ab\ncd" with the caret at 5, the end is 5 and the start is 3, one
  // past the LF at 2.
  auto lineEdge = [&](bool end) -> size_t {
    if (!multiLine_) return end ? text_.size() : 0;
    if (end) {
      size_t nl = text_.find('\n', caret_);
      return nl == std::string::npos ? text_.size() : nl;
    }
    size_t nl = caret_ == 0 ? std::string::npos : text_.rfind('\n', caret_ - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  };
  switch (key.key) {
    case Key::Left:
      // Without Shift, Left and Right on a selection collapse it to its near edge instead of
      // moving.
      if (!shift && caret_ != anchor_) return move(std::min(caret_, anchor_));
      return move(PrevChar(text_, caret_));
    case Key::Right:
      if (!shift && caret_ != anchor_) return move(std::max(caret_, anchor_));
      return move(NextChar(text_, caret_));
    case Key::Home:
      // With Ctrl, Home and End jump to the start or end of the whole text.
      return move(ctrl ? 0 : lineEdge(false));
    case Key::End:
      return move(ctrl ? text_.size() : lineEdge(true));
    case Key::Up:
    case Key::Down: {
      // Up and Down are left unhandled in a single-line edit.
      if (!multiLine_ || !manager_) return false;
      Rect area = TextArea();
      TextBlock block = EditBlock(false);
      Rect c = manager_->CaretRect(block, area, ShownIndex(text_, caret_, password_));
      // The caret goes to the character under a point 2 pixels above or below its rectangle, at
      // the same x.
      Point p{c.left, key.key == Key::Up ? c.top - 2 : c.bottom + 2};
      return move(RealIndex(text_, manager_->IndexAt(block, area, p), password_));
    }
    case Key::Backspace:
      if (readOnly_) return true;
      // With no selection, Backspace and Delete first select the one character next to the caret
      // and then delete it through InsertText; if the anchor stays on the caret, nothing is
      // deleted. A read-only edit consumes the key with no effect.
      if (caret_ == anchor_) anchor_ = PrevChar(text_, caret_);
      if (caret_ != anchor_) InsertText("");
      return true;
    case Key::Delete:
      if (readOnly_) return true;
      if (caret_ == anchor_) anchor_ = NextChar(text_, caret_);
      if (caret_ != anchor_) InsertText("");
      return true;
    case Key::Enter:
      // Enter inserts a line break only in an editable multi-line edit that wants returns;
      // otherwise it sends kReturn and reports the key as unhandled.
      if (multiLine_ && wantReturn_ && !readOnly_) {
        InsertText("\n");
        return true;
      }
      if (manager_) manager_->SendNotify(this, notify::kReturn);
      return false;
    case Key::Character:
      if (!ctrl) return false;
      // OR-ing with 0x20 folds an ASCII capital to lower case, so Ctrl+A and Ctrl+a both select
      // all.
      switch (key.character | 0x20) {
        case 'a':
          SelectAll();
          return true;
        case 'c':
        case 'x':
          // A password is never copied out.
          if (caret_ != anchor_ && !password_ && manager_ && manager_->Host()) {
            size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
            manager_->Host()->SetClipboardText(text_.substr(a, b - a));
            // Cut deletes only after the copy took place and only when the edit is editable.
            if ((key.character | 0x20) == 'x' && !readOnly_) InsertText("");
          }
          return true;
        case 'v': {
          std::string pasted;
          // Paste goes through InsertText, so it is filtered and capped like typing.
          if (!readOnly_ && manager_ && manager_->Host() && manager_->Host()->GetClipboardText(pasted)) InsertText(pasted);
          return true;
        }
        default:
          return false;
      }
    default:
      return false;
  }
}

// Handles focus, mouse, key and input-method events; events not listed here fall to the base
// control, as MouseMove does after its own handling.
void CEditUI::DoEvent(UIEvent& event) {
  switch (event.type) {
    case UIEvent::SetFocus:
      CControlUI::DoEvent(event);
      if (manager_ && manager_->Host()) manager_->Host()->SetCursor(Cursor::IBeam);
      UpdateTextInput();
      return;
    case UIEvent::KillFocus:
      // Losing focus drops any composition, collapses the selection and turns host text input off
      // before the base control handles the event.
      preedit_.clear();
      anchor_ = caret_;
      if (manager_ && manager_->Host()) manager_->Host()->SetTextInput(false, {});
      CControlUI::DoEvent(event);
      return;
    case UIEvent::ButtonDown:
    case UIEvent::DoubleClick:
      if (!IsReallyEnabled() || !manager_) return;
      {
        // Maps the click to a text offset in the same scrolled single-line layout box that
        // painting uses; Shift keeps the anchor to extend the selection, and a double-click
        // selects all.
        Rect area = TextArea();
        TextBlock block = EditBlock(false);
        Rect full = area;
        Size ts = manager_->MeasureText(block, multiLine_ ? area.Width() : 0);
        if (!multiLine_) full.right = std::max(area.right, area.left + ts.cx + 2);
        full = full.Offset(-scrollX_, -scrollY_);
        caret_ = RealIndex(text_, manager_->IndexAt(block, full, event.point), password_);
        if (!(event.modifiers & kModShift)) anchor_ = caret_;
        if (event.type == UIEvent::DoubleClick) SelectAll();
        // selecting_ lets later mouse moves drag the caret while the mouse is captured, until the
        // button is released.
        selecting_ = true;
        Invalidate();
        UpdateTextInput();
      }
      return;
    case UIEvent::MouseMove:
      if (selecting_ && manager_ && manager_->GetCapture() == this) {
        Rect area = TextArea();
        TextBlock block = EditBlock(false);
        // Dragging moves only the caret; the anchor stays where the button went down.
        caret_ = RealIndex(text_, manager_->IndexAt(block, area.Offset(-scrollX_, -scrollY_), event.point), password_);
        Invalidate();
      }
      break;
    case UIEvent::ButtonUp:
      selecting_ = false;
      return;
    case UIEvent::KeyDown:
      if (IsReallyEnabled()) event.handled = KeyDown(event.key);
      return;
    case UIEvent::Text:
      // Committed text replaces the composition; the event is marked handled even when the field
      // cannot take it.
      if (IsReallyEnabled() && !readOnly_) {
        preedit_.clear();
        InsertText(event.text);
      }
      event.handled = true;
      return;
    case UIEvent::Preedit:
      if (readOnly_) return;
      preedit_ = event.text;
      // The composition cursor is clamped to the composition's length.
      preeditCursor_ = std::min(event.cursor, preedit_.size());
      Invalidate();
      return;
    default:
      break;
  }
  CControlUI::DoEvent(event);
}

CRichEditUI::CRichEditUI() {
  // The rich edit starts multi-line and wrapped, takes Enter as a line break, has no length cap,
  // and has 4 pixels of padding on every side.
  multiLine_ = true;
  wantReturn_ = true;
  wordBreak_ = true;
  maxChar_ = 0;
  textPadding_ = {4, 4, 4, 4};
}

// Adds no attributes of its own.
void CRichEditUI::SetAttribute(std::string_view name, std::string_view value) { CEditUI::SetAttribute(name, value); }

}  // namespace uikit

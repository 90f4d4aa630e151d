/*
 * Steps through UTF-8 text by characters and turns brace-tagged inline markup into a TextBlock of
 * styled runs. The parser keeps stacks for font and color and counters for bold, italic and
 * underline. Each style change closes the current run and starts one in the new style.
 */
#include <vector>

#include "uikit/geometry.h"
#include "uikit/internal.h"

namespace uikit::internal {

// Skips continuation bytes (10xxxxxx) after the lead byte, so on "é" (C3 A9) from 0 it returns 2.
// At or past the end it returns the size.
size_t NextChar(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Clamps an index past the end, then backs over continuation bytes to the lead byte of the
// previous character. 0 stays 0.
size_t PrevChar(std::string_view s, size_t i) {
  if (i == 0) return 0;
  if (i > s.size()) i = s.size();
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TextBlock ParseInlineMarkup(std::string_view text, const FontSpec& base, Color color,
                            const std::function<const FontSpec&(int)>& fontOf) {
  TextBlock block;
  // The base entries are never popped, so a stray {/f} or {/c} keeps the base style.
  std::vector<FontSpec> fonts{base};
  std::vector<Color> colors{color};
  int underline = 0, bold = 0, italic = 0;
  int link = -1, links = 0;
  TextRun cur;
  auto style = [&] {
    TextRun r;
    r.font = fonts.back();
    if (bold) r.font.bold = true;
    if (italic) r.font.italic = true;
    r.color = colors.back();
    r.underline = underline > 0 || r.font.underline;
    r.link = link;
    return r;
  };
  auto flush = [&] {
    if (!cur.text.empty()) block.runs.push_back(cur);
    std::string keep;
    cur = style();
  };
  cur = style();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t close = text.find('}', i);
      // A tag body may be at most 31 bytes. A longer or unclosed brace, like an unknown or
      // malformed tag, is kept as literal text, one byte at a time.
      if (close != std::string_view::npos && close - i <= 32) {
        std::string_view tag = text.substr(i + 1, close - i - 1);
        bool known = true;
        if (tag.size() > 2 && tag[0] == 'f' && tag[1] == ' ') {
          int id = 0;
          if (ParseInt(tag.substr(2), id)) {
            flush();
            fonts.push_back(fontOf(id));
          } else known = false;
        } else if (tag.size() > 2 && tag[0] == 'c' && tag[1] == ' ') {
          Color c = 0;
          std::string_view v = tag.substr(2);
          while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
          if (ParseColor(v, c)) {
            flush();
            colors.push_back(c);
          } else known = false;
        } else if (tag == "/f") {
          flush();
          if (fonts.size() > 1) fonts.pop_back();
        } else if (tag == "/c") {
          flush();
          if (colors.size() > 1) colors.pop_back();
        } else if (tag == "u") {
          flush();
          ++underline;
        } else if (tag == "/u") {
          flush();
          if (underline) --underline;
        } else if (tag == "b") {
          flush();
          ++bold;
        } else if (tag == "/b") {
          flush();
          if (bold) --bold;
        } else if (tag == "i") {
          flush();
          ++italic;
        } else if (tag == "/i") {
          flush();
          if (italic) --italic;
        } else if (tag == "l" || (tag.size() > 2 && tag[0] == 'l' && tag[1] == ' ')) {
          flush();
          // Links are numbered 0, 1, 2 in opening order and do not nest. Any text after "l " is
          // not used here.
          link = links++;
        } else if (tag == "/l") {
          flush();
          link = -1;
        } else if (tag == "n") {
          // {n} adds a line break without splitting the run.
          cur.text += '\n';
        } else {
          known = false;
        }
        if (known) {
          // Rebuilds the current run in the style now in effect and keeps any text it holds. After
          // a flushing tag that text is empty.
          cur = [&] {
            TextRun r = style();
            r.text = std::move(cur.text);
            return r;
          }();
          i = close + 1;
          continue;
        }
      }
    }
    cur.text += text[i++];
  }
  if (!cur.text.empty()) block.runs.push_back(cur);
  // Input with no text still yields one empty run in the base style. For a mixed case, "a{b}c{/b}"
  // gives the runs "a" plain and "c" bold.
  if (block.runs.empty()) {
    TextRun r = style();
    block.runs.push_back(r);
  }
  return block;
}

std::string StripInlineMarkup(std::string_view text) {
  // Every font id maps to this default font, since only the text is kept.
  static const FontSpec f;
  TextBlock b = ParseInlineMarkup(text, f, 0, [](int) -> const FontSpec& { return f; });
  return b.Text();
}

}  // namespace uikit::internal

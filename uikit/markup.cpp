/*
 * Parses XML-like skin text into a MarkupNode tree: one root element carrying its name,
 * attributes, line and child elements. Parser moves a single cursor, pos_, through the text. Run
 * first validates the UTF-8, then skips prolog items around the root and calls Element, which
 * recurses for child elements up to kMaxDepth. Inside elements, text, comments, CDATA and
 * processing instructions are checked and then dropped. The first call to Error fixes the message
 * with its line and column; every failure returns null, and Fail copies that message to the
 * caller.
 */
#include "uikit/markup.h"

#include <cstdint>
#include <cstdio>

#include "util/text.h"

namespace uikit {
namespace {

// Bounds the recursion of Element, so deeply nested input cannot use up the stack: the root is
// depth 0 and the deepest element allowed is depth 63.
constexpr int kMaxDepth = 64;
// Cap of 1 MiB on any one decoded attribute value or text run.
constexpr size_t kMaxValue = 1 << 20;

// Every byte at or above 0x80 counts as a name character, so names in any non-ASCII UTF-8 are
// accepted without classifying code points.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::unique_ptr<MarkupNode> Run(MarkupError* error) {
    std::unique_ptr<MarkupNode> root;
    // A leading UTF-8 byte order mark is skipped, for both the encoding check and the parse.
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!CheckUtf8()) return Fail(error);
    while (true) {
      SkipSpace();
      if (pos_ >= t_.size()) break;
      if (t_[pos_] != '<') {
        Error("text outside the root element");
        return Fail(error);
      }
      if (Starts("<?")) {
        if (!SkipPast("?>", "processing instruction not closed")) return Fail(error);
      } else if (Starts("<!--")) {
        if (!Comment()) return Fail(error);
      } else if (Starts("<!DOCTYPE")) {
        if (!SkipPast(">", "DOCTYPE not closed")) return Fail(error);
      } else {
        if (root) {
          Error("a second root element");
          return Fail(error);
        }
        root = Element(0);
        if (!root) return Fail(error);
      }
    }
    if (!root) {
      Error("no root element");
      return Fail(error);
    }
    return root;
  }

 private:
  std::unique_ptr<MarkupNode> Fail(MarkupError* error) {
    if (error) *error = err_;
    return nullptr;
  }
  void Error(const std::string& what) {
    // Only the first error is kept, so the reported position is where the fault was found.
    if (!err_.message.empty()) return;
    int line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        col = 1;
      } else if ((static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80) {
        ++col;
      }
    }
    err_.line = line;
    err_.column = col;
    char buf[64];
    std::snprintf(buf, sizeof buf, "line %d, column %d: ", line, col);
    err_.message = buf + what;
  }
  // The line of the current position; elements come in order, so counting goes on from the last one.
  int Line() {
    // A cursor that has moved back below the cached position makes the count start over from the
    // beginning.
    if (pos_ < linePos_) linePos_ = 0, line_ = 1;
    for (; linePos_ < pos_ && linePos_ < t_.size(); ++linePos_) line_ += t_[linePos_] == '\n';
    return line_;
  }
  bool Starts(std::string_view s) const { return t_.substr(pos_, s.size()) == s; }
  void SkipSpace() {
    while (pos_ < t_.size() && IsSpace(t_[pos_])) ++pos_;
  }
  bool SkipPast(std::string_view end, const char* what) {
    size_t at = t_.find(end, pos_);
    if (at == std::string_view::npos) {
      Error(what);
      return false;
    }
    pos_ = at + end.size();
    return true;
  }
  bool Comment() {
    // The search starts after "<!--", so the dashes of "<!-->" do not close the comment they open.
    size_t at = t_.find("-->", pos_ + 4);
    if (at == std::string_view::npos) {
      Error("comment not closed");
      return false;
    }
    pos_ = at + 3;
    return true;
  }
  bool CheckUtf8() {
    size_t i = pos_;
    while (i < t_.size()) {
      unsigned char c = static_cast<unsigned char>(t_[i]);
      // The sequence length comes from the lead byte's high bits. For example, 0xC3 >> 5 == 6
      // gives 2. A stray continuation byte, or a byte of 0xF8 or above, gives 0 and fails.
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      bool ok = n != 0 && i + n <= t_.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(t_[i + k]) & 0xC0) == 0x80;
      // NUL is valid UTF-8 but is refused.
      if (ok && c == 0) ok = false;
      if (!ok) {
        // Moving the cursor to the bad byte makes Error report the byte's own line and column.
        pos_ = i;
        Error(c == 0 ? "a NUL character" : "the text is not UTF-8");
        return false;
      }
      i += n;
    }
    return true;
  }
  bool Name(std::string& out) {
    size_t start = pos_;
    if (pos_ >= t_.size() || !IsNameStart(static_cast<unsigned char>(t_[pos_]))) {
      Error("a name was expected");
      return false;
    }
    while (pos_ < t_.size() && IsNameChar(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    out.assign(t_.substr(start, pos_ - start));
    return true;
  }
  // Decodes text up to `end` (a quote, or '<' for content).
  bool Text(char end, std::string& out) {
    while (pos_ < t_.size() && t_[pos_] != end) {
      char c = t_[pos_];
      if (c == '<' && end != '<') {
        Error("'<' inside an attribute value");
        return false;
      }
      if (c == '&') {
        size_t semi = t_.find(';', pos_);
        // The ';' must come within 12 bytes of the '&', so "&copy" with no semicolon nearby fails
        // instead of swallowing text.
        if (semi == std::string_view::npos || semi - pos_ > 12) {
          Error("'&' that starts no reference");
          return false;
        }
        std::string_view ref = t_.substr(pos_ + 1, semi - pos_ - 1);
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "apos") out += '\'';
        else if (ref == "quot") out += '"';
        else if (ref.size() > 1 && ref[0] == '#') {
          uint32_t cp = 0;
          bool hex = ref[1] == 'x' || ref[1] == 'X';
          std::string_view digits = ref.substr(hex ? 2 : 1);
          // At most 7 digits; 7 hex digits top out at 0xFFFFFFF, so cp cannot overflow before the
          // range check.
          if (digits.empty() || digits.size() > 7) {
            Error("bad character reference");
            return false;
          }
          for (char d : digits) {
            int v = (d >= '0' && d <= '9') ? d - '0' : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
                    : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
            if (v < 0) {
              Error("bad character reference");
              return false;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
          }
          // Refuses U+0000, anything above U+10FFFF, and the UTF-16 surrogate range.
          if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            Error("character reference out of range");
            return false;
          }
          util::AppendUtf8(out, cp);
        } else {
          Error("unknown entity '&" + std::string(ref) + ";'");
          return false;
        }
        pos_ = semi + 1;
      } else {
        out += c;
        ++pos_;
      }
      // The length is checked after each character or reference, so a value can pass the cap by at
      // most one reference's bytes before it fails.
      if (out.size() > kMaxValue) {
        Error("value too long");
        return false;
      }
    }
    return true;
  }

  std::unique_ptr<MarkupNode> Element(int depth) {
    if (depth >= kMaxDepth) {
      Error("elements nested too deeply");
      return nullptr;
    }
    auto node = std::make_unique<MarkupNode>();
    // The line recorded is that of the element's '<'.
    node->line = Line();
    ++pos_;  // '<'
    if (!Name(node->name)) return nullptr;
    while (true) {
      // Remembering the position means attributes must be separated by whitespace: <a x='1'y='2'>
      // fails here.
      size_t before = pos_;
      SkipSpace();
      if (pos_ >= t_.size()) {
        Error("element <" + node->name + "> not closed");
        return nullptr;
      }
      if (Starts("/>")) {
        pos_ += 2;
        return node;
      }
      if (t_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (before == pos_) {
        Error("expected whitespace, '>' or '/>' in <" + node->name + ">");
        return nullptr;
      }
      std::string key;
      if (!Name(key)) return nullptr;
      SkipSpace();
      if (pos_ >= t_.size() || t_[pos_] != '=') {
        Error("expected '=' after attribute " + key);
        return nullptr;
      }
      ++pos_;
      SkipSpace();
      if (pos_ >= t_.size() || (t_[pos_] != '"' && t_[pos_] != '\'')) {
        Error("expected a quoted value for attribute " + key);
        return nullptr;
      }
      // The value ends only at the same kind of quote it opened with, so the other kind may appear
      // inside it.
      char quote = t_[pos_++];
      std::string value;
      if (!Text(quote, value)) return nullptr;
      // Text also returns true when it reaches the end of the input, so a missing closing quote is
      // caught here.
      if (pos_ >= t_.size()) {
        Error("value of attribute " + key + " not closed");
        return nullptr;
      }
      ++pos_;
      // A linear scan over the attributes already read; duplicates are refused, so each name
      // appears once.
      for (auto& [k, v] : node->attributes)
        if (k == key) {
          Error("attribute " + key + " given twice");
          return nullptr;
        }
      node->attributes.emplace_back(std::move(key), std::move(value));
    }
    // Content.
    while (true) {
      if (pos_ >= t_.size()) {
        Error("element <" + node->name + "> not closed");
        return nullptr;
      }
      if (Starts("</")) {
        size_t tagStart = pos_;
        pos_ += 2;
        std::string name;
        if (!Name(name)) return nullptr;
        if (name != node->name) {
          // The cursor goes back to "</" so that the error points at the wrong closing tag, not
          // past its name.
          pos_ = tagStart;
          Error("</" + name + "> closes <" + node->name + ">");
          return nullptr;
        }
        SkipSpace();
        if (pos_ >= t_.size() || t_[pos_] != '>') {
          Error("expected '>' after </" + name);
          return nullptr;
        }
        ++pos_;
        return node;
      }
      if (Starts("<!--")) {
        if (!Comment()) return nullptr;
      } else if (Starts("<![CDATA[")) {
        // CDATA content is skipped without any decoding or length check.
        if (!SkipPast("]]>", "CDATA section not closed")) return nullptr;
      } else if (Starts("<?")) {
        if (!SkipPast("?>", "processing instruction not closed")) return nullptr;
      } else if (t_[pos_] == '<') {
        auto child = Element(depth + 1);
        if (!child) return nullptr;
        node->children.push_back(std::move(child));
      } else {
        std::string text;  // element text carries no meaning in a skin; checked and dropped
        if (!Text('<', text)) return nullptr;
      }
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  size_t linePos_ = 0;
  int line_ = 1;
  MarkupError err_;
};

// Attribute returns a reference, so a missing key needs a static empty string to refer to rather
// than a temporary.
const std::string kEmpty;

}  // namespace

// A linear search. The parser refuses duplicate names, so at most one entry matches.
const std::string& MarkupNode::Attribute(std::string_view key, bool* found) const {
  for (const auto& [k, v] : attributes)
    if (k == key) {
      if (found) *found = true;
      return v;
    }
  if (found) *found = false;
  return kEmpty;
}

// Each call uses a fresh Parser; error is written only when null is returned.
std::unique_ptr<MarkupNode> ParseMarkup(std::string_view text, MarkupError* error) {
  Parser p(text);
  return p.Run(error);
}

}  // namespace uikit

/*
 * Implements CXmlDoc, which keeps a document as UTF-8 text plus a flat index of element records
 * (offsets, tag lengths, parent and sibling links) that Parse rebuilds after every change. Slot 0
 * is a pseudo-root holding the top-level elements. Index order follows start offsets, which ElemAt
 * relies on. A three-level cursor (parent_, main_, child_) navigates: FindNext moves main_,
 * FindChild moves child_, and EnterChild and LeaveToParent shift the triple down or up.
 * AppendElement edits the text, reparses, and finds its cursor again by start offset. Free
 * functions convert UTF-8 and UTF-16 and handle entities.
 */
#include "config/xml.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "util/text.h"

namespace config {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Names end at white space or at one of <>=\/?!
bool IsNameEnd(char c) {
  return IsWhite(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' ||
         c == '!';
}

// When i is past the end this returns false rather than letting substr throw.
bool At(std::string_view s, size_t i, std::string_view what) {
  return i <= s.size() && s.substr(i, what.size()) == what;
}

size_t NameEnd(std::string_view s, size_t i) {
  while (i < s.size() && !IsNameEnd(s[i])) ++i;
  return i;
}

// Appends a code point that is known to be a scalar value.
void PutCodePoint(std::string& out, uint32_t cp) { util::AppendUtf8(out, cp); }

// One parse problem, kept with byte offsets until the end of the parse turns them into the UTF-16
// offsets the result text reports.
struct Problem {
  enum Kind { kNotEnded, kNoStartTag, kMismatch, kUnterminated, kIncorrect } kind;
  std::string name;   // element name, or the construct's kind
  size_t offset;
  std::string name2;  // kMismatch: the open element
  size_t offset2 = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Character coding

std::string DecodeUtf8(std::string_view bytes, size_t* units) {
  // Produces valid UTF-8 from arbitrary bytes: bad sequences become '?', and three-byte encodings
  // of surrogate halves are joined into one code point. count tracks the length in UTF-16 code
  // units.
  std::string out;
  out.reserve(bytes.size());
  size_t count = 0;
  uint32_t high = 0;  // a decoded high surrogate waiting for its low half
  // A pending high half that no low half follows becomes a single '?'.
  auto flushHigh = [&] {
    if (high) { out += '?'; ++count; high = 0; }
  };
  size_t i = 0, n = bytes.size();
  while (i < n) {
    unsigned c = static_cast<unsigned char>(bytes[i]);
    // A zero byte ends the text, and the bytes after it are ignored.
    if (c == 0) break;
    uint32_t cp;
    if (c < 0x80) {
      cp = c;
      ++i;
    } else {
      size_t len;
      // The lead byte sets the length. For example, 0xC3 has bit 0x20 clear, so len is 2 and cp
      // starts at 0x03. Any byte from 0x80 up counts as a continuation byte.
      if (!(c & 0x20)) { len = 2; cp = c & 0x1F; }
      else if (!(c & 0x10)) { len = 3; cp = c & 0x0F; }
      else if (!(c & 0x08)) { len = 4; cp = c & 0x07; }
      else {
        flushHigh();
        out += '?'; ++count; ++i;
        continue;
      }
      size_t k = 1;
      for (; k < len; ++k) {
        if (i + k >= n) break;
        unsigned cc = static_cast<unsigned char>(bytes[i + k]);
        if (cc < 0x80) break;
        cp = (cp << 6) | (cc & 0x3F);
      }
      // i advances only by k, so the byte that cut the sequence short is read again as the start
      // of the next character.
      if (k < len) {  // cut short: the byte below 0x80 is decoded on its own
        flushHigh();
        out += '?'; ++count; i += k;
        continue;
      }
      i += len;
      if (cp == 0) {  // an over-long zero is a bad sequence, not the end of the text
        flushHigh();
        out += '?'; ++count;
        continue;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      flushHigh();
      high = cp;
      continue;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (high) {
        // For example, halves 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // which counts as two UTF-16 units.
        PutCodePoint(out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
        count += 2;
        high = 0;
      } else {
        out += '?'; ++count;
      }
      continue;
    }
    flushHigh();
    // Four-byte sequences can encode values above 0x10FFFF; such a value becomes '?'.
    if (cp > 0x10FFFF) { out += '?'; ++count; continue; }
    PutCodePoint(out, cp);
    count += cp >= 0x10000 ? 2 : 1;
  }
  flushHigh();
  if (units) *units = count;
  return out;
}

// A valid surrogate pair becomes one four-byte sequence, and any unpaired half becomes '?'.
std::string EncodeUtf8(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        PutCodePoint(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
        ++i;
      } else {
        out += '?';
      }
    } else {
      PutCodePoint(out, c);
    }
  }
  return out;
}

// Replaces the five named entities and decimal or "x"-prefixed hex character references. Anything
// else keeps its '&' and is copied as plain text.
std::string DecodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static const struct { std::string_view name; char c; } kNamed[] = {
      {"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    i = amp + 1;
    bool done = false;
    for (auto& e : kNamed) {
      if (At(s, i, e.name)) {
        out += e.c;
        i += e.name.size();
        done = true;
        break;
      }
    }
    // Up to seven digits are read so that a seventh marks the reference as too long. A reference
    // is accepted only with 1 to 6 digits, a closing ';', and a nonzero non-surrogate value up to
    // 0x10FFFF. For example, "&#x41;" and "&#65;" both give 'A', while "&#X41;" and "&#0;" stay
    // literal.
    if (!done && i < s.size() && s[i] == '#') {
      size_t j = i + 1;
      bool hex = j < s.size() && s[j] == 'x';
      if (hex) ++j;
      uint32_t v = 0;
      size_t digits = 0;
      while (j < s.size() && digits < 7) {
        char c = s[j];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++digits;
        ++j;
      }
      if (digits >= 1 && digits <= 6 && j < s.size() && s[j] == ';' && v != 0 && v <= 0x10FFFF &&
          !(v >= 0xD800 && v <= 0xDFFF)) {
        PutCodePoint(out, v);
        i = j + 1;
        done = true;
      }
    }
    // Only the '&' is emitted here; i is already past it, so the rest is copied as text in the
    // next round.
    if (!done) out += '&';
  }
  return out;
}

// Only '<', '&' and '>' are escaped; quotes pass through unchanged.
std::string EncodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '&': out += "&amp;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parsing

CXmlDoc::CXmlDoc() : elems_(1) { Parse(); }

// Replaces the text and rebuilds the index. The cursor goes back to the top and the index is
// rebuilt even when the text is not well-formed.
bool CXmlDoc::SetText(std::string_view text) {
  text_.assign(text);
  return Reparse();
}

// This is needed after LoadFile, which leaves the index empty.
bool CXmlDoc::Reparse() {
  ResetPos();
  return Parse();
}

// Scans the text once from '<' to '<'. A start tag becomes the last child of the innermost open
// element. An end tag closes the nearest open element with its name. Comments, CDATA, processing
// instructions and DOCTYPE are skipped. Problems are gathered and turned into result_ at the end.
bool CXmlDoc::Parse() {
  std::string_view s = text_;
  const size_t n = s.size();
  // Slot 0 is the pseudo-root, so the value 0 also means "none" in every link.
  elems_.assign(1, Elem{});
  elems_.reserve(n / 64 + 8);
  std::vector<Problem> problems;
  std::vector<uint32_t> open;  // open elements, innermost last
  // How many elements of each name are open, so that an end tag matching none costs no search.
  std::unordered_map<std::string_view, uint32_t> openNames;
  bool ill = false;

  auto closeNotEnded = [&](uint32_t e, size_t end) {
    Elem& el = elems_[e];
    el.length = end - el.start;
    el.endTag = 0;
    el.flags |= kNotEnded | kIllFormed;
    problems.push_back({Problem::kNotEnded, std::string(NameOf(e)), el.start, {}, 0});
    ill = true;
  };
  auto unterminated = [&](const char* kind, size_t at) {
    problems.push_back({Problem::kUnterminated, kind, at, {}, 0});
    ill = true;
  };
  auto incorrect = [&](const char* kind, size_t at) {
    problems.push_back({Problem::kIncorrect, kind, at, {}, 0});
    ill = true;
  };

  size_t pos = 0;
  while (pos < n) {
    size_t p = s.find('<', pos);
    if (p == std::string_view::npos) break;
    // A '<' as the last character ends the parse.
    if (p + 1 >= n) {
      unterminated("tag", p);
      break;
    }
    char c = s[p + 1];
    if (c == '/') {  // end tag
      size_t ne = NameEnd(s, p + 2);
      size_t q = ne;
      while (q < n && IsWhite(s[q])) ++q;
      if (q >= n) {
        unterminated("Element end tag", p);
        break;
      }
      // An end tag with no name, or with anything other than blanks before '>', is skipped and
      // reported as incorrect.
      if (s[q] != '>' || ne == p + 2) {
        size_t gt = s.find('>', q);
        if (gt == std::string_view::npos) {
          unterminated("Element end tag", p);
          break;
        }
        incorrect("Element end tag", p);
        pos = gt + 1;
        continue;
      }
      std::string_view name = s.substr(p + 2, ne - p - 2);
      size_t end = q + 1;
      size_t k = 0;
      auto counted = openNames.find(name);
      // openNames shows whether any open element has this name. Only then is the stack searched
      // from the innermost outward, and k ends one past the match, or at 0 when there is none.
      if (counted != openNames.end() && counted->second > 0) {
        k = open.size();
        while (k > 0 && NameOf(open[k - 1]) != name) --k;
      }
      // An end tag that matches no open element is reported and dropped, and the stack is left
      // alone.
      if (k == 0) {
        problems.push_back({Problem::kNoStartTag, std::string(name), p, {}, 0});
        if (!open.empty()) {
          uint32_t top = open.back();
          problems.push_back({Problem::kMismatch, std::string(name), p, std::string(NameOf(top)),
                              elems_[top].start});
        }
        ill = true;
      } else {
        // Elements opened inside the matched one close at this end tag's '<' and are flagged not
        // ended. For example, in <a><b></a>, b is cut off and a closes normally.
        for (size_t j = k; j < open.size(); ++j) {
          --openNames[NameOf(open[j])];
          closeNotEnded(open[j], p);
        }
        open.resize(k);
        --openNames[name];
        Elem& el = elems_[open.back()];
        el.length = end - el.start;
        el.endTag = static_cast<uint32_t>(end - p);
        open.pop_back();
      }
      pos = end;
    } else if (c == '?') {
      size_t e = s.find("?>", p + 2);
      if (e == std::string_view::npos) {
        unterminated("Processing instruction", p);
        break;
      }
      pos = e + 2;
    } else if (c == '!') {
      if (At(s, p, "<!--")) {
        size_t e = s.find("-->", p + 4);
        if (e == std::string_view::npos) {
          unterminated("Comment", p);
          break;
        }
        pos = e + 3;
      } else if (At(s, p, "<![CDATA[")) {
        size_t e = s.find("]]>", p + 9);
        if (e == std::string_view::npos) {
          unterminated("CDATA Section", p);
          break;
        }
        pos = e + 3;
      } else if (At(s, p, "<!DOCTYPE")) {
        size_t q = p + 9;
        int depth = 0;
        for (; q < n; ++q) {
          if (s[q] == '[') ++depth;
          else if (s[q] == ']') { if (depth > 0) --depth; }
          else if (s[q] == '>' && depth == 0) break;
        }
        if (q >= n) {
          unterminated("Doctype", p);
          break;
        }
        pos = q + 1;
      } else {
        size_t gt = s.find('>', p + 2);
        if (gt == std::string_view::npos) {
          unterminated("tag", p);
          break;
        }
        incorrect("tag", p);
        pos = gt + 1;
      }
    } else if (IsNameEnd(c)) {  // "<" that starts no construct: it stays text
      incorrect("tag", p);
      pos = p + 1;
    } else {  // start tag
      size_t ne = NameEnd(s, p + 1);
      size_t q = ne;
      bool ok = false;
      while (q < n) {
        char ch = s[q];
        // A quoted value may contain '>' without ending the tag; an unclosed quote makes the tag
        // unterminated.
        if (ch == '"' || ch == '\'') {
          size_t close = s.find(ch, q + 1);
          if (close == std::string_view::npos) break;
          q = close + 1;
        } else if (ch == '>') {
          ok = true;
          break;
        } else {
          ++q;
        }
      }
      if (!ok) {
        unterminated("Element tag", p);
        break;
      }
      uint32_t parent = open.empty() ? 0 : open.back();
      uint32_t idx = static_cast<uint32_t>(elems_.size());
      Elem el;
      el.start = p;
      el.startTag = static_cast<uint32_t>(q + 1 - p);
      el.nameLen = static_cast<uint32_t>(ne - p - 1);
      el.parent = parent;
      el.prev = elems_[parent].lastChild;
      // A tag ending in "/>" is complete on its own: its length is the start tag, and it is never
      // pushed as open.
      bool empty = s[q - 1] == '/';
      if (empty) {
        el.flags |= kEmptyTag;
        el.length = el.startTag;
      }
      elems_.push_back(el);
      Elem& par = elems_[parent];
      if (par.lastChild) elems_[par.lastChild].next = idx;
      else par.firstChild = idx;
      par.lastChild = idx;
      if (!empty) {
        open.push_back(idx);
        ++openNames[NameOf(idx)];
      }
      pos = q + 1;
    }
  }
  // Elements still open at the end run to the end of the text.
  for (uint32_t e : open) closeNotEnded(e, n);

  // Result text: the problems with their offsets counted in UTF-16 code units.
  std::vector<size_t> offsets;
  // Offsets are sorted and deduplicated, so one pass converts each to its UTF-16 position and
  // unitsAt finds it by binary search.
  for (auto& pr : problems) {
    offsets.push_back(pr.offset);
    if (pr.kind == Problem::kMismatch) offsets.push_back(pr.offset2);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<size_t> units(offsets.size());
  size_t done = 0, count = 0;
  for (size_t k = 0; k < offsets.size(); ++k) {
    count += util::Utf16Length(s.substr(done, offsets[k] - done));
    done = offsets[k];
    units[k] = count;
  }
  auto unitsAt = [&](size_t off) {
    return static_cast<int>(
        units[std::lower_bound(offsets.begin(), offsets.end(), off) - offsets.begin()]);
  };
  result_.clear();
  auto add = [&](const std::string& line) {
    if (!result_.empty()) result_ += "; ";
    result_ += line;
  };
  for (auto& pr : problems) {
    int at = unitsAt(pr.offset);
    const char* nm = pr.name.c_str();
    switch (pr.kind) {
      case Problem::kNotEnded: add(util::Format("Element '%s' at offset %d not ended", nm, at)); break;
      case Problem::kNoStartTag:
        add(util::Format("No start tag for end tag '%s' at offset %d", nm, at));
        break;
      case Problem::kMismatch:
        add(util::Format("End tag '%s' at offset %d does not match start tag '%s' at offset %d", nm,
                         at, pr.name2.c_str(), unitsAt(pr.offset2)));
        break;
      case Problem::kUnterminated: add(util::Format("%s at offset %d unterminated", nm, at)); break;
      case Problem::kIncorrect: add(util::Format("Incorrect %s at offset %d", nm, at)); break;
    }
  }
  // These messages come after the collected problems. A text holding only comments, for example,
  // gives "No root element".
  uint32_t root = elems_[0].firstChild;
  if (n == 0) add("Empty document");
  else if (!root) add("No root element");
  else if (elems_[root].next) add("Root element has sibling");
  wellFormed_ = !ill && root && !elems_[root].next;
  return wellFormed_;
}

// Index 0 or an out-of-range position gives an empty name.
std::string_view CXmlDoc::NameOf(uint32_t pos) const {
  if (!pos || pos >= elems_.size()) return {};
  return std::string_view(text_).substr(elems_[pos].start + 1, elems_[pos].nameLen);
}

// An empty name matches any element, which lets FindNext() without a name take the next element.
bool CXmlDoc::NameIs(uint32_t pos, std::string_view name) const {
  return name.empty() || NameOf(pos) == name;
}

// The binary search works because Parse appends elements in the order their start tags appear. It
// returns 0 when no element starts exactly at that offset.
uint32_t CXmlDoc::ElemAt(size_t start) const {
  auto it = std::lower_bound(elems_.begin() + 1, elems_.end(), start,
                             [](const Elem& e, size_t s) { return e.start < s; });
  if (it == elems_.end() || it->start != start) return 0;
  return static_cast<uint32_t>(it - elems_.begin());
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {
std::string ErrorText(int err) {
  std::string t = std::strerror(err);
  size_t nl = t.find_first_of("\r\n");
  if (nl != std::string::npos) t.resize(nl);
  return t;
}
}  // namespace

// Reads the whole file in blocks and decodes it, but does not parse it. The index is cleared and
// wellFormed_ stays false until Reparse.
bool CXmlDoc::LoadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    result_ = ErrorText(errno);
    return false;
  }
  std::string bytes;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
  bool failed = std::ferror(f) != 0;
  // errno is read before fclose can change it. EIO is used when a read error left errno at 0.
  int err = errno;
  std::fclose(f);
  if (failed) {
    result_ = ErrorText(err ? err : EIO);
    return false;
  }
  size_t units = 0;
  text_ = DecodeUtf8(bytes, &units);
  // The index no longer describes the text until Reparse.
  elems_.assign(1, Elem{});
  ResetPos();
  wellFormed_ = false;
  result_ = util::Format("%s%d bytes to %d wide chars", "", static_cast<int>(bytes.size()),
                         static_cast<int>(units));
  return true;
}

// The text passes through UTF-16 and back, so unpaired surrogates become '?'. A failed fclose also
// counts as a failed write.
bool CXmlDoc::SaveFile(const std::string& path) {
  std::u16string units = util::Utf8ToUtf16(text_);
  std::string bytes = EncodeUtf8(units);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    result_ = ErrorText(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    result_ = ErrorText(err ? err : EIO);
    return false;
  }
  result_ = util::Format("%d wide chars to %s%d bytes", static_cast<int>(units.size()), "",
                         static_cast<int>(bytes.size()));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Navigation

void CXmlDoc::ResetPos() { parent_ = main_ = child_ = 0; }

// Continues after main_ among parent_'s children, or starts at the first one when main_ is 0. On
// failure the cursor does not move.
bool CXmlDoc::FindNext(std::string_view name) {
  uint32_t e = main_ ? elems_[main_].next : elems_[parent_].firstChild;
  while (e && !NameIs(e, name)) e = elems_[e].next;
  if (!e) return false;
  main_ = e;
  child_ = 0;
  return true;
}

bool CXmlDoc::FindChild(std::string_view name) {
  uint32_t savedMain = main_, savedChild = child_;
  // If no main element is selected, the first one under parent_ is taken. If the child search then
  // fails, that selection is undone too.
  if (!main_ && !FindNext()) return false;
  uint32_t e = child_ ? elems_[child_].next : elems_[main_].firstChild;
  while (e && !NameIs(e, name)) e = elems_[e].next;
  if (!e) {
    main_ = savedMain;
    child_ = savedChild;
    return false;
  }
  child_ = e;
  return true;
}

void CXmlDoc::RewindChildren() { child_ = 0; }

// child_ may be 0. main_ then becomes 0, and the next FindNext starts at the first child.
bool CXmlDoc::EnterChild() {
  if (!main_) return false;
  parent_ = main_;
  main_ = child_;
  child_ = 0;
  return true;
}

bool CXmlDoc::LeaveToParent() {
  if (!parent_) return false;
  // The element just left becomes child_, so a following FindChild continues after it.
  child_ = main_;
  main_ = parent_;
  parent_ = elems_[main_].parent;
  return true;
}

std::string CXmlDoc::ElementName() const { return std::string(NameOf(main_)); }
std::string CXmlDoc::ChildName() const { return std::string(NameOf(child_)); }

std::string CXmlDoc::ElementText() const {
  if (!main_) return {};
  const Elem& el = elems_[main_];
  // An element with children, or one written as "<x/>", has no text here.
  if (el.firstChild || (el.flags & kEmptyTag)) return {};
  // For a not-ended element endTag is 0, so the content runs to its recorded end.
  std::string_view s = std::string_view(text_).substr(
      el.start + el.startTag, el.length - el.startTag - el.endTag);
  if (s.find('<') == std::string_view::npos) return DecodeEntities(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t p = s.find('<', i);
    if (p == std::string_view::npos) p = s.size();
    out += DecodeEntities(s.substr(i, p - i));
    if (p >= s.size()) break;
    auto skipTo = [&](std::string_view close, size_t from) {
      size_t e = s.find(close, from);
      return e == std::string_view::npos ? s.size() : e + close.size();
    };
    // CDATA content is copied without entity decoding; an unterminated section runs to the end of
    // the content.
    if (At(s, p, "<![CDATA[")) {
      size_t e = s.find("]]>", p + 9);
      if (e == std::string_view::npos) {
        out.append(s.substr(p + 9));
        i = s.size();
      } else {
        out.append(s.substr(p + 9, e - p - 9));
        i = e + 3;
      }
    } else if (At(s, p, "<!--")) {
      i = skipTo("-->", p + 4);
    } else if (At(s, p, "<?")) {
      i = skipTo("?>", p + 2);
    } else if (p + 1 < s.size() && (s[p + 1] == '/' || s[p + 1] == '!')) {
      i = skipTo(">", p + 2);  // a stray end tag or declaration: markup, not text
    } else {
      out += '<';  // a "<" that starts no construct is text
      i = p + 1;
    }
  }
  return out;
}

std::string CXmlDoc::AttributeValue(std::string_view name) const {
  if (!main_ || name.empty()) return {};
  const Elem& el = elems_[main_];
  // Only the start tag is scanned. n excludes the closing '>', and '/' is skipped, so "<a x=1/>"
  // yields "1" for x.
  std::string_view s = std::string_view(text_).substr(el.start, el.startTag);
  size_t i = 1 + el.nameLen;
  const size_t n = s.size() - 1;  // the closing ">"
  while (i < n) {
    if (IsWhite(s[i]) || s[i] == '/') {
      ++i;
      continue;
    }
    // Limiting NameEnd to n keeps a name from running into the '>'.
    size_t ne = NameEnd(s.substr(0, n), i);
    if (ne == i) {  // not a name: step over it (a stray quoted text is skipped whole)
      if (s[i] == '"' || s[i] == '\'') {
        size_t close = s.find(s[i], i + 1);
        i = close == std::string_view::npos ? n : close + 1;
      } else {
        ++i;
      }
      continue;
    }
    std::string_view attr = s.substr(i, ne - i);
    size_t q = ne;
    while (q < n && IsWhite(s[q])) ++q;
    std::string_view value;
    if (q < n && s[q] == '=') {
      ++q;
      while (q < n && IsWhite(s[q])) ++q;
      if (q < n && (s[q] == '"' || s[q] == '\'')) {
        size_t close = s.find(s[q], q + 1);
        // An unclosed quote ends the value at the closing '>'.
        if (close == std::string_view::npos || close > n) close = n;
        value = s.substr(q + 1, close - q - 1);
        q = close + 1;
      } else {
        size_t v = q;
        while (q < n && !IsWhite(s[q]) && !(s[q] == '/' && q + 1 == n)) ++q;
        value = s.substr(v, q - v);
      }
    } else {
      // An attribute without '=' has an empty value, so a bare name matches and returns "".
      q = ne;
    }
    if (attr == name) return DecodeEntities(value);
    i = std::max(q, ne);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Appending

bool CXmlDoc::AppendElement(std::string_view name, std::string_view value) {
  // The name must be non-empty and contain no name-ending character, quote or '&'; otherwise
  // nothing changes.
  if (name.empty() || NameEnd(name, 0) != name.size()) return false;
  for (char c : name)
    if (c == '"' || c == '\'' || c == '&') return false;

  std::string markup;
  // An empty value is written as "<name/>", which ElementText reads back as empty. Each element is
  // followed by CRLF.
  if (value.empty()) {
    markup = "<" + std::string(name) + "/>";
  } else {
    markup = "<" + std::string(name) + ">" + EncodeEntities(value) + "</" + std::string(name) + ">";
  }
  markup += "\r\n";

  // After an element: past the line break that follows it, if only blanks come before it.
  auto afterLine = [&](size_t at) {
    size_t q = at;
    while (q < text_.size() && (text_[q] == ' ' || text_[q] == '\t')) ++q;
    if (At(text_, q, "\r\n")) return q + 2;
    if (q < text_.size() && (text_[q] == '\n' || text_[q] == '\r')) return q + 1;
    return at;
  };

  // The text and the cursor's start offsets are saved because Parse renumbers the index, and
  // elements are found again by where they start.
  std::string saved = text_;
  uint32_t savedParent = parent_, savedMain = main_, savedChild = child_;
  size_t parentStart = elems_[parent_].start, mainStart = elems_[main_].start,
         childStart = elems_[child_].start;
  size_t at;
  // The new element goes after the selected element, or else as the last child of parent_, or else
  // at the end of the text as a top-level element.
  if (main_) {
    at = afterLine(elems_[main_].start + elems_[main_].length);
  } else if (parent_) {
    Elem& par = elems_[parent_];
    if (par.flags & kEmptyTag) {
      // <name .../> becomes <name ...>CRLF</name>; the children go before the end tag.
      size_t slash = par.start + par.startTag - 2;
      std::string end = "\r\n</" + std::string(NameOf(parent_)) + ">";
      text_.erase(slash, 1);
      text_.insert(slash + 1, end);
      at = slash + 3;
    } else if (par.lastChild) {
      at = afterLine(elems_[par.lastChild].start + elems_[par.lastChild].length);
    } else {
      at = par.start + par.length - par.endTag;
    }
  } else {
    at = text_.size();
  }
  // A CRLF is put first when the spot is not at the start of a line. newStart skips it, so it
  // points at the new '<'.
  if (at > 0 && text_[at - 1] != '\n') markup.insert(0, "\r\n");
  size_t newStart = at + (markup[0] == '\r' ? 2 : 0);
  text_.insert(at, markup);

  Parse();
  uint32_t added = ElemAt(newStart);
  if (!added) {
    // The spot lies inside an unterminated construct, where no element can be: undo.
    text_ = std::move(saved);
    Parse();
    parent_ = savedParent ? ElemAt(parentStart) : 0;
    main_ = savedMain ? ElemAt(mainStart) : 0;
    child_ = savedChild ? ElemAt(childStart) : 0;
    return false;
  }
  // The new element becomes main_ and child_ is cleared, so repeated calls append siblings in
  // order.
  parent_ = parent_ ? ElemAt(parentStart) : 0;
  main_ = added;
  child_ = 0;
  return true;
}

// Searches every child of the current element from the first and reads the text of the first
// match. The current element stays selected, with child_ left on the match.
bool ReadChildText(CXmlDoc& doc, std::string_view name, std::string& dest) {
  doc.RewindChildren();
  if (!doc.FindChild(name)) return false;
  doc.EnterChild();
  dest = doc.ElementText();
  doc.LeaveToParent();
  return true;
}

}  // namespace config

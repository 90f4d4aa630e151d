/*
 * Reads and builds JSON documents by wrapping an insertion-ordered nlohmann tree held in one Node.
 * Lookups go through Member or Element, which hand back values inside the tree viewed as Nodes and
 * set the error text. The Get overloads convert those values, and every Add and Append funnels
 * into AddItem or AppendItem. Integers too large for exact doubles, and numbers added as text, are
 * stored as tagged binary values holding their digits. The custom Print writes those digits bare
 * and formats doubles by its own rules.
 */
#include "util/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace util {

// Objects keep their members in the order they were added or read, as the services expect them.
// A number added as written (AddNumber, integers beyond 2^53) is kept as its text, held as a binary
// value with the subtype kRawNumber, and printed bare.
struct CJsonObject::Node {
  nlohmann::ordered_json v;
};

namespace {

using Json = nlohmann::ordered_json;
using Node = CJsonObject::Node;

const char kNull[] = "json data is null!";
const char kNotObject[] = "not a json object! json array?";
const char kNotArray[] = "not a json array! json object?";
const char kKeyExists[] = "key exists!";
const char kParseError[] = "prase json string error at ";

// Subtype tag that marks a binary value as number text; the only binary values created in this
// code are made by Raw with this tag.
constexpr std::uint64_t kRawNumber = 0x4e;

bool IsRaw(const Json& j) {
  return j.is_binary() && j.get_binary().has_subtype() && j.get_binary().subtype() == kRawNumber;
}

std::string RawText(const Json& j) {
  const auto& b = j.get_binary();
  return std::string(b.begin(), b.end());
}

Json Raw(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRawNumber);
}

// A number member: a parsed or added number, or a bare number added as written.
bool NumberOf(const Json* item, double& d, std::string* text) {
  if (!item) return false;
  if (item->is_number()) {
    d = item->get<double>();
    // Only integers get their text here, so floats such as 2.9 leave it empty and ToInt64
    // truncates the double instead, giving 2; -2.9 gives -2.
    if (text && item->is_number_integer()) *text = item->dump();
    return true;
  }
  if (IsRaw(*item)) {
    std::string t = RawText(*item);
    if (!IsJsonNumber(t)) return false;
    d = std::strtod(t.c_str(), nullptr);
    if (text) *text = std::move(t);
    return true;
  }
  return false;
}

bool ToInt64(const Json* item, int64_t& value) {
  double d;
  std::string text;
  if (!NumberOf(item, d, &text)) return false;
  if (!text.empty()) {  // an integer written out keeps all its digits
    int64_t v;
    // The whole text must parse: raw "1.5" stops after "1", and raw "99999999999999999999"
    // overflows. Both fall through to the double path.
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
      value = v;
      return true;
    }
  }
  if (std::isnan(d)) return false;
  // 9223372036854775807.0 rounds to 2^63 as a double, so this bound catches every value the cast
  // could not hold, clamping it to the int64 maximum.
  if (d >= 9223372036854775807.0) value = std::numeric_limits<int64_t>::max();
  else if (d <= -9223372036854775808.0) value = std::numeric_limits<int64_t>::min();
  else value = static_cast<int64_t>(d);
  return true;
}

// A double as the services have always received it: integral values within 32 bits without a
// fraction ("2", not "2.0"), others in the shortest of 15 or 17 significant digits that reads back.
void PrintDouble(std::string& out, double d) {
  char buf[32];
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Integral values below 2^31 print without a fraction: 2.0 becomes "2". A value like 1e10 takes
  // the %g path, giving "10000000000"; 0.1 reads back from 15 digits, so it stays "0.1".
  if (d == std::floor(d) && std::fabs(d) < 2147483648.0) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(d));
  } else {
    std::snprintf(buf, sizeof buf, "%1.15g", d);
    if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%1.17g", d);
  }
  out += buf;
}

void PrintString(std::string& out, const std::string& s) {
  // Bytes that are not UTF-8 become U+FFFD: the document stays valid JSON whatever a text holds.
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Print(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // ordered_json iterates members in insertion order, so the printed order matches the order
      // of Add calls or of the parsed text.
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ',';
        first = false;
        PrintString(out, k);
        out += ':';
        Print(out, v);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        Print(out, v);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      PrintString(out, j.get_ref<const std::string&>());
      break;
    case Json::value_t::number_float:
      PrintDouble(out, j.get<double>());
      break;
    // Raw text comes only from CreateInt's digits or from AddNumber after IsJsonNumber accepted
    // it, so writing it unquoted keeps the output a JSON number.
    case Json::value_t::binary:
      out += RawText(j);
      break;
    default:  // null, booleans, integers
      out += j.dump();
      break;
  }
}

Json CreateInt(int64_t n) {
  // Integers up to 2^53 travel as numbers every reader takes exactly; larger ones are written out as
  // digits (the reader then decides what to do with them).
  if (n >= -(int64_t(1) << 53) && n <= (int64_t(1) << 53)) return Json(n);
  return Raw(std::to_string(n));
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool IsJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero may not be followed by more digits: for "01" the scan stops at index 1 of 2 and
  // returns false. "1." and "-" fail on their missing digit.
  if (t[i] == '0') ++i;
  else while (digit(i)) ++i;
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

CJsonObject::CJsonObject(JsonKind kind) {
  // JsonKind::Null leaves root_ empty, the state IsNull and the "json data is null!" error refer
  // to.
  if (kind == JsonKind::Object) root_ = std::make_unique<Node>(Node{Json::object()});
  else if (kind == JsonKind::Array) root_ = std::make_unique<Node>(Node{Json::array()});
}

CJsonObject::~CJsonObject() = default;

CJsonObject::CJsonObject(const CJsonObject& other)
    : root_(other.root_ ? std::make_unique<Node>(*other.root_) : nullptr) {}

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
  if (this != &other) {
    // Copies the whole tree. The target's old error text is cleared, not taken from the source,
    // whereas a move carries the error along.
    root_ = other.root_ ? std::make_unique<Node>(*other.root_) : nullptr;
    error_.clear();
  }
  return *this;
}

CJsonObject::CJsonObject(CJsonObject&& other) noexcept
    : root_(std::move(other.root_)), error_(std::move(other.error_)) {}

CJsonObject& CJsonObject::operator=(CJsonObject&& other) noexcept {
  if (this != &other) {
    root_ = std::move(other.root_);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool CJsonObject::Parse(std::string_view text) {
  // Clearing first means a failed parse leaves the object null, with only the error text set.
  Clear();
  size_t at = 0;
  try {
    root_ = std::make_unique<Node>(Node{Json::parse(text.begin(), text.end())});
    return true;
  } catch (const Json::parse_error& e) {
    // e.byte counts from 1 and names the byte the parser stopped at.
    at = e.byte > 0 ? static_cast<size_t>(e.byte - 1) : 0;
  } catch (const std::exception&) {
    at = 0;
  }
  // The offset is clamped to the text, and leading white space is skipped, so the error ends with
  // the unparsed rest starting at its first visible character.
  if (at > text.size()) at = text.size();
  while (at < text.size() && IsWhite(text[at])) ++at;
  error_ = kParseError;
  error_.append(text.substr(at));
  return false;
}

void CJsonObject::Clear() {
  root_.reset();
  error_.clear();
}

bool CJsonObject::IsObject() const { return root_ && root_->v.is_object(); }
bool CJsonObject::IsArray() const { return root_ && root_->v.is_array(); }

size_t CJsonObject::Size() const {
  if (!IsObject() && !IsArray()) return 0;
  return root_->v.size();
}

bool CJsonObject::Has(std::string_view key) const {
  return IsObject() && root_->v.find(std::string(key)) != root_->v.end();
}

// Members and elements are handed out as the Node that wraps them: Node is a standard-layout
// struct whose only member is the value, so a value inside the tree may be viewed as one.
static_assert(std::is_standard_layout_v<CJsonObject::Node>);

const CJsonObject::Node* CJsonObject::Member(std::string_view key) const {
  if (!root_) {
    error_ = kNull;
    return nullptr;
  }
  if (!root_->v.is_object()) {
    error_ = kNotObject;
    return nullptr;
  }
  error_.clear();
  auto it = root_->v.find(std::string(key));
  if (it == root_->v.end()) return nullptr;
  // The pointer aims into root_'s tree through the layout guaranteed above, so callers use it only
  // before the tree changes.
  return reinterpret_cast<const Node*>(&*it);
}

const CJsonObject::Node* CJsonObject::Element(size_t index) const {
  if (!root_) {
    error_ = kNull;
    return nullptr;
  }
  if (!root_->v.is_array()) {
    error_ = kNotArray;
    return nullptr;
  }
  error_.clear();
  // An index past the end returns null with the error cleared, just as a missing key does.
  if (index >= root_->v.size()) return nullptr;
  return reinterpret_cast<const Node*>(&root_->v[index]);
}

namespace {
const Json* V(const Node* n) { return n ? &n->v : nullptr; }
}  // namespace

bool CJsonObject::Get(std::string_view key, std::string& value) const {
  const Json* m = V(Member(key));
  if (!m || !m->is_string()) return false;
  value = m->get<std::string>();
  return true;
}

bool CJsonObject::Get(std::string_view key, int64_t& value) const { return ToInt64(V(Member(key)), value); }

bool CJsonObject::Get(std::string_view key, int32_t& value) const {
  int64_t v;
  if (!ToInt64(V(Member(key)), v)) return false;
  // An out-of-range number such as 3000000000 returns false and leaves `value` untouched.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool CJsonObject::Get(std::string_view key, double& value) const {
  return NumberOf(V(Member(key)), value, nullptr);
}

bool CJsonObject::Get(std::string_view key, bool& value) const {
  const Json* m = V(Member(key));
  if (!m || !m->is_boolean()) return false;
  value = m->get<bool>();
  return true;
}

bool CJsonObject::Get(std::string_view key, CJsonObject& value) const {
  const Node* m = Member(key);
  if (!m) return false;
  CJsonObject copy;
  // The member, of any type, is copied into a fresh Node; moving the copy in also gives `value` an
  // empty error text.
  copy.root_ = std::make_unique<Node>(*m);
  value = std::move(copy);
  return true;
}

bool CJsonObject::GetRaw(std::string_view key, std::string& json) const {
  const Json* m = V(Member(key));
  if (!m) return false;
  json.clear();
  // Goes through Print, so raw numbers stay bare and doubles follow PrintDouble, exactly as
  // ToString would write them.
  Print(json, *m);
  return true;
}

bool CJsonObject::Get(size_t index, std::string& value) const {
  const Json* e = V(Element(index));
  if (!e || !e->is_string()) return false;
  value = e->get<std::string>();
  return true;
}

bool CJsonObject::Get(size_t index, int64_t& value) const { return ToInt64(V(Element(index)), value); }

bool CJsonObject::Get(size_t index, CJsonObject& value) const {
  const Node* e = Element(index);
  if (!e) return false;
  CJsonObject copy;
  copy.root_ = std::make_unique<Node>(*e);
  value = std::move(copy);
  return true;
}

bool CJsonObject::AddItem(std::string_view key, Node&& item) {
  if (!root_) root_ = std::make_unique<Node>(Node{Json::object()});
  if (!root_->v.is_object()) {
    error_ = kNotObject;
    return false;
  }
  std::string k(key);
  // A duplicate key is refused and its first value kept, so a key appears at most once per object.
  if (root_->v.find(k) != root_->v.end()) {
    error_ = kKeyExists;
    return false;
  }
  root_->v.emplace(std::move(k), std::move(item.v));
  error_.clear();
  return true;
}

bool CJsonObject::AppendItem(Node&& item) {
  if (!root_) root_ = std::make_unique<Node>(Node{Json::array()});
  if (!root_->v.is_array()) {
    error_ = kNotArray;
    return false;
  }
  root_->v.push_back(std::move(item.v));
  error_.clear();
  return true;
}

bool CJsonObject::Add(std::string_view key, std::string_view text) {
  return AddItem(key, Node{Json(std::string(text))});
}

bool CJsonObject::Add(std::string_view key, int64_t number) { return AddItem(key, Node{CreateInt(number)}); }

bool CJsonObject::Add(std::string_view key, double number) {
  // A refused number returns before AddItem, so a null root stays null and the error text is left
  // as it was.
  if (!std::isfinite(number)) return false;
  return AddItem(key, Node{Json(number)});
}

bool CJsonObject::Add(std::string_view key, bool flag) { return AddItem(key, Node{Json(flag)}); }

bool CJsonObject::Add(std::string_view key, const CJsonObject& value) {
  // Adding a null CJsonObject stores a JSON null under the key.
  return AddItem(key, Node{value.root_ ? value.root_->v : Json()});
}

bool CJsonObject::AddNull(std::string_view key) { return AddItem(key, Node{Json()}); }

bool CJsonObject::AddNumber(std::string_view key, std::string_view number) {
  // "12" is stored as raw digits and printed bare; "12a" fails IsJsonNumber and is stored as the
  // string "12a".
  return AddItem(key, Node{IsJsonNumber(number) ? Raw(number) : Json(std::string(number))});
}

bool CJsonObject::Append(std::string_view text) { return AppendItem(Node{Json(std::string(text))}); }

bool CJsonObject::Append(int64_t number) { return AppendItem(Node{CreateInt(number)}); }

bool CJsonObject::Append(const CJsonObject& value) {
  return AppendItem(Node{value.root_ ? value.root_->v : Json()});
}

std::string CJsonObject::ToString() const {
  std::string out;
  // A null root prints nothing, so the result is "" rather than "null".
  if (root_) Print(out, root_->v);
  return out;
}

}  // namespace util

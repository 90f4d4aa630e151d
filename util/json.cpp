#include "util/json.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace util {
namespace {

const char kNull[] = "json data is null!";
const char kNotObject[] = "not a json object! json array?";
const char kNotArray[] = "not a json array! json object?";
const char kKeyExists[] = "key exists!";
const char kParseError[] = "prase json string error at ";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A number member: a parsed number, or a bare number added as written.
bool NumberOf(const cJSON* item, double& d, const char** text) {
  *text = nullptr;
  if (cJSON_IsNumber(item)) {
    d = item->valuedouble;
    return true;
  }
  if (cJSON_IsRaw(item) && item->valuestring && IsJsonNumber(item->valuestring)) {
    *text = item->valuestring;
    d = std::strtod(item->valuestring, nullptr);
    return true;
  }
  return false;
}

bool ToInt64(const cJSON* item, int64_t& value) {
  double d;
  const char* text;
  if (!NumberOf(item, d, &text)) return false;
  if (text) {  // an integer written out keeps all its digits
    std::string_view t = text;
    int64_t v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
      value = v;
      return true;
    }
  }
  if (std::isnan(d)) return false;
  if (d >= 9223372036854775807.0) value = std::numeric_limits<int64_t>::max();
  else if (d <= -9223372036854775808.0) value = std::numeric_limits<int64_t>::min();
  else value = static_cast<int64_t>(d);
  return true;
}

std::string Print(const cJSON* item) {
  if (!item) return {};
  char* p = cJSON_PrintUnformatted(item);
  if (!p) return {};
  std::string s = p;
  cJSON_free(p);
  return s;
}

cJSON* CreateInt(int64_t n) {
  // Doubles hold every integer up to 2^53 exactly; larger ones are written out as digits.
  if (n >= -(int64_t(1) << 53) && n <= (int64_t(1) << 53)) return cJSON_CreateNumber(static_cast<double>(n));
  return cJSON_CreateRaw(std::to_string(n).c_str());
}

}  // namespace

bool IsJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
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
  if (kind == JsonKind::Object) root_ = cJSON_CreateObject();
  else if (kind == JsonKind::Array) root_ = cJSON_CreateArray();
}

CJsonObject::~CJsonObject() { cJSON_Delete(root_); }

CJsonObject::CJsonObject(const CJsonObject& other)
    : root_(other.root_ ? cJSON_Duplicate(other.root_, 1) : nullptr) {}

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
  if (this != &other) {
    cJSON* copy = other.root_ ? cJSON_Duplicate(other.root_, 1) : nullptr;
    cJSON_Delete(root_);
    root_ = copy;
    error_.clear();
  }
  return *this;
}

CJsonObject::CJsonObject(CJsonObject&& other) noexcept : root_(other.root_), error_(std::move(other.error_)) {
  other.root_ = nullptr;
}

CJsonObject& CJsonObject::operator=(CJsonObject&& other) noexcept {
  if (this != &other) {
    cJSON_Delete(root_);
    root_ = other.root_;
    other.root_ = nullptr;
    error_ = std::move(other.error_);
  }
  return *this;
}

bool CJsonObject::Parse(std::string_view text) {
  Clear();
  const char* end = nullptr;
  cJSON* parsed = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
  size_t at = end ? static_cast<size_t>(end - text.data()) : 0;
  if (parsed) {
    while (at < text.size() && IsWhite(text[at])) ++at;
    if (at == text.size()) {
      root_ = parsed;
      return true;
    }
    cJSON_Delete(parsed);  // something follows the value
  }
  if (at > text.size()) at = text.size();
  error_ = kParseError;
  error_.append(text.substr(at));
  return false;
}

void CJsonObject::Clear() {
  cJSON_Delete(root_);
  root_ = nullptr;
  error_.clear();
}

bool CJsonObject::IsObject() const { return cJSON_IsObject(root_); }
bool CJsonObject::IsArray() const { return cJSON_IsArray(root_); }

size_t CJsonObject::Size() const {
  if (!IsObject() && !IsArray()) return 0;
  return static_cast<size_t>(cJSON_GetArraySize(root_));
}

bool CJsonObject::Has(std::string_view key) const {
  return IsObject() && cJSON_GetObjectItemCaseSensitive(root_, std::string(key).c_str()) != nullptr;
}

cJSON* CJsonObject::Member(std::string_view key) const {
  if (!root_) {
    error_ = kNull;
    return nullptr;
  }
  if (!cJSON_IsObject(root_)) {
    error_ = kNotObject;
    return nullptr;
  }
  error_.clear();
  return cJSON_GetObjectItemCaseSensitive(root_, std::string(key).c_str());
}

cJSON* CJsonObject::Element(size_t index) const {
  if (!root_) {
    error_ = kNull;
    return nullptr;
  }
  if (!cJSON_IsArray(root_)) {
    error_ = kNotArray;
    return nullptr;
  }
  error_.clear();
  if (index > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  return cJSON_GetArrayItem(root_, static_cast<int>(index));
}

bool CJsonObject::Get(std::string_view key, std::string& value) const {
  cJSON* m = Member(key);
  if (!cJSON_IsString(m)) return false;
  value = m->valuestring;
  return true;
}

bool CJsonObject::Get(std::string_view key, int64_t& value) const { return ToInt64(Member(key), value); }

bool CJsonObject::Get(std::string_view key, int32_t& value) const {
  int64_t v;
  if (!ToInt64(Member(key), v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool CJsonObject::Get(std::string_view key, double& value) const {
  const char* text;
  return NumberOf(Member(key), value, &text);
}

bool CJsonObject::Get(std::string_view key, bool& value) const {
  cJSON* m = Member(key);
  if (!cJSON_IsBool(m)) return false;
  value = cJSON_IsTrue(m);
  return true;
}

bool CJsonObject::Get(std::string_view key, CJsonObject& value) const {
  cJSON* m = Member(key);
  if (!m) return false;
  CJsonObject copy;
  copy.root_ = cJSON_Duplicate(m, 1);
  value = std::move(copy);
  return true;
}

bool CJsonObject::GetRaw(std::string_view key, std::string& json) const {
  cJSON* m = Member(key);
  if (!m) return false;
  json = Print(m);
  return true;
}

bool CJsonObject::Get(size_t index, std::string& value) const {
  cJSON* e = Element(index);
  if (!cJSON_IsString(e)) return false;
  value = e->valuestring;
  return true;
}

bool CJsonObject::Get(size_t index, int64_t& value) const { return ToInt64(Element(index), value); }

bool CJsonObject::Get(size_t index, CJsonObject& value) const {
  cJSON* e = Element(index);
  if (!e) return false;
  CJsonObject copy;
  copy.root_ = cJSON_Duplicate(e, 1);
  value = std::move(copy);
  return true;
}

bool CJsonObject::AddItem(std::string_view key, cJSON* item) {
  if (!root_) root_ = cJSON_CreateObject();
  if (!cJSON_IsObject(root_)) {
    cJSON_Delete(item);
    error_ = kNotObject;
    return false;
  }
  std::string k(key);
  if (cJSON_GetObjectItemCaseSensitive(root_, k.c_str())) {
    cJSON_Delete(item);
    error_ = kKeyExists;
    return false;
  }
  if (!item || !cJSON_AddItemToObject(root_, k.c_str(), item)) {
    cJSON_Delete(item);
    return false;
  }
  error_.clear();
  return true;
}

bool CJsonObject::AppendItem(cJSON* item) {
  if (!root_) root_ = cJSON_CreateArray();
  if (!cJSON_IsArray(root_)) {
    cJSON_Delete(item);
    error_ = kNotArray;
    return false;
  }
  if (!item || !cJSON_AddItemToArray(root_, item)) {
    cJSON_Delete(item);
    return false;
  }
  error_.clear();
  return true;
}

bool CJsonObject::Add(std::string_view key, std::string_view text) {
  return AddItem(key, cJSON_CreateString(std::string(text).c_str()));
}

bool CJsonObject::Add(std::string_view key, int64_t number) { return AddItem(key, CreateInt(number)); }

bool CJsonObject::Add(std::string_view key, double number) {
  if (!std::isfinite(number)) return false;
  return AddItem(key, cJSON_CreateNumber(number));
}

bool CJsonObject::Add(std::string_view key, bool flag) { return AddItem(key, cJSON_CreateBool(flag)); }

bool CJsonObject::Add(std::string_view key, const CJsonObject& value) {
  return AddItem(key, value.root_ ? cJSON_Duplicate(value.root_, 1) : cJSON_CreateNull());
}

bool CJsonObject::AddNull(std::string_view key) { return AddItem(key, cJSON_CreateNull()); }

bool CJsonObject::AddNumber(std::string_view key, std::string_view number) {
  std::string t(number);
  return AddItem(key, IsJsonNumber(t) ? cJSON_CreateRaw(t.c_str()) : cJSON_CreateString(t.c_str()));
}

bool CJsonObject::Append(std::string_view text) {
  return AppendItem(cJSON_CreateString(std::string(text).c_str()));
}

bool CJsonObject::Append(int64_t number) { return AppendItem(CreateInt(number)); }

bool CJsonObject::Append(const CJsonObject& value) {
  return AppendItem(value.root_ ? cJSON_Duplicate(value.root_, 1) : cJSON_CreateNull());
}

std::string CJsonObject::ToString() const { return Print(root_); }

}  // namespace util

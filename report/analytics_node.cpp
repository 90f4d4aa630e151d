/*
 * Stores property sets as sorted maps of typed values and writes them out as compact JSON, with
 * strings escaped and date-times shown in local time. The setters check or normalise their input
 * before storing it, so AppendJson can write without further checks. A nested object is kept as a
 * shared const copy made at the moment it is set. Diagnostics go through PrintTo, which writes
 * each line in a single call and then flushes. The UTF-8 check walks multi-byte sequences one at a
 * time and rejects overlong forms, surrogates and values above U+10FFFF.
 */
#include "report/analytics_node.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "util/os.h"

namespace analytics {

namespace detail {

static void PrintTo(FILE* stream, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);  // one write, so lines of threads do not mix
  std::fflush(stream);
}

void PrintError(std::string_view line) { PrintTo(stderr, line); }
void PrintOut(std::string_view line) { PrintTo(stdout, line); }

}  // namespace detail

DateTime DateTime::Now() {
  // Whole milliseconds since the epoch; for example, 1234 becomes 1 second and 234 milliseconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  DateTime t;
  t.seconds = ms / 1000;
  t.milliseconds = static_cast<int>(ms % 1000);
  // The % operator truncates toward zero, so -1234 ms gives seconds -1 and milliseconds -234; the
  // carry turns this into -2 and 766.
  if (t.milliseconds < 0) {  // before 1970
    t.milliseconds += 1000;
    t.seconds -= 1;
  }
  return t;
}

// Keeps the milliseconds in 0..999 by carrying whole seconds.
static DateTime Normalised(int64_t seconds, int milliseconds) {
  DateTime t;
  // For example, (10, 2500) gives 12 s 500 ms, and (10, -250) gives 9 s 750 ms, because -250 /
  // 1000 is 0 and -250 % 1000 is -250 before the carry.
  t.seconds = seconds + milliseconds / 1000;
  t.milliseconds = milliseconds % 1000;
  if (t.milliseconds < 0) {
    t.milliseconds += 1000;
    t.seconds -= 1;
  }
  return t;
}

void ObjectNode::SetNumber(const std::string& key, int64_t value) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = value;
  // operator[] inserts or overwrites, so a later setter call with the same key replaces the
  // earlier value, whatever its kind was.
  members_[key] = std::move(v);
}

bool ObjectNode::SetString(const std::string& key, std::string value) {
  // The limit counts bytes, not characters: 8192 bytes holds only 2730 three-byte characters.
  if (value.size() > kMaxStringValueBytes) {
    detail::PrintError("String property '" + key + "' is too long, value: " + value);
    return false;
  }
  // The length check runs first, so the UTF-8 scan never walks more than 8192 bytes.
  if (!IsValidUtf8(value)) {
    detail::PrintError("String property '" + key + "' is not valid UTF-8 string, value: " + value);
    return false;
  }
  Value v;
  v.kind = Kind::String;
  v.text = std::move(value);
  members_[key] = std::move(v);
  return true;
}

void ObjectNode::SetBool(const std::string& key, bool value) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = value;
  members_[key] = std::move(v);
}

void ObjectNode::SetDateTime(const std::string& key, DateTime value) {
  SetDateTime(key, value.seconds, value.milliseconds);
}

void ObjectNode::SetDateTime(const std::string& key, int64_t seconds, int milliseconds) {
  Value v;
  v.kind = Kind::DateTime;
  // Normalised here so that every stored date-time keeps its milliseconds in 0..999.
  v.time = Normalised(seconds, milliseconds);
  members_[key] = std::move(v);
}

void ObjectNode::SetObject(const std::string& key, const ObjectNode& value) {
  Value v;
  v.kind = Kind::Object;
  // The copy is taken now, so later changes to the caller's node never reach this member. The
  // const shared pointer lets copies of this set share the nested set without copying it again.
  v.object = std::make_shared<const ObjectNode>(value);
  members_[key] = std::move(v);
}

void ObjectNode::Merge(const ObjectNode& other) {
  // Merging a set into itself would change nothing, so the function returns at once.
  if (&other == this) return;
  // Members of this set whose keys are absent from other are kept unchanged.
  for (const auto& [key, value] : other.members_) members_[key] = value;
}

bool ObjectNode::Remove(const std::string& key) { return members_.erase(key) != 0; }

const ObjectNode::Value* ObjectNode::Find(const std::string& key) const {
  auto it = members_.find(key);
  // The pointer stays valid until that key is removed or the set is cleared.
  return it == members_.end() ? nullptr : &it->second;
}

std::vector<std::string> ObjectNode::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(members_.size());
  // The map is iterated in order, so the keys come out in ascending order.
  for (const auto& member : members_) keys.push_back(member.first);
  return keys;
}

std::string ObjectNode::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

void ObjectNode::AppendJson(std::string& out) const {
  out += '{';
  bool first = true;
  // The map's iteration order is what gives the output its sorted key order.
  for (const auto& [key, value] : members_) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, key);
    out += ':';
    switch (value.kind) {
      case Kind::Integer:
        out += std::to_string(value.integer);
        break;
      case Kind::String:
        AppendJsonString(out, value.text);
        break;
      case Kind::DateTime:
        AppendJsonDateTime(out, value.time);
        break;
      case Kind::Boolean:
        out += value.boolean ? "true" : "false";
        break;
      case Kind::Object:
        // A Value whose kind is Object but whose pointer is empty is written as {} instead of
        // being dereferenced.
        if (value.object) {
          value.object->AppendJson(out);
        } else {
          out += "{}";
        }
        break;
    }
  }
  out += '}';
}

void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        // char may be signed, so the cast makes bytes of 0x80 and above compare as large values;
        // they are then copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          // A raw control byte would make the whole record unreadable to a JSON parser.
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

void AppendJsonDateTime(std::string& out, DateTime value) {
  // Normalised again, because a DateTime passed in directly may carry milliseconds outside 0..999.
  const DateTime t = Normalised(value.seconds, value.milliseconds);
  const std::time_t seconds = static_cast<std::time_t>(t.seconds);
  const std::tm tm = util::LocalTime(seconds);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon counts from 0, which is why the offsets are added.
  std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.milliseconds);
  out += buffer;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    uint32_t min;
    // The lead-byte patterns are 110xxxxx, 1110xxxx and 11110xxx. min is the smallest code point
    // that needs this many bytes, so any lower value is an overlong form.
    if ((b0 & 0xE0) == 0xC0) {
      length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      // A continuation byte (10xxxxxx) or a byte of 0xF8 or above cannot start a sequence.
      return false;
    }
    // Rejects a sequence cut short by the end of the text.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      // Every following byte must match 10xxxxxx, and its low six bits are appended to cp.
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // For example, C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong; ED A0
    // 80 decodes to 0xD800, which is a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace analytics

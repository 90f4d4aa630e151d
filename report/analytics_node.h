// Property sets of the analytics client and their JSON form.
//
// An ObjectNode maps keys to values (integer, string, date-time, boolean or a nested object) and is
// written with its members in ascending byte order of the keys, without any blanks:
//   {"a":1,"b":"text","c":"2024-01-31 08:05:09.007","d":true,"e":{...}}
// Date-times are written in local time. String values are checked when they are set: a value longer
// than 8192 bytes or not valid UTF-8 is refused with a message on the standard error stream and the
// rest of the set is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace analytics {

// A point in time: seconds since 1970 (UTC) and milliseconds 0..999.
struct DateTime {
  int64_t seconds = 0;
  int milliseconds = 0;

  static DateTime Now();
  // Milliseconds since 1970.
  int64_t ToMilliseconds() const { return seconds * 1000 + milliseconds; }
};

constexpr size_t kMaxStringValueBytes = 8192;

class ObjectNode {
 public:
  enum class Kind { Integer, String, DateTime, Boolean, Object };

  struct Value {
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    std::string text;
    analytics::DateTime time;
    bool boolean = false;
    std::shared_ptr<const ObjectNode> object;
  };

  // Each setter replaces a member of the same key.
  void SetNumber(const std::string& key, int64_t value);
  // False (and nothing stored) when the value is too long or not UTF-8; the message names the key.
  bool SetString(const std::string& key, std::string value);
  void SetBool(const std::string& key, bool value);
  void SetDateTime(const std::string& key, DateTime value);
  void SetDateTime(const std::string& key, int64_t seconds, int milliseconds);
  void SetObject(const std::string& key, const ObjectNode& value);

  // Copies every member of `other` over this set (members of `other` win).
  void Merge(const ObjectNode& other);
  bool Remove(const std::string& key);
  void Clear() { members_.clear(); }

  bool Has(const std::string& key) const { return members_.count(key) != 0; }
  const Value* Find(const std::string& key) const;
  size_t Size() const { return members_.size(); }
  bool Empty() const { return members_.empty(); }
  std::vector<std::string> Keys() const;

  // The JSON text of the set.
  std::string ToJson() const;
  void AppendJson(std::string& out) const;

 private:
  std::map<std::string, Value> members_;  // std::less<std::string>: ascending byte order
};

// The properties of one event.
class PropertiesNode : public ObjectNode {};

// --- pieces of the JSON writer, shared with the record builder ---------------------------------
// Appends `text` quoted, with \b \t \n \f \r \" \\ escaped and every other control byte below 0x20
// written as \u00XX (so that the result is always valid JSON); other bytes are copied as they are.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a date-time as local time, quoted: "YYYY-MM-DD HH:MM:SS.mmm".
void AppendJsonDateTime(std::string& out, DateTime value);

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

namespace detail {
// The client's diagnostics: one whole line (a line break is added) on standard error / output.
void PrintError(std::string_view line);
void PrintOut(std::string_view line);
}  // namespace detail

}  // namespace analytics

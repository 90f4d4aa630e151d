// The JSON object every report and service call is read and built with: a thin owner of a JSON
// tree (nlohmann's header-only library, the same on every platform). Values added through it are always escaped as JSON requires, so no outside text can change
// the shape of a document built here.
//
//   util::CJsonObject body(util::JsonKind::Object);
//   body.Add("title", title);                 // a JSON string, escaped
//   body.AddNumber("product_id", productId);  // bare when it is a JSON number, else a string
//   std::string text = body.ToString();       // unformatted
//
//   util::CJsonObject answer;
//   int64_t code = -1;
//   if (answer.Parse(response)) answer.Get("code", code);
//
// A failed operation returns false and, when the cause is one of the following, leaves its text in
// Error(): "json data is null!" (nothing parsed or built yet), "not a json object! json array?"
// (a keyed operation on an array), "not a json array! json object?" (an indexed operation on an
// object), "key exists!" (adding a key that is already there; the first value stays),
// "prase json string error at <rest of the text>" (Parse). A missing member or one of another type
// returns false with an empty Error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace util {

enum class JsonKind { Null, Object, Array };

class CJsonObject {
 public:
  explicit CJsonObject(JsonKind kind = JsonKind::Null);
  ~CJsonObject();
  CJsonObject(const CJsonObject& other);
  CJsonObject& operator=(const CJsonObject& other);
  CJsonObject(CJsonObject&& other) noexcept;
  CJsonObject& operator=(CJsonObject&& other) noexcept;

  // Replaces the content with the parsed text (an object, an array or any other JSON value).
  bool Parse(std::string_view text);
  // Empties the content (back to null).
  void Clear();

  bool IsNull() const { return !root_; }
  bool IsObject() const;
  bool IsArray() const;
  // Members of an object / elements of an array; 0 for anything else.
  size_t Size() const;
  bool Has(std::string_view key) const;

  // --- reading object members (keys compare exactly)
  bool Get(std::string_view key, std::string& value) const;  // a string member
  bool Get(std::string_view key, int64_t& value) const;      // a number member, truncated
  bool Get(std::string_view key, int32_t& value) const;      // a number member within int32
  bool Get(std::string_view key, double& value) const;       // a number member
  bool Get(std::string_view key, bool& value) const;         // true or false
  bool Get(std::string_view key, CJsonObject& value) const;  // any member, copied
  // Any member printed unformatted ("\"x\"" for a string, "12" for a number, an object's text).
  bool GetRaw(std::string_view key, std::string& json) const;

  // --- reading array elements
  bool Get(size_t index, std::string& value) const;
  bool Get(size_t index, int64_t& value) const;
  bool Get(size_t index, CJsonObject& value) const;

  // --- adding object members; a null object becomes an empty object first
  bool Add(std::string_view key, std::string_view text);  // a JSON string
  bool Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  bool Add(std::string_view key, int64_t number);
  bool Add(std::string_view key, int32_t number) { return Add(key, static_cast<int64_t>(number)); }
  bool Add(std::string_view key, double number);  // a finite number; NaN and infinities are refused
  bool Add(std::string_view key, bool flag);
  bool Add(std::string_view key, const CJsonObject& value);  // copied
  bool AddNull(std::string_view key);
  // `number` written bare when it is a JSON number as written ("12", "-1.5e3"); as a JSON string
  // otherwise, so that a text that is not a number never breaks the document.
  bool AddNumber(std::string_view key, std::string_view number);

  // --- appending array elements; a null object becomes an empty array first
  bool Append(std::string_view text);
  bool Append(const char* text) { return Append(std::string_view(text)); }
  bool Append(int64_t number);
  bool Append(const CJsonObject& value);  // copied

  // The content printed without any white space; "" for null.
  std::string ToString() const;
  const std::string& Error() const { return error_; }

 struct Node;  // one value of the tree; defined with the implementation

 private:
  const Node* Member(std::string_view key) const;  // sets error_ for a null or non-object root
  const Node* Element(size_t index) const;         // sets error_ for a null or non-array root
  bool AddItem(std::string_view key, Node&& item);
  bool AppendItem(Node&& item);

  std::unique_ptr<Node> root_;  // null: nothing parsed or built yet
  mutable std::string error_;
};

// True when `text` is a number exactly as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text);

}  // namespace util

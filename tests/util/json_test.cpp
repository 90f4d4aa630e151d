/*
 * Exercises the JSON object wrapper: which misuses fail and what Error then reports, and how built
 * objects print without spaces and with escapes. It checks when numbers given as text are written
 * bare, and how values, raw sub-texts, nested objects and arrays are read from a parsed answer.
 * Built objects are compared through ToString and parsed back to show the text is valid.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using util::CJsonObject;
using util::JsonKind;

TEST(Json, FailuresAndTheirTexts) {
  CJsonObject obj;
  ASSERT_TRUE(obj.Parse(R"({"a":"x","n":5})"));
  CJsonObject arr;
  ASSERT_TRUE(arr.Parse(R"(["x",1])"));
  std::string s;
  int64_t n = 0;
  struct Case {
    const char* what;
    std::function<bool(CJsonObject&)> op;
    CJsonObject* target;  // nullptr: a fresh null object
    const char* error;
  } cases[] = {
      {"read from null", [&](CJsonObject& j) { return j.Get("a", s); }, nullptr, "json data is null!"},
      {"index into null", [&](CJsonObject& j) { return j.Get(0, s); }, nullptr, "json data is null!"},
      {"key on array", [&](CJsonObject& j) { return j.Get("a", s); }, &arr,
       "not a json object! json array?"},
      {"add key to array", [&](CJsonObject& j) { return j.Add("a", "v"); }, &arr,
       "not a json object! json array?"},
      {"index into object", [&](CJsonObject& j) { return j.Get(0, s); }, &obj,
       "not a json array! json object?"},
      {"append to object", [&](CJsonObject& j) { return j.Append("v"); }, &obj,
       "not a json array! json object?"},
      {"add existing key", [&](CJsonObject& j) { return j.Add("a", "other"); }, &obj, "key exists!"},
      {"parse empty", [&](CJsonObject& j) { return j.Parse(""); }, nullptr,
       "prase json string error at "},
      {"parse bad value", [&](CJsonObject& j) { return j.Parse(R"({"a":})"); }, nullptr,
       "prase json string error at }"},
      {"parse trailing text", [&](CJsonObject& j) { return j.Parse("{} x"); }, nullptr,
       "prase json string error at x"},
      {"missing key", [&](CJsonObject& j) { return j.Get("zz", s); }, &obj, ""},
      {"wrong type", [&](CJsonObject& j) { return j.Get("a", n); }, &obj, ""},
      {"index past the end", [&](CJsonObject& j) { return j.Get(2, s); }, &arr, ""},
  };
  for (auto& c : cases) {
    CJsonObject fresh;
    // A fresh object per case is a null one that no earlier case has touched.
    CJsonObject& j = c.target ? *c.target : fresh;
    EXPECT_FALSE(c.op(j)) << c.what;
    // A missing key, a wrong type or an index past the end fails without setting an error text,
    // unlike using the wrong kind of object.
    EXPECT_EQ(j.Error(), c.error) << c.what;
  }
  // The refused key kept its first value.
  ASSERT_TRUE(obj.Get("a", s));
  EXPECT_EQ(s, "x");
}

TEST(Json, BuiltTextsAreEscapedAndUnformatted) {
  // Built with an explicit kind, an empty object prints as "{}"; attachments below starts with no
  // kind and becomes an array on its first Append.
  CJsonObject body(JsonKind::Object);
  EXPECT_EQ(body.ToString(), "{}");
  ASSERT_TRUE(body.Add("title", "a\"b\\c\n\x01 \xE4\xB8\xAD"));
  ASSERT_TRUE(body.Add("ticket_form_id", int64_t{10310875932697}));
  // 2^62 + 1 needs 63 bits, more than a double's 53-bit mantissa holds, so it stays exact only if
  // kept as an integer.
  ASSERT_TRUE(body.Add("huge", int64_t{4611686018427387905}));
  ASSERT_TRUE(body.Add("ok", true));
  ASSERT_TRUE(body.AddNull("none"));
  // NaN has no JSON form, so Add refuses it.
  EXPECT_FALSE(body.Add("nan", std::nan("")));
  CJsonObject attachments;
  CJsonObject data;
  ASSERT_TRUE(data.Parse(R"({ "id" : 7 })"));
  ASSERT_TRUE(attachments.Append(data));
  ASSERT_TRUE(attachments.Append("x"));
  ASSERT_TRUE(body.Add("attachment", attachments));
  EXPECT_EQ(body.ToString(),
            "{\"title\":\"a\\\"b\\\\c\\n\\u0001 \xE4\xB8\xAD\",\"ticket_form_id\":10310875932697,"
            "\"huge\":4611686018427387905,\"ok\":true,\"none\":null,"
            "\"attachment\":[{\"id\":7},\"x\"]}");

  // What was built reads back the same.
  CJsonObject back;
  ASSERT_TRUE(back.Parse(body.ToString()));
  std::string title;
  int64_t id = 0;
  ASSERT_TRUE(back.Get("title", title));
  EXPECT_EQ(title, "a\"b\\c\n\x01 \xE4\xB8\xAD");
  ASSERT_TRUE(back.Get("ticket_form_id", id));
  EXPECT_EQ(id, 10310875932697);
  EXPECT_TRUE(body.Get("huge", id));  // kept as digits, so exact
  EXPECT_EQ(id, 4611686018427387905);
}

TEST(Json, NumbersGivenAsTextAreBareOnlyWhenTheyAreNumbers) {
  struct Case { const char* text; const char* json; } cases[] = {
      {"4516", "{\"p\":4516}"},
      {"-1.5e3", "{\"p\":-1.5e3}"},
      {"0", "{\"p\":0}"},
      {"", "{\"p\":\"\"}"},
      {"01", "{\"p\":\"01\"}"},
      {"45 16", "{\"p\":\"45 16\"}"},
      {"1,\"x\":2", "{\"p\":\"1,\\\"x\\\":2\"}"},  // cannot add a member of its own
      {"NaN", "{\"p\":\"NaN\"}"},
      {"-", "{\"p\":\"-\"}"},
      {"1.", "{\"p\":\"1.\"}"},
  };
  for (auto& c : cases) {
    CJsonObject j;
    // AddNumber accepts any text. Text that is not a JSON number (leading zero, trailing point,
    // lone minus, spaces, NaN) is quoted as a string, so it can never add members of its own.
    ASSERT_TRUE(j.AddNumber("p", c.text));
    EXPECT_EQ(j.ToString(), c.json) << c.text;
    CJsonObject back;
    // Either way the output parses.
    EXPECT_TRUE(back.Parse(j.ToString())) << c.text;
  }
  CJsonObject j;
  j.AddNumber("p", "4516");
  int64_t v = 0;
  ASSERT_TRUE(j.Get("p", v));
  EXPECT_EQ(v, 4516);
}

TEST(Json, ReadingAnAnswer) {
  CJsonObject a;
  ASSERT_TRUE(a.Parse(R"( {"code":0,"msg":"ok","data":{"url":"u","n":[1,2]},"big":3000000000,
                           "neg":-2.9,"flag":false} )"));
  int64_t code = -1;
  int32_t small = 0;
  double d = 0;
  bool flag = true;
  std::string raw, msg;
  EXPECT_TRUE(a.Get("code", code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(a.Get("msg", msg));
  EXPECT_EQ(msg, "ok");
  EXPECT_TRUE(a.GetRaw("data", raw));
  EXPECT_EQ(raw, R"({"url":"u","n":[1,2]})");
  // 3000000000 exceeds 2147483647, the int32 maximum, so reading into int32_t fails while int64_t
  // succeeds.
  EXPECT_FALSE(a.Get("big", small));  // beyond 32 bits
  EXPECT_TRUE(a.Get("big", code));
  EXPECT_EQ(code, 3000000000);
  EXPECT_TRUE(a.Get("neg", d));
  EXPECT_DOUBLE_EQ(d, -2.9);
  EXPECT_TRUE(a.Get("neg", code));
  // The double -2.9 read as an integer is cut toward zero, giving -2.
  EXPECT_EQ(code, -2);
  EXPECT_TRUE(a.Get("flag", flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(a.Get("Code", code));  // keys compare exactly
  // Counts the six top-level members only.
  EXPECT_EQ(a.Size(), 6u);

  CJsonObject data, list;
  // A nested object or array is read into its own CJsonObject, whose IsArray and Size then
  // describe it.
  ASSERT_TRUE(a.Get("data", data));
  ASSERT_TRUE(data.Get("n", list));
  EXPECT_TRUE(list.IsArray());
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_TRUE(list.Get(1, code));
  EXPECT_EQ(code, 2);
}

}  // namespace

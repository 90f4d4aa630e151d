// The page bridge's answers to the requests web pages send, with a recording opener and a fixed
// clock, and the real opener's refusal of anything but a web address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/page_bridge.h"
#include "uikit/web/external.h"

namespace {

// Fixed seconds that Clock returns, so each expected address can end with this exact "_t=" value.
constexpr uint32_t kNow = 1765600000;

struct Opener {
  std::vector<std::string> opened;
  bool result = true;
  // The function captures this Opener by pointer, so the Opener must outlive every call made
  // through it.
  ui::UrlOpener Fn() {
    return [this](const std::string& url) {
      opened.push_back(url);
      return result;
    };
  }
};

ui::SecondsClock Clock() {
  return [] { return kNow; };
}

// One request with its expected reply; `opened` is empty whenever the request is refused before
// any open.
struct Case {
  const char* what;
  std::string request;
  const char* reply;
  std::vector<std::string> opened;
};

TEST(PageBridge, RepliesAndOpenedAddresses) {
  const std::string t = std::to_string(kNow);
  const Case cases[] = {
      {"the usual request",
       R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","session_id":"1","params":{"url":"https://p.example/a"}})",
       ui::kReplyOpened, {"https://p.example/a?_t=" + t}},
      {"an escaped copy inside a string does not count",
       R"({"mode":"h5_to_app","x":"{\"q\":1,\"action\":\"QX_APP_OPEN_BROWSER\"}","url":"http://p.example/?l=en"})",
       ui::kReplyRefused, {}},
      {"mode first, action later, address with a query",
       R"({"mode":"h5_to_app","note":"x","action":"QX_APP_OPEN_BROWSER","url":"http://p.example/?l=en"})",
       ui::kReplyOpened, {"http://p.example/?l=en&_t=" + t}},
      {"both sequences inside nested values count",
       R"({"params":{"url":"http://p.example/n","k":{"mode":"h5_to_app"}},"data":{"action":"QX_APP_OPEN_BROWSER"}})",
       ui::kReplyOpened, {"http://p.example/n?_t=" + t}},
      {"a blank after a colon",
       R"({"action": "QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://p.example/"})",
       ui::kReplyRefused, {}},
      {"another mode", R"({"action":"QX_APP_OPEN_BROWSER","mode":"app_no_resp","url":"http://p.example/"})",
       ui::kReplyRefused, {}},
      {"case counts", R"({"action":"qx_app_open_browser","mode":"h5_to_app","url":"http://p.example/"})",
       ui::kReplyRefused, {}},
      {"escaped slashes stay",
       R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https:\/\/p.example\/x"})",
       ui::kReplyOpened, {R"(https:\/\/p.example\/x?_t=)" + t}},
      {"no address at all", R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app"})", ui::kReplyOpened,
       {"?_t=" + t}},
      {"an address without its closing quotation mark",
       R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://p.example/)", ui::kReplyOpened,
       {"?_t=" + t}},
      {"the first address wins",
       R"({"url":"http://first.example/","action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://second.example/"})",
       ui::kReplyOpened, {"http://first.example/?_t=" + t}},
      {"empty request", "", ui::kReplyRefused, {}},
      {"not JSON at all", "\"action\":\"QX_APP_OPEN_BROWSER\"\"mode\":\"h5_to_app\"", ui::kReplyOpened,
       {"?_t=" + t}},
  };
  // A fresh Opener per case keeps one case's addresses out of the next case's comparison.
  for (const Case& c : cases) {
    Opener opener;
    EXPECT_EQ(ui::HandlePageRequest(c.request, opener.Fn(), Clock()), c.reply) << c.what;
    EXPECT_EQ(opener.opened, c.opened) << c.what;
  }
}

// The opener is still called once; its false result turns the reply into kReplyOpenFailed instead
// of kReplyOpened.
TEST(PageBridge, AFailedOpenGetsTheErrorReply) {
  Opener opener;
  opener.result = false;
  EXPECT_EQ(ui::HandlePageRequest(
                R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://p.example/"})",
                opener.Fn(), Clock()),
            ui::kReplyOpenFailed);
  EXPECT_EQ(opener.opened.size(), 1u);
}

// Goes through the real opener and real clock; each of these values ends in kReplyOpenFailed.
TEST(PageBridge, TheRealOpenerRefusesWhatIsNotAWebAddress) {
  // Nothing is started for these: the reply says the open failed.
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "--new-window"}) {
    const std::string request =
        std::string(R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":")") + url + "\"}";
    EXPECT_EQ(ui::HandlePageRequest(request, ui::OpenInBrowser, ui::NowSeconds), ui::kReplyOpenFailed)
        << url;
  }
}

// Name lookup is exact: a different case, a trailing blank or any other name gives kIdUnknown.
TEST(PageBridge, NamesAndCalls) {
  EXPECT_EQ(ui::BridgeNameId("QXClientFunction"), ui::kIdClientFunction);
  EXPECT_EQ(ui::BridgeNameId("QXClientLabel"), ui::kIdClientLabel);
  for (const char* name : {"qxclientfunction", "QXClientFunction ", "", "QXAppInvoke", "toString"})
    EXPECT_EQ(ui::BridgeNameId(name), ui::kIdUnknown) << name;

  Opener opener;
  const std::string request =
      R"({"action":"QX_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://p.example/"})";
  // The last argument is the request.
  ui::CallResult r = ui::InvokeBridge(ui::kIdClientFunction, {"ignored", request}, opener.Fn(), Clock());
  EXPECT_EQ(r.status, ui::CallStatus::kOk);
  EXPECT_EQ(r.value, ui::kReplyOpened);
  // Here the last argument is "1", which lacks both sequences, so the call is refused and nothing
  // opens.
  r = ui::InvokeBridge(ui::kIdClientFunction, {request, "1"}, opener.Fn(), Clock());
  EXPECT_EQ(r.value, ui::kReplyRefused);
  // An empty argument list, and any call on kIdClientLabel, give kMemberNotFound rather than a
  // reply.
  EXPECT_EQ(ui::InvokeBridge(ui::kIdClientFunction, {}, opener.Fn(), Clock()).status,
            ui::CallStatus::kMemberNotFound);
  EXPECT_EQ(ui::InvokeBridge(ui::kIdClientLabel, {request}, opener.Fn(), Clock()).status,
            ui::CallStatus::kMemberNotFound);
  EXPECT_EQ(ui::InvokeBridge(ui::kIdUnknown, {request}, opener.Fn(), Clock()).status,
            ui::CallStatus::kUnknownName);
  // Only the first InvokeBridge call reached the opener.
  EXPECT_EQ(opener.opened.size(), 1u);
}

}  // namespace

namespace {

TEST(ExternalCallBody, WhatPagesMaySend) {
  struct Body {
    const char* body;
    bool ok;
    const char* name;
    std::vector<std::string> args;
  };
  const Body cases[] = {
      {R"({"name":"QXClientFunction","args":["a","b"]})", true, "QXClientFunction", {"a", "b"}},
      {R"({"name":"QXClientLabel","args":[]})", true, "QXClientLabel", {}},
      {R"({"name":"x","args":[null,"\u00e9\n"]})", true, "x", {"", "\xc3\xa9\n"}},
      {R"({"name":"x","args":[1]})", false, "", {}},
      {R"({"name":"x","args":[{"a":1}]})", false, "", {}},
      {R"({"name":7,"args":[]})", false, "", {}},
      {R"({"name":"x"})", false, "", {}},
      {R"({"name":"x","args":"a"})", false, "", {}},
      {R"(["x",[]])", false, "", {}},
      {"", false, "", {}},
      {R"({"name":"x","args":[)", false, "", {}},
  };
  for (const Body& c : cases) {
    uikit::ExternalCall call;
    EXPECT_EQ(uikit::DecodeExternalCall(c.body, call), c.ok) << c.body;
    // After a failed decode the call's fields are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(call.name, c.name) << c.body;
    EXPECT_EQ(call.args, c.args) << c.body;
  }
  // One "a" here plus kExternalMaxArgs more makes kExternalMaxArgs + 1 arguments, one over the
  // limit, so decoding must fail.
  std::string tooMany = R"({"name":"x","args":["a")";
  for (size_t i = 0; i < uikit::kExternalMaxArgs; ++i) tooMany += ",\"a\"";
  uikit::ExternalCall call;
  EXPECT_FALSE(uikit::DecodeExternalCall(tooMany + "]}", call)) << "more arguments than a call may carry";
}

}  // namespace

// The script bridge between the web pages shown in the window (the banner and the licence document)
// and the program. A page reaches the program through its window's external object: the name
// "QXClientFunction" takes one request text and answers with a reply text; "QXClientLabel" is a
// known name without an operation. The program reaches the banner page through its global function
// "QXAppInvoke", called once when the banner has come on screen.
//
// Requests come from web pages, so they are outside input: they are searched for fixed sequences,
// never interpreted beyond that, and the only thing a request can make the program do is open an
// http or https address in the user's browser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// ---- the external object's names ------------------------------------------------------------------
constexpr int kIdClientFunction = 500;  // "QXClientFunction"
constexpr int kIdClientLabel = 501;     // "QXClientLabel"
constexpr int kIdUnknown = -1;          // the id a refused name gets

// The id of a name of the external object: exact comparison, case counts.
int BridgeNameId(std::string_view name);

// What a call of the external object ends with.
enum class CallStatus {
  kOk,              // the call returned a value
  kMemberNotFound,  // the id has no operation (or the call carried no argument)
  kUnknownName,     // the name is not one of the external object's
};
struct CallResult {
  CallStatus status = CallStatus::kOk;
  std::string value;  // kOk: the reply
};

// ---- requests and replies -----------------------------------------------------------------------
extern const char kReplyRefused[];     // 404: not an open-browser request
extern const char kReplyOpened[];      // 200: the address was handed to the browser
extern const char kReplyOpenFailed[];  // 500: the browser could not be started
// The one text the banner's entry function receives.
extern const char kBannerEntryText[];

// What a request asks for, found by searching it for fixed sequences (nothing is parsed or
// unescaped).
struct PageRequest {
  bool openBrowser = false;  // carries both the open-browser action and the page-to-app mode
  std::string url;           // the text after "url":" up to the next quotation mark ("" if none)
};
PageRequest ParsePageRequest(std::string_view request);

// `url` with "?" (or "&" when it already holds a "?") and "_t=<seconds>" appended.
std::string WithTimestamp(std::string url, uint32_t seconds);

// Opens an address in the user's browser; true when a browser was started.
using UrlOpener = std::function<bool(const std::string& url)>;
// Seconds since 1970 (UTC), as the time stamp of an opened address.
using SecondsClock = std::function<uint32_t()>;

// The reply to one request: refused, or the address opened with its time stamp.
std::string HandlePageRequest(std::string_view request, const UrlOpener& open,
                              const SecondsClock& now);

// One call of the external object: `args` are the call's arguments as texts (a value the page could
// not turn into text arrives as ""). Only the last argument counts.
CallResult InvokeBridge(int id, const std::vector<std::string>& args, const UrlOpener& open,
                        const SecondsClock& now);

// The program's own opener and clock: http and https addresses only, as the desktop user.
bool OpenInBrowser(const std::string& url);
uint32_t NowSeconds();

}  // namespace ui

namespace ui {

// Answers one call body of the external object (uikit/web/external.h): the name is looked up, the
// call invoked, and the outcome encoded as the page's script expects it.
std::string AnswerExternalCall(std::string_view body, const UrlOpener& open, const SecondsClock& now);

}  // namespace ui

/*
 * Turns a page's call of the external object into a reply text. AnswerExternalCall decodes the
 * body, BridgeNameId maps the name to an id, and InvokeBridge checks the id and the arguments.
 * HandlePageRequest then searches the last argument for fixed sequences, stamps the address and
 * hands it to the opener. The opener and the clock come in as functions, so the same path runs
 * with OpenInBrowser and NowSeconds or with a test's own. Each request ends in one of three fixed
 * reply texts.
 */
#include "ui/page_bridge.h"

#include <ctime>

#include "install/launch.h"

namespace ui {

const char kReplyRefused[] =
    R"({"status":404,"msg":"","sesssion_id":"5029381","action":"QX_APP_OPEN_BROWSER","result":"unsupported method"})";
const char kReplyOpened[] =
    R"({"status":200,"msg":"","sesssion_id":"5029381","action":"QX_APP_OPEN_BROWSER","result":"ok"})";
const char kReplyOpenFailed[] =
    R"({"status":500,"msg":"","sesssion_id":"5029381","action":"QX_APP_OPEN_BROWSER","result":"open url err"})";
const char kBannerEntryText[] =
    R"({"action":"QX_APP_SHOW_CONTENT","mode":"app_no_resp","session_id":"5029381","version":"1.0","params":{}})";

namespace {

constexpr std::string_view kOpenBrowserAction = R"("action":"QX_APP_OPEN_BROWSER")";
constexpr std::string_view kPageToAppMode = R"("mode":"h5_to_app")";
constexpr std::string_view kUrlKey = R"("url":")";

}  // namespace

int BridgeNameId(std::string_view name) {
  if (name == "QXClientFunction") return kIdClientFunction;
  if (name == "QXClientLabel") return kIdClientLabel;
  return kIdUnknown;
}

PageRequest ParsePageRequest(std::string_view request) {
  PageRequest out;
  // Both sequences must appear, in any order and anywhere in the text; a request holding only one
  // of them is refused.
  out.openBrowser = request.find(kOpenBrowserAction) != std::string_view::npos &&
                    request.find(kPageToAppMode) != std::string_view::npos;
  // The address is taken whether or not the request is an open-browser one, and without a closing
  // quotation mark it stays empty. Example: a request holding "url":"page?x=1" gives the url
  // page?x=1.
  const size_t key = request.find(kUrlKey);
  if (key != std::string_view::npos) {
    const size_t start = key + kUrlKey.size();
    const size_t end = request.find('"', start);
    if (end != std::string_view::npos) out.url.assign(request.substr(start, end - start));
  }
  return out;
}

std::string WithTimestamp(std::string url, uint32_t seconds) {
  // Example: page with 42 seconds gives page?_t=42, and page?x=1 gives page?x=1&_t=42.
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += "_t=";
  url += std::to_string(seconds);
  return url;
}

std::string HandlePageRequest(std::string_view request, const UrlOpener& open,
                              const SecondsClock& now) {
  const PageRequest parsed = ParsePageRequest(request);
  if (!parsed.openBrowser) return kReplyRefused;
  // The clock is read and the opener called only for an accepted request; a refused one touches
  // neither.
  return open(WithTimestamp(parsed.url, now())) ? kReplyOpened : kReplyOpenFailed;
}

CallResult InvokeBridge(int id, const std::vector<std::string>& args, const UrlOpener& open,
                        const SecondsClock& now) {
  if (id == kIdUnknown) return {CallStatus::kUnknownName, {}};
  // kIdClientLabel always ends here, with or without arguments, and so does a QXClientFunction
  // call that carries no argument.
  if (id != kIdClientFunction || args.empty()) return {CallStatus::kMemberNotFound, {}};
  return {CallStatus::kOk, HandlePageRequest(args.back(), open, now)};
}

bool OpenInBrowser(const std::string& url) { return install::OpenUrl(url, false); }

// The time_t value is cut to an unsigned 32-bit count.
uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace ui

#include "uikit/web/external.h"

namespace ui {

std::string AnswerExternalCall(std::string_view body, const UrlOpener& open, const SecondsClock& now) {
  uikit::ExternalCall call;
  // A body that does not decode gets the bad-call status with an empty value, and nothing is
  // looked up or opened.
  if (!uikit::DecodeExternalCall(body, call)) return uikit::EncodeExternalReply(uikit::ExternalStatus::kBadCall, "");
  const CallResult result = InvokeBridge(BridgeNameId(call.name), call.args, open, now);
  switch (result.status) {
    case CallStatus::kOk:
      return uikit::EncodeExternalReply(uikit::ExternalStatus::kOk, result.value);
    case CallStatus::kMemberNotFound:
      return uikit::EncodeExternalReply(uikit::ExternalStatus::kMemberNotFound, "");
    case CallStatus::kUnknownName:
      break;
  }
  // kUnknownName breaks out of the switch and is encoded here.
  return uikit::EncodeExternalReply(uikit::ExternalStatus::kUnknownName, "");
}

}  // namespace ui

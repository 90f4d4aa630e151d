// Fuzzes what web pages send the program: the body of an external-object call and the request text
// of the bridge. A request may only ever open the address it carries (with its time stamp) and
// gets one of the three replies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/page_bridge.h"
#include "uikit/web/external.h"
#include "util/json.h"

namespace {

void Fail(const char* what, int line) {
  std::fprintf(stderr, "page_bridge_fuzz: check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(x) ((x) ? (void)0 : Fail(#x, __LINE__))

void CheckRequest(std::string_view request) {
  const ui::PageRequest parsed = ui::ParsePageRequest(request);
  Check(parsed.url.find('"') == std::string::npos);
  Check(parsed.url.empty() || request.find(parsed.url) != std::string_view::npos);
  int opens = 0;
  std::string opened;
  const std::string reply = ui::HandlePageRequest(
      request,
      [&](const std::string& url) {
        ++opens;
        opened = url;
        return url.size() % 2 == 0;
      },
      [] { return uint32_t{42}; });
  if (!parsed.openBrowser) {
    Check(opens == 0 && reply == ui::kReplyRefused);
    return;
  }
  Check(opens == 1);
  Check(opened == ui::WithTimestamp(parsed.url, 42));
  Check(reply == (opened.size() % 2 == 0 ? ui::kReplyOpened : ui::kReplyOpenFailed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRequest(text);

  // Whatever the body, the page gets one of the replies its script knows, and nothing is opened
  // unless the body is a well-formed call of the request function.
  {
    int opens = 0;
    util::CJsonObject reply;
    std::string status;
    Check(reply.Parse(ui::AnswerExternalCall(
        text, [&](const std::string&) { return ++opens, true; }, [] { return 7u; })));
    Check(reply.Get("status", status));
    Check(status == "ok" || status == "member-not-found" || status == "unknown-name" || status == "bad-call");
    if (opens) Check(status == "ok");
  }

  uikit::ExternalCall call;
  if (uikit::DecodeExternalCall(text, call)) {
    Check(call.args.size() <= uikit::kExternalMaxArgs);
    const int id = ui::BridgeNameId(call.name);
    const ui::CallResult result =
        ui::InvokeBridge(id, call.args, [](const std::string&) { return false; }, [] { return 7u; });
    if (id == ui::kIdUnknown) Check(result.status == ui::CallStatus::kUnknownName);
    if (result.status == ui::CallStatus::kOk) {
      Check(id == ui::kIdClientFunction && !call.args.empty());
      CheckRequest(call.args.back());
    }
    // The reply always reads back as the JSON the page's script expects, value unchanged.
    util::CJsonObject reply;
    std::string status, value;
    Check(reply.Parse(uikit::EncodeExternalReply(uikit::ExternalStatus::kOk, result.value)));
    Check(reply.Get("status", status) && status == "ok");
    Check(reply.Get("value", value) && value == result.value);
  }
  return 0;
}

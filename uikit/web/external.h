// The external object a browser control offers its pages ("window.external"): page script calls a
// member by name with any arguments, the control looks the name up and invokes it, and the page gets
// the value back synchronously, or an error naming why the call failed.
//
// How a call travels: the control injects ExternalObjectScript() into every frame before the page's
// own scripts run. Each member call is a synchronous POST to kExternalScheme with a small JSON body
// (DecodeExternalCall); the program answers on its window thread while the page's script waits, with
// a JSON reply (EncodeExternalReply) that the script turns into the return value or a thrown Error.
// Bodies come from web pages: they are outside input and are checked before use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace uikit {

// The URI scheme that carries the calls, and the one address they are posted to.
inline constexpr char kExternalScheme[] = "orq-external";
inline constexpr char kExternalCallUrl[] = "orq-external://call";
// Limits of one call; a larger body is refused as malformed.
inline constexpr size_t kExternalMaxBody = 1 << 20;
inline constexpr size_t kExternalMaxArgs = 64;

// One member call: its name and its arguments as texts (a value the page could not turn into text
// arrives as "").
struct ExternalCall {
  std::string name;
  std::vector<std::string> args;
};
// False for anything but {"name":"<text>","args":[<text or null>...]} within the limits.
bool DecodeExternalCall(std::string_view body, ExternalCall& call);

// How a call ended, as the page sees it.
enum class ExternalStatus {
  kOk,              // returns the value
  kMemberNotFound,  // throws "Member not found."
  kUnknownName,     // throws "Unknown name."
  kBadCall,         // throws "Invalid call." (a body the program could not read)
};
std::string EncodeExternalReply(ExternalStatus status, std::string_view value);

// The script that defines window.external in every frame.
const std::string& ExternalObjectScript();

}  // namespace uikit

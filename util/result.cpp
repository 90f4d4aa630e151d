/*
 * Gives error kinds their names and builds an Error's text. A system code takes precedence over
 * the kind in that text.
 */
#include "util/result.h"

namespace util {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return "none";
    case ErrorKind::kNoSpace: return "no space";
    case ErrorKind::kAccess: return "access denied";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kExists: return "exists";
    case ErrorKind::kInvalid: return "invalid";
    case ErrorKind::kCorrupt: return "corrupt";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kOther: return "other";
  }
  // Reached only for a value outside the listed enumerators.
  return "other";
}

std::string Error::Text() const {
  // An empty `what` still gives a readable "failed: ..." text.
  std::string out = what.empty() ? std::string("failed") : what;
  out += ": ";
  // Example: what "open /tmp/x" with code 13 gives "open /tmp/x: Permission denied (13)". With
  // code 0 and kCorrupt it gives "open /tmp/x: corrupt".
  if (code != 0) {
    out += SystemErrorText(code);
    out += " (" + std::to_string(code) + ")";
  } else {
    out += ErrorKindName(kind);
  }
  return out;
}

Error SystemError(std::string what, int code) { return Error{ClassifySystemError(code), code, std::move(what)}; }

}  // namespace util

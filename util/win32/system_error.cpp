// Windows error codes (GetLastError): their kinds and texts.
#include <windows.h>

#include <string>

#include "util/result.h"
#include "util/text.h"

namespace util {

ErrorKind ClassifySystemError(int code) {
  // Several Windows codes map onto each kind; any code not listed is kOther.
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS: return ErrorKind::kNone;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return ErrorKind::kNoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION: return ErrorKind::kAccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::kExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:
    case ERROR_DIRECTORY:
    case ERROR_NEGATIVE_SEEK: return ErrorKind::kInvalid;
    case ERROR_CANCELLED:
    case ERROR_OPERATION_ABORTED: return ErrorKind::kCancelled;
    default: return ErrorKind::kOther;
  }
}

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  // FormatMessageW allocates the buffer itself and returns its length in wide characters, so the
  // text is freed with LocalFree after conversion. Inserts are ignored because no arguments are
  // passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    out = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    LocalFree(text);
  }
  // Trailing spaces, dots and line breaks are stripped, so "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  // An unknown code or a failed lookup still yields some text.
  if (out.empty()) out = "system error";
  return out;
}

}  // namespace util

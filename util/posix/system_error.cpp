// errno values: their kinds and texts.
#include <errno.h>

#include <system_error>

#include "util/result.h"

namespace util {

// Maps errno values onto the kinds callers act on. Any value not listed is kOther.
ErrorKind ClassifySystemError(int code) {
  switch (code) {
    case 0: return ErrorKind::kNone;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::kNoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::kAccess;
    case ENOENT:
    case ENOTDIR: return ErrorKind::kNotFound;
    case EEXIST: return ErrorKind::kExists;
    case EINVAL:
    case EBADF:
    case EISDIR: return ErrorKind::kInvalid;
    case ECANCELED: return ErrorKind::kCancelled;
    default: return ErrorKind::kOther;
  }
}

// The message comes from the generic category, which holds errno texts.
std::string SystemErrorText(int code) { return std::generic_category().message(code); }

}  // namespace util

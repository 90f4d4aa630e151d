// The result of an operation that can fail: either success (and a value) or an Error that says which
// call failed, on what, and the system's error number. Both types are [[nodiscard]]: a caller that
// really has nothing to do about a failure says so with a (void) cast.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

// What a caller may act on.
enum class ErrorKind {
  kNone,
  kNoSpace,    // the disk (or a quota) is full
  kAccess,     // no permission, a read-only file system
  kNotFound,   // the file or a folder on the way does not exist
  kExists,     // the file already exists
  kInvalid,    // the call was given something it cannot work with (an empty path, a negative size)
  kCorrupt,    // the data read is not what it must be (short, out of range, damaged)
  kCancelled,  // stopped on request
  kOther,
};
const char* ErrorKindName(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  int code = 0;      // the system's error number (errno; GetLastError() on Windows); 0 when not the system's
  std::string what;  // the call and its object: "open /tmp/x.~P2S"

  // "open /tmp/x.~P2S: Permission denied (13)"
  std::string Text() const;
};

// How the system's error `code` is classified.
ErrorKind ClassifySystemError(int code);
// The system's own words for `code`.
std::string SystemErrorText(int code);
// An error of the system's: classified, with `what` naming the call.
Error SystemError(std::string what, int code);
// An error of the program's own (no system code).
inline Error MakeError(ErrorKind kind, std::string what) { return Error{kind, 0, std::move(what)}; }

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: an Error is a failed Status

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only for a failed status.
  const Error& error() const {
    assert(error_.has_value());
    return *error_;
  }
  ErrorKind kind() const { return error_ ? error_->kind : ErrorKind::kNone; }
  int code() const { return error_ ? error_->code : 0; }
  // "" for success.
  std::string Text() const { return error_ ? error_->Text() : std::string(); }

 private:
  std::optional<Error> error_;
};

inline Status OkStatus() { return Status(); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}   // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // A failed status becomes a failed result (never call it with a successful one).
  Result(const Status& failed) : v_(std::in_place_index<1>, Error{}) {  // NOLINT
    assert(!failed.ok());
    if (!failed.ok()) v_.template emplace<1>(failed.error());
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only for a successful result.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  // Only for a failed result.
  const Error& error() const { return std::get<1>(v_); }
  ErrorKind kind() const { return ok() ? ErrorKind::kNone : error().kind; }
  int code() const { return ok() ? 0 : error().code; }
  Status status() const { return ok() ? Status() : Status(error()); }
  std::string Text() const { return ok() ? std::string() : error().Text(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace util

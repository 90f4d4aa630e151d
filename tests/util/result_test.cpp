// The result type: success or an error that names the failed call, its object and the system's code.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif

#include <string>

#include "util/result.h"

namespace {

util::Result<int> Half(int n) {
  // An odd number gives an error of kind kInvalid with no system code; Text joins the message and
  // the kind name, as in "half of 7: invalid".
  if (n % 2) return util::MakeError(util::ErrorKind::kInvalid, "half of " + std::to_string(n));
  return n / 2;
}

util::Status Chain(int n) {
  util::Result<int> h = Half(n);
  // The failed status is handed on unchanged.
  if (!h) return h.status();
  // Empty braces make a success.
  return {};
}

TEST(Result, CarriesTheValueOrTheError) {
  util::Result<int> ok = Half(8);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 4);
  EXPECT_EQ(ok.kind(), util::ErrorKind::kNone);
  EXPECT_EQ(ok.Text(), "");

  util::Result<int> odd = Half(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.value_or(-1), -1);
  EXPECT_EQ(odd.kind(), util::ErrorKind::kInvalid);
  // Errors made by MakeError carry code 0.
  EXPECT_EQ(odd.code(), 0);
  EXPECT_EQ(odd.Text(), "half of 7: invalid");

  // A failure handed on keeps what it said.
  util::Status chained = Chain(7);
  EXPECT_FALSE(chained);
  EXPECT_EQ(chained.Text(), "half of 7: invalid");
  EXPECT_TRUE(Chain(2).ok());
  // A Status converts to a Result of another value type and keeps its error text.
  util::Result<std::string> fromStatus = chained;
  EXPECT_EQ(fromStatus.Text(), "half of 7: invalid");
}

TEST(Result, SystemErrorsAreClassifiedAndNamed) {
  struct Case {
    int code;
    util::ErrorKind kind;
  };
#ifdef _WIN32
  // Windows error codes and the kind each must map to.
  const Case cases[] = {
      {ERROR_DISK_FULL, util::ErrorKind::kNoSpace},     {ERROR_HANDLE_DISK_FULL, util::ErrorKind::kNoSpace},
      {ERROR_ACCESS_DENIED, util::ErrorKind::kAccess},  {ERROR_WRITE_PROTECT, util::ErrorKind::kAccess},
      {ERROR_FILE_NOT_FOUND, util::ErrorKind::kNotFound}, {ERROR_PATH_NOT_FOUND, util::ErrorKind::kNotFound},
      {ERROR_FILE_EXISTS, util::ErrorKind::kExists},    {ERROR_INVALID_HANDLE, util::ErrorKind::kInvalid},
      {ERROR_NOT_SUPPORTED, util::ErrorKind::kOther},
  };
#else
  // errno values and their kinds: EDQUOT counts as no space, ENOTDIR as not found, EISDIR as
  // invalid and EIO as other.
  const Case cases[] = {
      {ENOSPC, util::ErrorKind::kNoSpace}, {EDQUOT, util::ErrorKind::kNoSpace}, {EACCES, util::ErrorKind::kAccess},
      {EROFS, util::ErrorKind::kAccess},   {ENOENT, util::ErrorKind::kNotFound}, {ENOTDIR, util::ErrorKind::kNotFound},
      {EEXIST, util::ErrorKind::kExists},  {EISDIR, util::ErrorKind::kInvalid}, {EIO, util::ErrorKind::kOther},
  };
#endif
  for (const Case& c : cases) {
    util::Error e = util::SystemError("open /some/file", c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.code, c.code);
    const std::string text = e.Text();
    // rfind from position 0 checks that the text starts with the call and its object.
    EXPECT_EQ(text.rfind("open /some/file: ", 0), 0u) << text;
    EXPECT_NE(text.find("(" + std::to_string(c.code) + ")"), std::string::npos) << text;
    // The text must be longer than the call, object and bracketed code alone, so the system's
    // message is included too.
    EXPECT_GT(text.size(), std::string("open /some/file: (" + std::to_string(c.code) + ")").size()) << text;
  }
  // Code 0 means no error.
  EXPECT_EQ(util::ClassifySystemError(0), util::ErrorKind::kNone);
}

}  // namespace

// Filling the placeholders of window texts. The texts come from the language table, which a maker
// may replace; so they are never used as printf formats. FormatText walks the text itself and takes
// each argument in turn: "%s", "%d", "%u", "%i" with an optional "0" flag and width ("%02d"), and
// "%%" for a percent sign. An argument of the other type is written as it is (a number for "%s" in
// decimal, a text for "%d" as it stands); a placeholder without an argument left is written
// unchanged, as is anything after "%" that is not a placeholder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace flow {

class TextArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  TextArg(T number) : isNumber_(true), number_(static_cast<int64_t>(number)) {}
  TextArg(const std::string& text) : text_(text) {}
  TextArg(const char* text) : text_(text ? text : "") {}
  TextArg(std::string_view text) : text_(text) {}

  bool IsNumber() const { return isNumber_; }
  int64_t Number() const { return number_; }
  std::string_view Text() const { return text_; }

 private:
  bool isNumber_ = false;
  int64_t number_ = 0;
  std::string_view text_;
};

std::string FormatText(std::string_view text, std::initializer_list<TextArg> args);

// Why a download ended as it did, for a person: the download service's result code in words.
std::string DownloadResultText(int32_t result);
// What an installer's result means, for a person: "ended with exit code N", "could not be started", ...
std::string InstallResultText(int32_t result);

}  // namespace flow

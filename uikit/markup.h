// The skin markup reader: a small strict XML reader for skin files (UTF-8, elements, attributes in
// their written order, character and entity references, comments, processing instructions, CDATA,
// DOCTYPE skipped). A malformed file gives a clear error with its line and column, never a partial
// tree. Attribute values keep their order because a later attribute may refine an earlier one
// ("pos" then "width").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uikit {

struct MarkupNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in written order, decoded
  std::vector<std::unique_ptr<MarkupNode>> children;
  int line = 0;

  // The value of an attribute ("" when absent); `found` tells which.
  const std::string& Attribute(std::string_view name, bool* found = nullptr) const;
};

struct MarkupError {
  std::string message;  // "line 3, column 14: expected '>' after attribute list"
  int line = 0, column = 0;
};

// Parses a whole document; nullptr with the error filled when it is not well-formed. Limits: 64
// levels of nesting, 1 MiB of text per attribute.
std::unique_ptr<MarkupNode> ParseMarkup(std::string_view text, MarkupError* error = nullptr);

}  // namespace uikit

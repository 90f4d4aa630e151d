// Helpers shared by the toolkit's own sources (not part of its interface).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "uikit/canvas.h"

namespace uikit::internal {

// Inline text markup to runs: "{f 1}", "{c #7a7b7f}", "{u}", "{l}", "{b}", "{i}", "{n}" and their
// closing forms; anything else in braces stays as text.
TextBlock ParseInlineMarkup(std::string_view text, const FontSpec& base, Color color,
                            const std::function<const FontSpec&(int)>& fontOf);
// The markup removed (for accessible names and measurement of plain parts).
std::string StripInlineMarkup(std::string_view text);

// UTF-8 stepping.
size_t NextChar(std::string_view s, size_t i);
size_t PrevChar(std::string_view s, size_t i);
size_t CountChars(std::string_view s);

}  // namespace uikit::internal

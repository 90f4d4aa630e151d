// What orqtool pack checks before it embeds anything: every input is read with the installer's own
// readers and held to the rules the installer applies, so that a mistake is found on the maker's
// machine and not on the user's. Errors refuse the pack; warnings name what is odd but allowed.
#pragma once

#include <string>
#include <vector>

namespace orqtool {

struct PackFindings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// The product configuration (the bytes of product.xml).
void CheckProductXml(const std::string& bytes, PackFindings& out);
// The language table (the bytes of lang.xml).
void CheckLangXml(const std::string& bytes, PackFindings& out);
// The skin layout (the bytes of skin.xml).
void CheckSkinXml(const std::string& bytes, PackFindings& out);

}  // namespace orqtool

// "orqtool.exe pack" brands a program by rewriting its resources with the system's resource update:
// the product configuration, the language table and the skin archive of the copy are replaced, the
// rest of the program stays as it was, and the base itself is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "testing/portable.h"
#include "tools/zip_archive.h"

namespace {

namespace fs = std::filesystem;
using platform::res::Resource;

std::string Tool() { return std::string(ORQ_BINARY_DIR) + "/tools/orqtool.exe"; }

// Returns the data of the first resource with this type and id, or "<missing>" when none matches,
// so a missing resource fails the comparison instead of matching an empty string.
std::string Data(const std::vector<Resource>& resources, const std::string& type, uint32_t id) {
  for (const Resource& r : resources)
    if (r.type == type && r.id == id) return r.data;
  return "<missing>";
}

class PackWin : public ::testing::Test {
 protected:
  // Builds the product configuration to pack: the source product.xml with its product name
  // replaced by "Branded " and some non-ASCII bytes, kept in product_ as the expected resource
  // text.
  void SetUp() override {
    dir_ = testing_support::MakeTempFolder("orq-pack-win-");
    ASSERT_FALSE(dir_.empty());
    std::string product;
    ASSERT_TRUE(platform::files::ReadWholeFile(std::string(ORQ_SOURCE_DIR) + "/resources/product.xml", product));
    const size_t at = product.find("<ProductName>");
    ASSERT_NE(at, std::string::npos);
    // The replaced span runs from the opening tag up to the closing tag, so the opening tag is
    // written back with the new name and the closing tag stays.
    product.replace(at, product.find("</ProductName>") - at, "<ProductName>Branded \xE4\xB8\xAD");
    ASSERT_TRUE(testing_support::WriteText(dir_ + "/product.xml", product));
    product_ = product;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Packs with the fixed language table from the sources; only the skin, base and output vary.
  platform::proc::RunResult Pack(const std::string& skin, const std::string& base, const std::string& out) {
    return platform::proc::Run({Tool(), "pack", "--product", dir_ + "/product.xml", "--lang",
                                std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml", "--skin", skin, "--base", base,
                                "-o", out});
  }
  std::string dir_, product_;
};

TEST_F(PackWin, TheCopysResourcesAreReplacedAndTheBaseStaysAsItWas) {
  std::string baseBytes;
  // The base's bytes are read before any packing so the end of the test can prove they are
  // unchanged.
  ASSERT_TRUE(platform::files::ReadWholeFile(Tool(), baseBytes));
  std::vector<Resource> before;
  ASSERT_TRUE(platform::res::ReadDefaultResources(Tool(), before));

  const std::string skinFolder = std::string(ORQ_BINARY_DIR) + "/generated/skin";
  const std::string skinZip = std::string(ORQ_BINARY_DIR) + "/generated/skin.zip";
  // The skin is given once as a folder and once as a zip; both must yield the same packed layout.
  for (const std::string& skin : {skinFolder, skinZip}) {
    SCOPED_TRACE(skin);
    const std::string out = dir_ + "/branded.exe";
    ASSERT_EQ(Pack(skin, Tool(), out).exitCode, 0);
    std::vector<Resource> after;
    ASSERT_TRUE(platform::res::ReadDefaultResources(out, after));
    EXPECT_EQ(Data(after, "XML", 106), product_);
    std::string lang;
    ASSERT_TRUE(platform::files::ReadWholeFile(std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml", lang));
    EXPECT_EQ(Data(after, "XML", 131), lang);
    // The skin: a zip archive holding the layout, as the installer reads it.
    std::vector<orqtool::zip::Entry> entries;
    // The filter keeps only the skin.xml entry, which is then compared with the folder's copy.
    ASSERT_TRUE(orqtool::zip::Read(Data(after, "ZIPRES", 133), entries,
                                   [](const std::string& name, uint64_t) { return name == "skin.xml"; }));
    std::string layout;
    ASSERT_TRUE(platform::files::ReadWholeFile(skinFolder + "/skin.xml", layout));
    bool found = false;
    for (const auto& e : entries) found = found || (e.name == "skin.xml" && e.data == layout);
    EXPECT_TRUE(found);
    // Everything else is the base's: the checker, its configuration, the version.
    for (const Resource& r : before) {
      // Skips the resources that packing replaces (XML 106, XML 131 and every ZIPRES); each other
      // resource of the base must come through with the same data.
      if ((r.type == "XML" && (r.id == 106 || r.id == 131)) || r.type == "ZIPRES") continue;
      EXPECT_EQ(Data(after, r.type, r.id), r.data) << r.type << ":" << r.id;
    }
    EXPECT_EQ(Data(after, "VERSION", 1), Data(before, "VERSION", 1));
    // The branded copy still runs.
    EXPECT_EQ(platform::proc::Run({out, "res", "--exe", out, "--list"}).exitCode, 0);
    // The same output path is reused on the next pass, so it is removed here.
    platform::files::RemoveFile(out);
  }
  std::string baseAfter;
  ASSERT_TRUE(platform::files::ReadWholeFile(Tool(), baseAfter));
  EXPECT_TRUE(baseAfter == baseBytes);
}

TEST_F(PackWin, AProgramWithoutTheProductConfigurationIsNoBaseAndNothingIsWritten) {
  const std::string out = dir_ + "/branded.exe";
  const std::string sample = std::string(ORQ_BINARY_DIR) + "/samples/sample_product.exe";
  // A program lacking the product configuration is refused with exit code 1 and no output file;
  // the second Pack call does the same for a skin that is not a zip archive.
  EXPECT_EQ(Pack(std::string(ORQ_BINARY_DIR) + "/generated/skin.zip", sample, out).exitCode, 1);
  EXPECT_FALSE(platform::files::PathExists(out));
  ASSERT_TRUE(testing_support::WriteText(dir_ + "/notzip.zip", "not a zip archive"));
  EXPECT_EQ(Pack(dir_ + "/notzip.zip", Tool(), out).exitCode, 1);
  EXPECT_FALSE(platform::files::PathExists(out));
}

}  // namespace

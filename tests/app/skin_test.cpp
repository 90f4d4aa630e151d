// The shipped skin as every program carries it: the archive in the program's resources holds the
// layouts the windows build, every control the windows look up by name, every image the layouts
// and the windows name (at 1x and at exactly twice that size), and the background picture.
#include <gtest/gtest.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/xml.h"
#include "platform/resources.h"

namespace {

namespace fs = std::filesystem;

// The archive's entries by name.
std::map<std::string, std::string> ReadArchive(std::string_view bytes) {
  const fs::path tmp = fs::temp_directory_path() / ("orq-skin-test-" + std::to_string(getpid()) + ".zip");
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::map<std::string, std::string> entries;
  unzFile uf = unzOpen64(tmp.c_str());
  EXPECT_NE(uf, nullptr) << "the skin resource is not a zip archive";
  for (int rc = uf ? unzGoToFirstFile(uf) : UNZ_END_OF_LIST_OF_FILE; rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    EXPECT_EQ(unzOpenCurrentFile(uf), UNZ_OK) << name;  // no password
    std::string data(info.uncompressed_size, '\0');
    int n = unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
    EXPECT_EQ(n, static_cast<int>(data.size())) << name;
    unzCloseCurrentFile(uf);
    entries[name] = std::move(data);
  }
  if (uf) unzClose(uf);
  fs::remove(tmp);
  return entries;
}

struct PngSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PngSize&) const = default;
};
// Width and height from a PNG's header; zero when the bytes are not a PNG.
PngSize SizeOfPng(std::string_view png) {
  static const std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 24 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return {};
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// What a layout file holds: its controls by name (with their attributes), the font ids it defines,
// the font ids its controls use, and the image files it names.
struct Layout {
  bool wellFormed = false;
  std::string root;
  std::map<std::string, std::string> windowAttributes;
  std::map<std::string, std::map<std::string, std::string>> controls;
  std::vector<std::string> duplicateNames;
  std::set<std::string> fonts, fontsUsed, images;
};

const char* const kImageAttributes[] = {"bkimage",       "normalimage",      "hotimage",  "pushedimage",
                                        "disabledimage", "selectedimage",    "foreimage", "selectedhotimage",
                                        "layeredimage"};
const char* const kControlAttributes[] = {"pos", "width", "height", "font", "visible", "enabled", "readonly",
                                          "multiline", "wordbreak", "bkcolor", "mouse"};

// The file an image descriptor draws from the archive: a bare file name, or the value of "file='...'";
// empty for a program resource ("res='136' ...") or no image.
std::string ImageFile(const std::string& descriptor) {
  if (descriptor.empty()) return {};
  if (descriptor.find('=') == std::string::npos) return descriptor;
  size_t at = descriptor.find("file='");
  if (at == std::string::npos) return {};
  at += 6;
  return descriptor.substr(at, descriptor.find('\'', at) - at);
}

void Walk(config::CXmlDoc& doc, Layout& layout) {
  const std::string element = doc.ElementName();
  if (element == "Font") {
    layout.fonts.insert(doc.AttributeValue("id"));
    return;
  }
  for (const char* a : kImageAttributes) {
    std::string file = ImageFile(doc.AttributeValue(a));
    if (!file.empty()) layout.images.insert(file);
  }
  if (std::string font = doc.AttributeValue("font"); !font.empty()) layout.fontsUsed.insert(font);
  if (std::string name = doc.AttributeValue("name"); !name.empty()) {
    if (layout.controls.count(name)) layout.duplicateNames.push_back(name);
    auto& attributes = layout.controls[name];
    attributes["element"] = element;
    for (const char* a : kControlAttributes) attributes[a] = doc.AttributeValue(a);
  }
  while (doc.FindChild()) {
    doc.EnterChild();
    Walk(doc, layout);
    doc.LeaveToParent();
  }
}

Layout ReadLayout(const std::string& text) {
  Layout layout;
  config::CXmlDoc doc;
  layout.wellFormed = doc.SetText(config::DecodeUtf8(text));
  if (!doc.FindNext()) return layout;
  layout.root = doc.ElementName();
  for (const char* a : {"size", "caption", "bktrans"}) layout.windowAttributes[a] = doc.AttributeValue(a);
  Walk(doc, layout);
  return layout;
}

class ShippedSkin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string_view zip;
    ASSERT_TRUE(platform::res::Find(platform::res::kSkinZip, zip)) << "no skin archive among the resources";
    archive_ = new std::map<std::string, std::string>(ReadArchive(zip));
  }
  static void TearDownTestSuite() {
    delete archive_;
    archive_ = nullptr;
  }
  static const std::map<std::string, std::string>& Archive() { return *archive_; }
  static Layout LayoutOf(const std::string& file) {
    auto it = archive_->find(file);
    if (it == archive_->end()) return {};
    return ReadLayout(it->second);
  }

 private:
  static std::map<std::string, std::string>* archive_;
};
std::map<std::string, std::string>* ShippedSkin::archive_ = nullptr;

// Every control each window looks up by name (and the names its caption hit test drags by).
const std::map<std::string, std::vector<std::string>> kNamesLookedUp = {
    {"skin.xml",
     {"lay_main", "lay_caption", "btn_close", "btn_minimal", "lay_before", "btn_install", "cbx_agree", "lbl_agree",
      "lbl_and", "lbl_tail", "btn_privacy", "btn_eula", "btn_settings", "btn_downIcon", "btn_upIcon",
      "lbl_install_dir", "edit_install_dir", "btn_select_dir", "lbl_folder_bk", "cmb_language", "lbl_language",
      "cbx_ext_install", "lay_download", "web_banner", "progress_download", "lbl_progress_tip", "lbl_progress_value",
      "lbl_wait_for_time_tip", "lay_after", "btn_run", "edit_package", "lay_failed", "lbl_title", "lbl_install_failed",
      "lbl_tip1", "lbl_tip2", "lbl_tip3", "lbl_tip4", "btn_download_pkg", "btn_help", "btn_send_report", "lbl_contact",
      "edit_contact", "edit_remark", "lay_license", "web_license", "ExtLayout"}},
    {"messagebox.xml", {"lay_main", "lbl_title", "lab_icon", "edit_content", "btn_close", "btn_ok", "btn_cancel"}},
    {"privacybox.xml",
     {"lay_main", "lbl_content", "lbl_title", "btn_agree_install", "btn_not_agree", "box_btn_privacy", "box_lbl_and",
      "box_btn_eula", "box_lbl_tail"}},
    {"mask.xml", {"lay_main", "btn_minimal", "btn_close"}},
    {"selectfolder.xml", {}},
};

TEST_F(ShippedSkin, EveryLayoutHoldsTheControlsItsWindowLooksUp) {
  for (const auto& [file, names] : kNamesLookedUp) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(Archive().count(file)) << "missing from the archive";
    Layout layout = LayoutOf(file);
    EXPECT_TRUE(layout.wellFormed);
    EXPECT_EQ(layout.root, "Window");
    EXPECT_TRUE(layout.duplicateNames.empty()) << "names must be unique in a window: " << layout.duplicateNames[0];
    for (const std::string& name : names) EXPECT_TRUE(layout.controls.count(name)) << name;
    for (const std::string& id : layout.fontsUsed) EXPECT_TRUE(layout.fonts.count(id)) << "font " << id;
  }
}

// The sizes and places the windows' own arithmetic relies on.
TEST_F(ShippedSkin, GeometryTheWindowsRelyOn) {
  struct Case {
    const char* file;
    const char* control;  // "" for the window itself
    const char* attribute;
    const char* value;
  } cases[] = {
      {"skin.xml", "", "size", "600,400"},
      {"skin.xml", "", "caption", "0,0,0,0"},  // pages drag the window, buttons stay buttons
      {"skin.xml", "btn_install", "pos", "204,265,0,0"},
      {"skin.xml", "btn_install", "width", "192"},
      {"skin.xml", "btn_install", "height", "40"},
      {"skin.xml", "btn_install", "enabled", "false"},  // enabled once the window is set up
      {"skin.xml", "cbx_agree", "width", "16"},
      {"skin.xml", "edit_install_dir", "readonly", "true"},
      {"skin.xml", "web_banner", "pos", "0,0,600,338"},
      {"skin.xml", "web_license", "pos", "16,2,584,134"},  // 568 x 132 inside lay_license at y 400
      {"skin.xml", "lay_license", "pos", "0,400,600,536"},
      {"skin.xml", "lbl_title", "visible", "false"},
      {"skin.xml", "btn_send_report", "enabled", "false"},  // until a contact is given
      {"messagebox.xml", "", "size", "250,250"},
      {"messagebox.xml", "edit_content", "pos", "24,104,226,156"},  // 202 wide, 26 pixels a line
      {"messagebox.xml", "btn_ok", "pos", "24,180,0,0"},
      {"messagebox.xml", "btn_ok", "height", "32"},
      {"messagebox.xml", "btn_ok", "visible", "false"},
      {"messagebox.xml", "btn_cancel", "pos", "24,220,0,0"},
      {"messagebox.xml", "btn_cancel", "height", "32"},
      {"messagebox.xml", "btn_cancel", "visible", "false"},
      {"privacybox.xml", "lbl_title", "pos", "24,36,224,56"},
      {"privacybox.xml", "btn_agree_install", "width", "200"},
      {"privacybox.xml", "btn_not_agree", "width", "200"},
      {"mask.xml", "", "size", "600,330"},
      {"mask.xml", "", "bktrans", "true"},
      {"mask.xml", "lay_main", "bkcolor", "#01FFFFFF"},
  };
  for (const Case& c : cases) {
    Layout layout = LayoutOf(c.file);
    const std::string actual = *c.control ? layout.controls[c.control][c.attribute] : layout.windowAttributes[c.attribute];
    EXPECT_EQ(actual, c.value) << c.file << " " << c.control << " " << c.attribute;
  }
  // The consent box's buttons take font 3 from the window.
  EXPECT_TRUE(LayoutOf("privacybox.xml").fonts.count("3"));
}

// Every image a layout or a window names is in the archive at 1x and 2x, the 2x form exactly twice
// the size; nothing in the archive goes unnamed by the layouts except what the windows set themselves.
TEST_F(ShippedSkin, ArchiveHoldsEveryImageAtBothScales) {
  std::set<std::string> named = {"success.png", "warn.png", "folder_bk.png"};  // set by the windows
  for (const auto& [file, names] : kNamesLookedUp) {
    Layout layout = LayoutOf(file);
    named.insert(layout.images.begin(), layout.images.end());
  }
  for (const std::string& image : named) {
    SCOPED_TRACE(image);
    auto one = Archive().find(image);
    ASSERT_NE(one, Archive().end()) << "named but missing from the archive";
    const std::string twoName = image.substr(0, image.size() - 4) + "@2x.png";
    auto two = Archive().find(twoName);
    ASSERT_NE(two, Archive().end()) << "no " << twoName;
    PngSize a = SizeOfPng(one->second), b = SizeOfPng(two->second);
    ASSERT_NE(a.width, 0u) << "not a PNG";
    EXPECT_EQ(b, (PngSize{a.width * 2, a.height * 2})) << a.width << "x" << a.height << " vs " << b.width << "x"
                                                       << b.height;
  }
  for (const auto& [name, bytes] : Archive()) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
      std::string base = name;
      if (size_t at = base.find("@2x.png"); at != std::string::npos) base = base.substr(0, at) + ".png";
      EXPECT_TRUE(named.count(base)) << name << " is named by no layout";
    }
  }
}

TEST(ShippedPictures, BackgroundAtBothScalesAndTheIcon) {
  std::string_view one, two, icon;
  ASSERT_TRUE(platform::res::Find(platform::res::kBackgroundPng, one));
  EXPECT_EQ(SizeOfPng(one), (PngSize{600, 400}));
  ASSERT_TRUE(platform::res::Find("PNG@2x", platform::res::kBackgroundPng.id, two));
  EXPECT_EQ(SizeOfPng(two), (PngSize{1200, 800}));
  ASSERT_TRUE(platform::res::Find(platform::res::kIcon, icon));
  PngSize size = SizeOfPng(icon);
  EXPECT_GE(size.width, 64u);
  EXPECT_EQ(size.width, size.height);
}

// The translated texts the previews use carry exactly the shipped table's keys, each with the same
// placeholders in the same order (a text that lost a "%s" would crash the formatting window).
std::map<std::string, std::string> ReadTexts(const std::string& path) {
  std::map<std::string, std::string> texts;
  config::CXmlDoc doc;
  EXPECT_TRUE(doc.LoadFile(path)) << path;
  EXPECT_TRUE(doc.Reparse()) << path << ": " << doc.ResultText();
  if (!doc.FindNext("Lang")) return texts;
  while (doc.FindChild("item")) {
    doc.EnterChild();
    texts[doc.AttributeValue("name")] = doc.ElementText();
    doc.LeaveToParent();
  }
  return texts;
}
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t end = text.find_first_of("sd", at + 1);
    if (end != std::string::npos && end - at <= 3) found.push_back(text.substr(at, end - at + 1));
  }
  return found;
}

TEST(PreviewTexts, SameKeysAndPlaceholdersAsTheShippedTable) {
  const auto shipped = ReadTexts(std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml");
  ASSERT_EQ(shipped.size(), 80u);
  for (const char* code : {"de", "ru", "zh-Hans", "ar", "hi"}) {
    SCOPED_TRACE(code);
    const auto texts = ReadTexts(std::string(ORQ_SOURCE_DIR) + "/testing/lang/lang_" + code + ".xml");
    EXPECT_EQ(texts.size(), shipped.size());
    for (const auto& [key, english] : shipped) {
      auto it = texts.find(key);
      ASSERT_NE(it, texts.end()) << key;
      EXPECT_EQ(Placeholders(it->second), Placeholders(english)) << key;
    }
  }
}

}  // namespace

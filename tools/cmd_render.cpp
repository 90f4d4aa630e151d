// orqtool render: paints a skin file offscreen with the window texts of a language, so that a maker
// can look at a skin without running the installer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/languages.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "tools/render.h"
#include "tools/tool_paths.h"
#include "ui/layout.h"
#include "uikit/preview.h"
#include "uikit/uikit.h"
#include "util/text.h"

namespace orqtool {
namespace {

// Prints the problem and the full usage to standard error and returns 2, the exit code for bad
// usage; other failures go through Error and return 1.
int Usage(const char* problem) {
  std::fprintf(stderr, "orqtool render: %s\n", problem);
  std::fprintf(stderr,
               "usage: orqtool render SKIN [--file skin.xml] [--lang NAME|FILE] [--texts FILE] [--scale 2]\n"
               "                      [--set CONTROL.ATTRIBUTE=VALUE]... [--exe ORQ] -o OUT.png\n"
               "  SKIN     a skin folder or zip archive, or a built orq (its own skin, pictures and texts)\n"
               "  --lang   the language shown in the language list, or a language file whose texts are used\n"
               "  --texts  a language file (lang.xml form); default: the texts of the orq program\n"
               "  --set    sets a control's attribute before painting (show a page: --set lay_download.visible=true)\n"
               "  --exe    the orq program whose resources (background picture, texts) the skin uses\n");
  return 2;
}

int Error(const std::string& text) {
  std::fprintf(stderr, "orqtool render: %s\n", text.c_str());
  return 1;
}

// One entry of kRules: which language key fills which control, and whether the text becomes the
// control's text or its tip.
struct TextRule {
  const char* control;
  const char* key;
  enum How { Text, Tip } how;
  // A rule with a file applies only while that skin file is rendered. This lets one control name,
  // such as lbl_title, take a different key in each window.
  const char* file = nullptr;  // only in this skin file (nullptr: any)
};

// Which window text each control of the installer's skins shows.
const TextRule kRules[] = {
    {"btn_install", "Btn_Install", TextRule::Text},
    {"btn_run", "Btn_Run", TextRule::Text},
    {"btn_settings", "Btn_Modify", TextRule::Text},
    {"lbl_install_dir", "Lbl_InstallFolder", TextRule::Text},
    {"lbl_language", "Lbl_selectlang", TextRule::Text},
    {"lbl_progress_tip", "downloading_tip", TextRule::Text},
    {"lbl_install_failed", "install_failed", TextRule::Text},
    {"lbl_tip1", "if_install_failed_tip", TextRule::Text},
    {"lbl_tip2", "check_network", TextRule::Text},
    {"lbl_tip3", "check_disk", TextRule::Text},
    {"lbl_tip4", "retry", TextRule::Text},
    {"btn_download_pkg", "download_pkg", TextRule::Text},
    {"lbl_contact", "report_contact_tip", TextRule::Text},
    {"edit_contact", "contact_tip", TextRule::Tip},
    {"edit_remark", "remark_tip", TextRule::Tip},
    {"btn_help", "get_help", TextRule::Text},
    {"btn_send_report", "send_error_report", TextRule::Text},
    {"lbl_agree", "main_privacy_tip", TextRule::Text},
    {"btn_privacy", "privacy_wnd_privacy", TextRule::Text},
    {"lbl_and", "privacy_wnd_and", TextRule::Text},
    {"btn_eula", "privacy_wnd_eula", TextRule::Text},
    {"box_btn_privacy", "privacy_wnd_privacy", TextRule::Text},
    {"box_lbl_and", "privacy_wnd_and", TextRule::Text},
    {"box_btn_eula", "privacy_wnd_eula", TextRule::Text},
    {"btn_agree_install", "privacy_wnd_agree_install", TextRule::Text},
    {"btn_not_agree", "privacy_wnd_not_agree", TextRule::Text},
    {"btn_ok", "ok", TextRule::Text},
    {"btn_cancel", "cancel", TextRule::Text},
    {"lbl_title", "information", TextRule::Text, "messagebox.xml"},
    {"edit_content", "tipmsg_close", TextRule::Text, "messagebox.xml"},
    {"lbl_title", "privacy_wnd_title", TextRule::Text, "privacybox.xml"},
    {"lbl_content", "privacy_wnd_tip", TextRule::Text, "privacybox.xml"},
    {"lbl_title", "change_install_location", TextRule::Text, "selectfolder.xml"},
    {"lbl_tip", "SelectFolderTip", TextRule::Text, "selectfolder.xml"},
};

// Replaces every %s with the product name passed in and every %d with 0: "Install %s" gets the
// product, and "%d items left" becomes "0 items left".
std::string Fill(std::string text, const std::string& product) {
  size_t at;
  while ((at = text.find("%s")) != std::string::npos) text.replace(at, 2, product);
  while ((at = text.find("%d")) != std::string::npos) text.replace(at, 2, "0");
  return text;
}

// Places a control at a box of the windows' arithmetic (ui/layout.h).
void Place(uikit::CControlUI* c, const ui::Box& box) {
  c->SetFixedXY({box.x, box.y});
  c->SetFixedWidth(box.width);
  c->SetFixedHeight(box.height);
}

// The consent line as the main window lays it out: check box, agree text, privacy link, "and",
// licence link and an optional tail, centred in the 600-pixel width on one or two lines, mirrored
// for a right-to-left language.
void LayoutConsentLine(uikit::CPaintManagerUI& pm) {
  // The index order matters: c[0] is the check box, and c[1] to c[5] are the texts passed to
  // ui::LayoutConsentLine in that order.
  const char* names[] = {"cbx_agree", "lbl_agree", "btn_privacy", "lbl_and", "btn_eula", "lbl_tail"};
  uikit::CControlUI* c[6];
  for (int i = 0; i < 6; ++i)
    if (!(c[i] = pm.FindControl(names[i]))) return;
  ui::TextSize s[6];
  for (int i = 1; i < 6; ++i) {
    const uikit::Size size = pm.MeasureText(c[i]->GetText(), c[i]->GetFont());
    // The check box (index 0) is never measured. A control with empty text keeps TextSize's
    // default size, so an absent tail is passed without its measured size.
    if (!c[i]->GetText().empty()) s[i] = {size.cx, size.cy};
  }
  ui::ConsentLine line = ui::LayoutConsentLine(s[1], s[2], s[3], s[4], s[5]);
  // Only the agree text decides whether the line is mirrored.
  if (ui::IsRightToLeft(c[1]->GetText())) ui::MirrorConsentLine(line);
  // The check box's own text is cleared; the agree text is placed as a separate control.
  c[0]->SetText("");
  Place(c[0], line.check);
  Place(c[1], line.agree);
  Place(c[2], line.privacy);
  Place(c[3], line.andText);
  Place(c[4], line.eula);
  // A tail that the layout does not show is hidden rather than left at its skin position.
  if (line.tailShown) Place(c[5], line.tail);
  else c[5]->SetVisible(false);
}

// The host window, when there is one, gets the new client size as well as the paint manager, so
// both hold the same size.
void Resize(uikit::CPaintManagerUI& pm, uikit::Size size) {
  if (pm.Host()) pm.Host()->SetClientSize(size);
  pm.SetClientSize(size);
}

// The message box as it lays itself out: the text's height from its one-line width, the buttons
// that have a text below it, the box as high as its content.
void LayoutMessageBox(uikit::CPaintManagerUI& pm) {
  // Without edit_content the skin keeps its own layout.
  uikit::CControlUI* content = pm.FindControl("edit_content");
  if (!content) return;
  uikit::CControlUI* ok = pm.FindControl("btn_ok");
  uikit::CControlUI* cancel = pm.FindControl("btn_cancel");
  // A button counts only when it has a text; one that is missing or empty keeps its position and
  // visibility.
  const bool hasText = !content->GetText().empty();
  const bool hasOk = ok && !ok->GetText().empty();
  const bool hasCancel = cancel && !cancel->GetText().empty();
  // The arguments are: whether there is text, its width measured on one line, and the content's
  // top; then, for each button, whether it shows, its top and its height. Absent buttons pass 0.
  const ui::MessageBoxLayout layout = ui::LayoutMessageBox(
      hasText, hasText ? pm.MeasureText(content->GetText(), content->GetFont()).cx : 0,
      content->GetFixedRect().top, hasOk, ok ? ok->GetFixedRect().top : 0, ok ? ok->GetFixedHeight() : 0, hasCancel,
      cancel ? cancel->GetFixedRect().top : 0, cancel ? cancel->GetFixedHeight() : 0);
  if (hasText) content->SetFixedHeight(layout.contentHeight);
  if (hasOk) {
    ok->SetFixedXY({ok->GetFixedRect().left, layout.okTop});
    ok->SetVisible(true);
  }
  if (hasCancel) {
    cancel->SetFixedXY({cancel->GetFixedRect().left, layout.cancelTop});
    cancel->SetVisible(true);
  }
  // The width is always ui::kMessageBoxWidth; only the height follows the content.
  Resize(pm, {ui::kMessageBoxWidth, layout.height});
}

// The consent box as it lays itself out: title, content, the two links on as many lines as they
// need, the tail, and the buttons at the foot of a box as high as its content.
void LayoutPrivacyBox(uikit::CPaintManagerUI& pm) {
  // This order fixes what each index means below: 0 is the title, 1 the content, 2 to 5 the links
  // line, 6 the agree button and 7 the not-agree button.
  const char* names[] = {"lbl_title", "lbl_content", "box_btn_privacy", "box_lbl_and", "box_btn_eula", "box_lbl_tail",
                         "btn_agree_install", "btn_not_agree"};
  uikit::CControlUI* c[8];
  for (int i = 0; i < 8; ++i)
    if (!(c[i] = pm.FindControl(names[i]))) return;
  // The width of a control's text on one line, or 0 when the text is empty, so an absent tail
  // reports no width.
  auto width = [&](int i) {
    return c[i]->GetText().empty() ? 0 : pm.MeasureText(c[i]->GetText(), c[i]->GetFont()).cx;
  };
  // Returns a button's fixed width or height when the skin sets one above 0, else the fallback.
  // Only the agree button's size is passed to the layout, with fallbacks of 200 by 32.
  auto fixed = [](uikit::CControlUI* b, int fallback, bool wide) {
    const int v = wide ? b->GetFixedWidth() : b->GetFixedHeight();
    return v > 0 ? v : fallback;
  };
  ui::PrivacyBoxLayout layout = ui::LayoutPrivacyBox(width(0), width(1), width(2), width(3), width(4), width(5),
                                                     fixed(c[6], 200, true), fixed(c[6], 32, false));
  // As on the main window, the direction of the content text decides whether the links are
  // mirrored.
  if (ui::IsRightToLeft(c[1]->GetText())) ui::MirrorPrivacyLinks(layout);
  Place(c[0], layout.title);
  Place(c[1], layout.content);
  Place(c[2], layout.privacy);
  Place(c[3], layout.andText);
  Place(c[4], layout.eula);
  if (layout.tailShown) {
    Place(c[5], layout.tail);
    // Word breaking is switched on so that the tail can wrap inside the box the layout gives it.
    c[5]->SetAttribute("wordbreak", "true");
  } else {
    c[5]->SetVisible(false);
  }
  Resize(pm, {ui::kPrivacyBoxWidth, layout.height});
  Place(c[6], layout.agree);
  Place(c[7], layout.notAgree);
}

}  // namespace

int Render(const std::vector<std::string>& args) {
  // Defaults: skin.xml is the file painted from the skin, the scale is 1, and there are no --set
  // edits.
  std::string skin, file = "skin.xml", lang, texts, out, exe;
  double scale = 1.0;
  std::vector<std::string> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it; returns false when the
    // option is the last argument.
    auto value = [&](std::string& to) {
      if (i + 1 >= args.size()) return false;
      to = args[++i];
      return true;
    };
    std::string v;
    if (a == "--file") {
      if (!value(file)) return Usage("--file needs a value");
    } else if (a == "--lang") {
      if (!value(lang)) return Usage("--lang needs a value");
    } else if (a == "--texts") {
      if (!value(texts)) return Usage("--texts needs a value");
    } else if (a == "-o") {
      if (!value(out)) return Usage("-o needs a value");
    } else if (a == "--exe") {
      if (!value(exe)) return Usage("--exe needs a value");
    } else if (a == "--scale") {
      // Only 1 and 2 are accepted; the value becomes the offscreen system's scale factor.
      if (!value(v) || (v != "1" && v != "2")) return Usage("--scale is 1 or 2");
      scale = v == "2" ? 2.0 : 1.0;
    } else if (a == "--set") {
      // This only checks that a dot and an equals sign occur; the string is split in prepare.
      if (!value(v) || v.find('.') == std::string::npos || v.find('=') == std::string::npos)
        return Usage("--set needs CONTROL.ATTRIBUTE=VALUE");
      sets.push_back(v);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (skin.empty()) {
      skin = a;
    } else {
      return Usage("more than one skin given");
    }
  }
  if (skin.empty()) return Usage("no skin given");
  if (out.empty()) return Usage("-o is required");

  // The program whose resources the skin draws on (the background picture, the texts). A built orq
  // given as the skin is both: its own skin archive is painted.
  std::vector<platform::res::Resource> resources;
  std::string zip;
  bool skinIsProgram = false;
  // A skin that is not a folder, given without --exe, is first tried as a built program. If its
  // resources can be read, it must carry the skin archive, and its resources then supply the skin,
  // the pictures and the texts.
  if (!platform::files::IsFolder(skin) && exe.empty()) {
    std::vector<platform::res::Resource> own;
    if (platform::res::ReadResources(skin, own)) {
      for (const auto& r : own)
        if (r.type == platform::res::kSkinZip.type && r.id == platform::res::kSkinZip.id) zip = r.data;
      // A readable program without a skin archive is an error; the file is not then read as a
      // plain zip.
      if (zip.empty()) return Error("'" + skin + "' carries no skin archive");
      resources = std::move(own);
      skinIsProgram = true;
    }
  }
  // Otherwise the resources come from --exe or the default orq path. A read failure only warns,
  // and resource pictures then stay empty.
  if (!skinIsProgram) {
    if (exe.empty()) exe = DefaultOrqPath();
    if (!platform::res::ReadResources(exe, resources))
      std::fprintf(stderr, "orqtool render: warning: no resources read from '%s'; resource pictures stay empty\n",
                   exe.c_str());
  }
  // Looks up one resource by type and id and copies its data out. The loader gets this lambda as
  // its resource reader, so it reads the resources vector local to this function for as long as
  // rendering runs.
  auto findResource = [&resources](std::string_view type, uint32_t id, std::string& data) {
    for (const auto& r : resources)
      if (r.type == type && r.id == id) {
        data = r.data;
        return true;
      }
    return false;
  };

  // Texts: a language file, or the program's own.
  std::string languageName = "English";
  // --lang names either a file or a language name. A file is used as the texts unless --texts is
  // also given. A name must be known to config::LanguageTable, and it later picks the entry
  // selected in the language list.
  if (!lang.empty()) {
    if (platform::files::IsRegularFile(lang)) {
      if (texts.empty()) texts = lang;
    } else {
      languageName = lang;
      if (config::LanguageTable::CodeOfName(lang).empty()) return Error("'" + lang + "' is not a language name or a file");
    }
  }
  std::string langXml;
  if (!texts.empty()) {
    if (!platform::files::ReadWholeFile(texts, langXml)) return Error("language file '" + texts + "' cannot be read");
  } else if (!findResource("XML", 131, langXml)) {
    std::fprintf(stderr, "orqtool render: warning: no window texts in '%s'; controls keep the skin's texts\n",
                 skinIsProgram ? skin.c_str() : exe.c_str());
  }
  config::LanguageTable table(0x0409, 0x0409);
  // Only non-empty text is loaded. With an empty langXml the table loads nothing, and prepare then
  // skips the text rules and the layouts.
  if (!langXml.empty() && !table.LoadLangXmlText(langXml, "")) return Error("the language texts cannot be read");

  uikit::ResourceLoader loader;
  if (platform::files::IsFolder(skin)) {
    loader.SetFolder(skin);
  } else {
    // A program skin already holds its archive in zip, so only a plain file is read here; either
    // way the data must open as a zip.
    if (!skinIsProgram && !platform::files::ReadWholeFile(skin, zip)) return Error("skin '" + skin + "' cannot be read");
    std::string why;
    if (!loader.SetArchive(zip, &why)) return Error("skin '" + skin + "' is neither a folder nor a zip archive: " + why);
  }
  loader.SetResourceReader(findResource);
  auto system = uikit::CreateOffscreenSystem(scale);
  uikit::Toolkit kit(*system, loader);

  uikit::PreviewOptions options;
  options.file = file;
  std::string problem;
  // Runs on the paint manager before painting, in this order: the text rules, the fixed values and
  // the layouts, then the language list, then the --set edits. Because --set comes last, it
  // overrides everything set before it.
  options.prepare = [&](uikit::CPaintManagerUI& pm) {
    const std::string product = "Velmoranth";
    if (!langXml.empty()) {
      for (const TextRule& rule : kRules) {
        // A rule tied to another skin file is skipped, and so is a control the skin does not have.
        if (rule.file && file != rule.file) continue;
        uikit::CControlUI* c = pm.FindControl(rule.control);
        if (!c) continue;
        std::string text = Fill(table.GetText(rule.key), product);
        // A tip goes to the edit's tip value when the control is an edit, and to the tool tip in
        // every case.
        if (rule.how == TextRule::Tip) {
          if (auto* edit = dynamic_cast<uikit::CEditUI*>(c)) edit->SetTipValue(text);
          c->SetToolTip(text);
        } else {
          c->SetText(text);
        }
      }
      if (auto* tail = pm.FindControl("lbl_tail")) tail->SetText(Fill(table.GetTextOrEmpty("main_privacy_tip_tail"), product));
      if (auto* tail = pm.FindControl("box_lbl_tail")) tail->SetText(Fill(table.GetTextOrEmpty("privacy_wnd_tip_tail"), product));
      // Fixed values fill run-time fields: progress 0%, and an install folder under /opt named
      // after the product.
      if (auto* value = pm.FindControl("lbl_progress_value")) value->SetText("0%");
      if (auto* folder = pm.FindControl("edit_folder")) folder->SetText("/opt/" + product);
      if (auto* folder = pm.FindControl("edit_install_dir")) folder->SetText("/opt/" + product);
      // The layouts run after the texts are set because they measure those texts; the message box
      // and privacy box layouts run only for their own skin files.
      LayoutConsentLine(pm);
      if (file == "messagebox.xml") LayoutMessageBox(pm);
      if (file == "privacybox.xml") LayoutPrivacyBox(pm);
    }
    // This runs even without texts. Each language of the table becomes an item 28 pixels high; the
    // item named languageName is selected, or the first item when none matches.
    if (auto* combo = pm.Find<uikit::CComboUI>("cmb_language")) {
      int selected = 0;
      for (const auto& entry : table.List()) {
        auto* item = new uikit::CListLabelElementUI;
        item->SetText(entry.name);
        item->SetFixedHeight(28);
        // GetCount before Add is the index that the new item will take.
        if (entry.name == languageName) selected = combo->GetCount();
        combo->Add(item);
      }
      combo->SelectItem(selected);
    }
    for (const std::string& s : sets) {
      // The first dot ends the control name, and the first "=" after it ends the attribute:
      // "lay_download.visible=true" sets visible to true on lay_download.
      size_t dot = s.find('.'), eq = s.find('=', dot);
      uikit::CControlUI* c = pm.FindControl(s.substr(0, dot));
      if (!c) {
        // A missing control is recorded and the other edits still run. Only the last such problem
        // is kept; it fails the command after painting, before any PNG is written.
        problem = "no control named '" + s.substr(0, dot) + "' in " + file;
        continue;
      }
      c->SetAttribute(s.substr(dot + 1, eq - dot - 1), s.substr(eq + 1));
    }
  };
  uikit::Image image;
  std::string error;
  // A paint failure is reported together with the skin file name.
  if (!uikit::RenderSkin(kit, options, image, &error)) return Error(file + ": " + error);
  if (!problem.empty()) return Error(problem);
  std::string png = uikit::EncodePng(image);
  // An empty PNG encoding is reported as a write failure.
  if (png.empty() || !platform::files::WriteWholeFile(out, png)) return Error("'" + out + "' cannot be written");
  std::printf("rendered %s (%s) to %s: %d x %d pixels\n", file.c_str(), languageName.c_str(), out.c_str(), image.width,
              image.height);
  return 0;
}

}  // namespace orqtool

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
#include "tools/commands.h"
#include "tools/tool_paths.h"
#include "uikit/preview.h"
#include "uikit/uikit.h"
#include "util/text.h"

namespace orqtool {
namespace {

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

struct TextRule {
  const char* control;
  const char* key;
  enum How { Text, Tip } how;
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

std::string Fill(std::string text, const std::string& product) {
  size_t at;
  while ((at = text.find("%s")) != std::string::npos) text.replace(at, 2, product);
  while ((at = text.find("%d")) != std::string::npos) text.replace(at, 2, "0");
  return text;
}

// The consent line as the main window lays it out: check box, agree text, privacy link, "and",
// licence link and an optional tail, centred in the 600-pixel width on one or two lines.
void LayoutConsentLine(uikit::CPaintManagerUI& pm) {
  const char* names[] = {"cbx_agree", "lbl_agree", "btn_privacy", "lbl_and", "btn_eula", "lbl_tail"};
  uikit::CControlUI* c[6];
  for (int i = 0; i < 6; ++i)
    if (!(c[i] = pm.FindControl(names[i]))) return;
  uikit::Size s[6];
  for (int i = 1; i < 6; ++i) s[i] = pm.MeasureText(c[i]->GetText(), c[i]->GetFont());
  int A = s[1].cx, P = s[2].cx, N = s[3].cx, E = s[4].cx, T = s[5].cx;
  int total = A + P + N + E + 36;
  if (T > 0) total += T + 5;
  else c[5]->SetVisible(false);
  int first = total, second = 0;
  bool split = false;
  if (total >= 480) {
    second = P + N + E + 10 + (T > 0 ? T + 5 : 0);
    if (second <= 480) {
      first = A + 21;
    } else {
      split = true;
      first = A + P + 26;
      second = second - P - 5;
    }
  }
  int x1 = (600 - first) / 2, x2 = (600 - second) / 2, y = second > 0 ? 320 : 330;
  auto place = [&](int i, int x, int yy) {
    c[i]->SetFixedXY({x, yy});
    c[i]->SetFixedWidth(s[i].cx + 2);
    c[i]->SetFixedHeight(s[i].cy + 2);
  };
  c[0]->SetFixedXY({x1, y});
  c[0]->SetFixedWidth(16);
  c[0]->SetFixedHeight(16);
  c[0]->SetText("");
  place(1, x1 + 21, y);
  int px;
  if (!split && second > 0) {
    y += 20;
    px = x2;
  } else {
    px = x1 + 21 + A + 5;
  }
  place(2, px, y);
  int ax;
  if (split) {
    y += 20;
    ax = x2;
  } else {
    ax = px + P + 5;
  }
  place(3, ax, y);
  place(4, ax + N + 5, y);
  if (T > 0) place(5, ax + N + 5 + E + 5, y);
}

void Resize(uikit::CPaintManagerUI& pm, uikit::Size size) {
  if (pm.Host()) pm.Host()->SetClientSize(size);
  pm.SetClientSize(size);
}

// The message box as it lays itself out: the text's height from its one-line width, the buttons
// that have a text below it, the box as high as its content.
void LayoutMessageBox(uikit::CPaintManagerUI& pm) {
  uikit::CControlUI* content = pm.FindControl("edit_content");
  if (!content) return;
  int bottom = 0;
  if (!content->GetText().empty()) {
    int lines = pm.MeasureText(content->GetText(), content->GetFont()).cx / 202;
    int height = lines < 1 ? 26 * 2 : 26 * (lines + 1);
    content->SetFixedHeight(height);
    bottom = content->GetFixedRect().top + height;
  }
  int gap = 24;
  for (const char* name : {"btn_ok", "btn_cancel"}) {
    uikit::CControlUI* b = pm.FindControl(name);
    if (b && !b->GetText().empty()) {
      uikit::Point xy = b->GetFixedXY();
      if (xy.y < bottom + gap) b->SetFixedXY({xy.x, bottom + gap});
      b->SetVisible(true);
      bottom = b->GetFixedXY().y + b->GetFixedHeight();
    }
    gap = 8;
  }
  Resize(pm, {250, std::max(250, bottom + 32)});
}

// The consent box as it lays itself out: title, content, the two links on as many lines as they
// need, the tail, and the buttons at the foot of a box as high as its content.
void LayoutPrivacyBox(uikit::CPaintManagerUI& pm) {
  const char* names[] = {"lbl_title", "lbl_content", "box_btn_privacy", "box_lbl_and", "box_btn_eula", "box_lbl_tail",
                         "btn_agree_install", "btn_not_agree"};
  uikit::CControlUI* c[8];
  for (int i = 0; i < 8; ++i)
    if (!(c[i] = pm.FindControl(names[i]))) return;
  auto width = [&](int i) { return pm.MeasureText(c[i]->GetText(), c[i]->GetFont()).cx; };
  int Wt = width(0), Wc = width(1), P = width(2), N = width(3), E = width(4), T = width(5);
  auto place = [&](int i, int x, int y, int w, int h) {
    c[i]->SetFixedXY({x, y});
    c[i]->SetFixedWidth(w);
    c[i]->SetFixedHeight(h);
  };
  int titleLines = Wt / 195 + 1;
  place(0, 24, 36, 200, 20 * titleLines);
  int y = 20 * titleLines + 44;
  int contentLines = Wc / 195 + 1;
  place(1, 24, y, 200, 20 * contentLines);
  y += 20 * contentLines;
  int linkLines = (P + N + E + 10) / 195 + 1;
  if (linkLines == 1) {
    int x = (190 - P - N - E) / 2 + 24;
    place(2, x, y, P + 2, 20);
    place(3, x + P + 5, y, N + 2, 20);
    place(4, x + P + 5 + N + 5, y, E + 2, 20);
  } else if (linkLines == 2) {
    place(2, (200 - P) / 2 + 24, y, P + 2, 20);
    y += 20;
    int x = (195 - N - E) / 2 + 24;
    place(3, x, y, N + 2, 20);
    place(4, x + N + 5, y, E + 2, 20);
  } else {
    place(2, (200 - P) / 2 + 24, y, P + 2, 20);
    y += 20;
    place(3, (200 - N) / 2 + 24, y, N + 2, 20);
    y += 20;
    place(4, (200 - E) / 2 + 24, y, E + 2, 20);
  }
  int tailLines = T / 195 + 1;
  if (T > 0) {
    y += 20;
    place(5, 24, y, 200, 20 * tailLines);
    c[5]->SetAttribute("wordbreak", "true");
  } else {
    c[5]->SetVisible(false);
  }
  int H = y + 20 * tailLines + 128;
  Resize(pm, {248, H});
  c[6]->SetFixedXY({24, H - 104});
  c[7]->SetFixedXY({24, H - 64});
}

int Render(const std::vector<std::string>& args) {
  std::string skin, file = "skin.xml", lang, texts, out, exe;
  double scale = 1.0;
  std::vector<std::string> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
      if (!value(v) || (v != "1" && v != "2")) return Usage("--scale is 1 or 2");
      scale = v == "2" ? 2.0 : 1.0;
    } else if (a == "--set") {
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
  if (!platform::files::IsFolder(skin) && exe.empty()) {
    std::vector<platform::res::Resource> own;
    if (platform::res::ReadResources(skin, own)) {
      for (const auto& r : own)
        if (r.type == platform::res::kSkinZip.type && r.id == platform::res::kSkinZip.id) zip = r.data;
      if (zip.empty()) return Error("'" + skin + "' carries no skin archive");
      resources = std::move(own);
      skinIsProgram = true;
    }
  }
  if (!skinIsProgram) {
    if (exe.empty()) exe = DefaultOrqPath();
    if (!platform::res::ReadResources(exe, resources))
      std::fprintf(stderr, "orqtool render: warning: no resources read from '%s'; resource pictures stay empty\n",
                   exe.c_str());
  }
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
  if (!langXml.empty() && !table.LoadLangXmlText(langXml, "")) return Error("the language texts cannot be read");

  uikit::ResourceLoader loader;
  if (platform::files::IsFolder(skin)) {
    loader.SetFolder(skin);
  } else {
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
  options.prepare = [&](uikit::CPaintManagerUI& pm) {
    const std::string product = "Velmoranth";
    if (!langXml.empty()) {
      for (const TextRule& rule : kRules) {
        if (rule.file && file != rule.file) continue;
        uikit::CControlUI* c = pm.FindControl(rule.control);
        if (!c) continue;
        std::string text = Fill(table.GetText(rule.key), product);
        if (rule.how == TextRule::Tip) {
          if (auto* edit = dynamic_cast<uikit::CEditUI*>(c)) edit->SetTipValue(text);
          c->SetToolTip(text);
        } else {
          c->SetText(text);
        }
      }
      if (auto* tail = pm.FindControl("lbl_tail")) tail->SetText(Fill(table.GetTextOrEmpty("main_privacy_tip_tail"), product));
      if (auto* tail = pm.FindControl("box_lbl_tail")) tail->SetText(Fill(table.GetTextOrEmpty("privacy_wnd_tip_tail"), product));
      if (auto* value = pm.FindControl("lbl_progress_value")) value->SetText("0%");
      if (auto* folder = pm.FindControl("edit_folder")) folder->SetText("/opt/" + product);
      if (auto* folder = pm.FindControl("edit_install_dir")) folder->SetText("/opt/" + product);
      LayoutConsentLine(pm);
      if (file == "messagebox.xml") LayoutMessageBox(pm);
      if (file == "privacybox.xml") LayoutPrivacyBox(pm);
    }
    if (auto* combo = pm.Find<uikit::CComboUI>("cmb_language")) {
      int selected = 0;
      for (const auto& entry : table.List()) {
        auto* item = new uikit::CListLabelElementUI;
        item->SetText(entry.name);
        item->SetFixedHeight(28);
        if (entry.name == languageName) selected = combo->GetCount();
        combo->Add(item);
      }
      combo->SelectItem(selected);
    }
    for (const std::string& s : sets) {
      size_t dot = s.find('.'), eq = s.find('=', dot);
      uikit::CControlUI* c = pm.FindControl(s.substr(0, dot));
      if (!c) {
        problem = "no control named '" + s.substr(0, dot) + "' in " + file;
        continue;
      }
      c->SetAttribute(s.substr(dot + 1, eq - dot - 1), s.substr(eq + 1));
    }
  };
  uikit::Image image;
  std::string error;
  if (!uikit::RenderSkin(kit, options, image, &error)) return Error(file + ": " + error);
  if (!problem.empty()) return Error(problem);
  std::string png = uikit::EncodePng(image);
  if (png.empty() || !platform::files::WriteWholeFile(out, png)) return Error("'" + out + "' cannot be written");
  std::printf("rendered %s (%s) to %s: %d x %d pixels\n", file.c_str(), languageName.c_str(), out.c_str(), image.width,
              image.height);
  return 0;
}

}  // namespace

ORQTOOL_COMMAND(render, "render",
                "render SKIN [--file skin.xml] [--lang NAME|FILE] [--texts FILE] [--scale 2] [--set C.A=V]... -o OUT.png",
                Render);

}  // namespace orqtool

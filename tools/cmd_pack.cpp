// orqtool pack: brands a built orq for another product by appending a resource bundle with its
// product configuration, language table and skin archive.
#ifndef _WIN32
#include <unzip.h>
#include <zip.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/xml.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "tools/commands.h"
#include "tools/pack_check.h"
#include "tools/tool_paths.h"
#ifdef _WIN32
#include "tools/zip_archive.h"
#endif

namespace fs = std::filesystem;

namespace orqtool {
namespace {

// Bad usage exits with 2; Error below gives 1, for an input or output that cannot be used.
int Usage(const char* problem) {
  std::fprintf(stderr, "orqtool pack: %s\n", problem);
  std::fprintf(stderr,
               "usage: orqtool pack --product product.xml --lang lang.xml --skin DIR|ZIP -o OUT [--base orq]\n");
  return 2;
}

int Error(const std::string& text) {
  std::fprintf(stderr, "orqtool pack: %s\n", text.c_str());
  return 1;
}

// Reads one input whole into out. A missing, non-regular, unreadable or empty file fails with a
// problem naming what and path.
bool ReadInput(const std::string& what, const std::string& path, std::string& out, std::string& problem) {
  if (!platform::files::IsRegularFile(path)) {
    problem = what + " '" + path + "' does not exist or is not a file";
    return false;
  }
  if (!platform::files::ReadWholeFile(path, out)) {
    problem = what + " '" + path + "' cannot be read";
    return false;
  }
  if (out.empty()) {
    problem = what + " '" + path + "' is empty";
    return false;
  }
  return true;
}

// Zips the files below `dir` (entries named by their path relative to it, in name order) into `zipPath`.
bool ZipFolder(const std::string& dir, const std::string& zipPath, std::string& problem) {
  std::vector<std::string> names;
  std::error_code ec;
  // Listing stops at the first error, including one from fs::relative; the ec test after the loop
  // reports it.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  if (ec) {
    problem = "skin folder '" + dir + "' cannot be listed: " + ec.message();
    return false;
  }
  // Sorting makes the entry order independent of the order the folder was listed in.
  std::sort(names.begin(), names.end());
#ifdef _WIN32
  std::vector<zip::Entry> entries;
  for (const std::string& name : names) {
    zip::Entry e;
    e.name = name;
    if (!platform::files::ReadWholeFile(dir + "/" + name, e.data)) {
      problem = "skin file '" + dir + "/" + name + "' cannot be read";
      return false;
    }
    entries.push_back(std::move(e));
  }
  std::string archive;
  if (!zip::Write(entries, archive, problem)) return false;
  if (!platform::files::WriteWholeFile(zipPath, archive, 0644)) {
    problem = "cannot create '" + zipPath + "'";
    return false;
  }
  return true;
#else
  zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    problem = "cannot create '" + zipPath + "'";
    return false;
  }
  bool ok = true;
  for (const std::string& name : names) {
    std::string data;
    if (!platform::files::ReadWholeFile(dir + "/" + name, data)) {
      problem = "skin file '" + dir + "/" + name + "' cannot be read";
      ok = false;
      break;
    }
    zip_fileinfo info{};
    // Every entry gets the same fixed date, not the file's own time.
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    // An entry of 0xFFFFFFFF bytes or more is written as zip64.
    int large = data.size() >= 0xFFFFFFFFull ? 1 : 0;
    bool written = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                                         large) == ZIP_OK;
    for (size_t done = 0; written && done < data.size();) {
      // zipWriteInFileInZip takes an unsigned length, so data goes in pieces of at most 1 GiB: 2.5
      // GiB is written as 1, 1 and 0.5 GiB.
      unsigned n = static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 30));
      written = zipWriteInFileInZip(zf, data.data() + done, n) == ZIP_OK;
      done += n;
    }
    if (!written || zipCloseFileInZip(zf) != ZIP_OK) {
      problem = "writing '" + name + "' into the skin archive failed";
      ok = false;
      break;
    }
  }
  // The archive is closed even after a failure. A close error is reported only when nothing failed
  // before, so the first problem is kept.
  if (zipClose(zf, nullptr) != ZIP_OK && ok) {
    problem = "closing the skin archive failed";
    ok = false;
  }
  return ok;
#endif
}

// A zip archive that can be opened and that holds "skin.xml"; its bytes in `layout`.
bool SkinArchiveHasLayout(const std::string& path, std::string& layout) {
#ifdef _WIN32
  std::string archive;
  std::vector<zip::Entry> entries;
  if (!platform::files::ReadWholeFile(path, archive) ||
      !zip::Read(archive, entries, [](const std::string& name, uint64_t) { return name == "skin.xml"; }))
    return false;
  for (const zip::Entry& e : entries) {
    if (e.name != "skin.xml") continue;
    layout = e.data;
    return true;
  }
  return false;
#else
  unzFile uf = unzOpen64(path.c_str());
  if (!uf) return false;
  // The 1 asks for an exact-case match, so an entry named "Skin.xml" is not found.
  bool found = unzLocateFile(uf, "skin.xml", 1) == UNZ_OK && unzOpenCurrentFile(uf) == UNZ_OK;
  if (found) {
    char buf[65536];
    int n;
    while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0) layout.append(buf, static_cast<size_t>(n));
    // A read returns 0 at the end and a negative value on error. The layout counts only when
    // reading ended at 0 and the entry closed cleanly.
    found = unzCloseCurrentFile(uf) == UNZ_OK && n == 0;
  }
  unzClose(uf);
  return found;
#endif
}

// The image file an image attribute draws from the skin: a bare file name or the value of file='...';
// empty for a program resource (res='136' restype='PNG') or no image.
std::string ImageFile(const std::string& descriptor) {
  // "bg.png" gives "bg.png"; "file='a.png' corner='2,2,2,2'" gives "a.png"; "res='136'
  // restype='PNG'" gives an empty string.
  if (descriptor.empty()) return {};
  if (descriptor.find('=') == std::string::npos) return descriptor;
  size_t at = descriptor.find("file='");
  if (at == std::string::npos) return {};
  at += 6;
  // Without a closing quote, the rest of the string after file=' is taken.
  return descriptor.substr(at, descriptor.find('\'', at) - at);
}

// Adds each image file named by one of these attributes, first on the current element, then depth
// first on every element below it.
void CollectImages(config::CXmlDoc& doc, std::set<std::string>& images) {
  static const char* const kImageAttributes[] = {"bkimage",       "normalimage",   "hotimage",
                                                 "pushedimage",   "disabledimage", "selectedimage",
                                                 "selectedhotimage", "foreimage",  "layeredimage"};
  for (const char* a : kImageAttributes) {
    std::string file = ImageFile(doc.AttributeValue(a));
    if (!file.empty()) images.insert(file);
  }
  // Each child is left again after the walk, so the document is back at this element before
  // FindChild looks for the next sibling.
  while (doc.FindChild()) {
    doc.EnterChild();
    CollectImages(doc, images);
    doc.LeaveToParent();
  }
}

// "FILE names IMAGE" for every image a layout of the skin archive names that the archive lacks (a
// skin folder whose pictures were never rendered, a renamed picture).
std::vector<std::string> MissingSkinImages(const std::string& zipPath) {
  std::vector<std::string> missing;
  std::set<std::string> names;
  std::map<std::string, std::string> layouts;
#ifdef _WIN32
  std::string archive;
  std::vector<zip::Entry> entries;
  auto isLayout = [](const std::string& n, uint64_t size) {
    // A layout is an entry ending in ".xml" of at most 16 MiB.
    return n.size() >= 4 && n.compare(n.size() - 4, 4, ".xml") == 0 && size <= (16u << 20);
  };
  if (!platform::files::ReadWholeFile(zipPath, archive) || !zip::Read(archive, entries, isLayout)) return missing;
  for (zip::Entry& e : entries) {
    // names holds every entry, layouts or not, and an image counts as present only under its exact
    // path in the archive.
    names.insert(e.name);
    if (isLayout(e.name, e.size)) layouts[e.name] = std::move(e.data);
  }
#else
  unzFile uf = unzOpen64(zipPath.c_str());
  if (!uf) return missing;
  for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    char name[1024];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    names.insert(name);
    const std::string n = name;
    // The same rule as the Windows branch: only ".xml" entries of at most 16 MiB are read.
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".xml") != 0 || info.uncompressed_size > (16u << 20)) continue;
    std::string data(info.uncompressed_size, '\0');
    if (unzOpenCurrentFile(uf) != UNZ_OK) continue;
    int got = data.empty() ? 0 : unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(uf);
    // A layout is kept only when the whole entry came back in one read; a short or failed read
    // drops it without a warning.
    if (got == static_cast<int>(data.size())) layouts[n] = std::move(data);
  }
  unzClose(uf);
#endif
  for (const auto& [file, text] : layouts) {
    config::CXmlDoc doc;
    doc.SetText(config::DecodeUtf8(text));
    // A layout without a Window element is skipped; the image walk starts at that element.
    if (!doc.FindNext("Window")) continue;
    std::set<std::string> images;
    CollectImages(doc, images);
    for (const std::string& image : images)
      if (!names.count(image)) missing.push_back(file + " names " + image);
  }
  return missing;
}

// Prints the findings; true when nothing refuses the pack.
bool Report(const PackFindings& findings) {
  for (const std::string& w : findings.warnings) std::fprintf(stderr, "orqtool pack: warning: %s\n", w.c_str());
  for (const std::string& e : findings.errors) std::fprintf(stderr, "orqtool pack: %s\n", e.c_str());
  if (!findings.errors.empty())
    std::fprintf(stderr, "orqtool pack: nothing was written: the installer would fail with these inputs\n");
  // Warnings alone let the pack go on.
  return findings.errors.empty();
}

int Pack(const std::vector<std::string>& args) {
  std::string product, lang, skin, out, base;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each known option points at the string it fills; "-o" and "--output" fill the same one.
    std::string* target = a == "--product" ? &product
                          : a == "--lang"  ? &lang
                          : a == "--skin"  ? &skin
                          : (a == "-o" || a == "--output") ? &out
                          : a == "--base"  ? &base
                                           : nullptr;
    if (!target) return Usage(("unknown argument '" + a + "'").c_str());
    // A missing or empty value is refused; a repeated option keeps its last value.
    if (i + 1 >= args.size() || args[i + 1].empty()) return Usage((a + " needs a value").c_str());
    *target = args[++i];
  }
  if (product.empty()) return Usage("--product is required");
  if (lang.empty()) return Usage("--lang is required");
  if (skin.empty()) return Usage("--skin is required");
  if (out.empty()) return Usage("-o is required");
  // Without --base, DefaultPackBase picks the program to brand.
  if (base.empty()) base = DefaultPackBase();

  std::string problem;
  // Fixed slots: 0 is the product configuration, 1 the language table, 2 the skin archive. The
  // checks and the summary read them by these indexes.
  std::vector<platform::res::Resource> resources(3);
  resources[0].type = std::string(platform::res::kProductXml.type);
  resources[0].id = platform::res::kProductXml.id;
  resources[1].type = std::string(platform::res::kLangXml.type);
  resources[1].id = platform::res::kLangXml.id;
  resources[2].type = std::string(platform::res::kSkinZip.type);
  resources[2].id = platform::res::kSkinZip.id;
  if (!ReadInput("product configuration", product, resources[0].data, problem)) return Error(problem);
  if (!ReadInput("language table", lang, resources[1].data, problem)) return Error(problem);

  std::vector<std::string> missingImages;
  std::string layout;
  if (platform::files::IsFolder(skin)) {
    // A skin folder must hold skin.xml at its top; those bytes are what CheckSkinXml reads.
    if (!platform::files::IsRegularFile(skin + "/skin.xml") || !platform::files::ReadWholeFile(skin + "/skin.xml", layout))
      return Error("skin folder '" + skin + "' has no skin.xml");
    // The temporary archive is named after the output and sits beside it.
    std::string zipPath = out + ".skin.zip.tmp";
    bool zipped = ZipFolder(skin, zipPath, problem);
    if (zipped && !platform::files::ReadWholeFile(zipPath, resources[2].data)) {
      problem = "cannot read back '" + zipPath + "'";
      zipped = false;
    }
    if (zipped) missingImages = MissingSkinImages(zipPath);
    // The temporary archive is removed whether zipping worked or not, after its images were
    // checked.
    platform::files::RemoveFile(zipPath);
    if (!zipped) return Error(problem);
  } else {
    if (!ReadInput("skin archive", skin, resources[2].data, problem)) return Error(problem);
    // A zip skin must open and hold skin.xml at its top; that entry becomes the layout checked
    // below.
    if (!SkinArchiveHasLayout(skin, layout))
      return Error("skin archive '" + skin + "' is not a zip archive holding skin.xml");
    missingImages = MissingSkinImages(skin);
  }
  // The installer draws nothing where a picture is missing; say so, but pack all the same (a maker
  // may ship a skin that is still being drawn).
  for (const std::string& m : missingImages)
    std::fprintf(stderr, "orqtool pack: warning: %s, which the skin does not hold\n", m.c_str());
  // The hint is given only when a picture is missing and the skin path has a src folder.
  if (!missingImages.empty() && platform::files::IsFolder(skin + "/src"))
    std::fprintf(stderr, "orqtool pack: warning: '%s/src' looks like the pictures' sources: pack the skin as the "
                 "build renders it (build/<tree>/generated/skin or skin.zip)\n", skin.c_str());
  // Everything is read as the installer will read it; what it could not use refuses the pack.
  PackFindings findings;
  CheckProductXml(resources[0].data, findings);
  CheckLangXml(resources[1].data, findings);
  CheckSkinXml(layout, findings);
  // Any error refuses the pack before the base is read or anything is written.
  if (!Report(findings)) return 1;

#ifdef _WIN32
  // Windows programs carry these as real resources: the copy of the base gets them rewritten by the
  // system's resource update (a signature of the base does not survive: sign the branded program).
  std::string exe;
  if (!ReadInput("base program", base, exe, problem)) return Error(problem);
  std::vector<platform::res::Resource> defaults;
  // The base counts as an orq only when its default resources include one with the product
  // configuration's type and id.
  const bool orq = platform::res::ReadDefaultResources(base, defaults) &&
                   std::any_of(defaults.begin(), defaults.end(), [](const platform::res::Resource& r) {
                     return r.type == platform::res::kProductXml.type && r.id == platform::res::kProductXml.id;
                   });
  if (!orq) return Error("base program '" + base + "' is not an orq program");
  // The base is copied to out first; its resources are then rewritten in that copy, which is
  // removed if the rewrite fails.
  if (!platform::files::WriteWholeFile(out, exe, 0755)) return Error("cannot write '" + out + "'");
  if (!platform::res::UpdateProgramResources(out, resources, problem)) {
    platform::files::RemoveFile(out);
    return Error("cannot brand '" + out + "': " + problem);
  }
  std::string packed;
  // The output is read back only to report its size.
  platform::files::ReadWholeFile(out, packed);
  std::printf("packed %s: %zu bytes (%.1f MiB): base %s %zu bytes, product %zu bytes, languages %zu bytes, "
              "skin %zu bytes\n",
              out.c_str(), packed.size(), packed.size() / 1048576.0, base.c_str(), exe.size(),
              resources[0].data.size(), resources[1].data.size(), resources[2].data.size());
  return 0;
#else
  std::string exe;
  if (!ReadInput("base program", base, exe, problem)) return Error(problem);
  std::vector<platform::res::Resource> defaults;
  if (!platform::res::ReadDefaultResources(base, defaults))
    return Error("base program '" + base + "' is not an orq program");
  // The base may already be packed: a valid bundle is cut off at its start, so packing again
  // replaces it instead of stacking bundles.
  platform::res::AppendedBundle old = platform::res::DecodeBundle(exe);
  if (old.state == platform::res::BundleState::Valid) {
    exe.resize(static_cast<size_t>(old.start));  // the new bundle replaces the old one
  } else if (old.state == platform::res::BundleState::Damaged && old.start > 0) {
    // A damaged bundle with a known start is cut there too; one whose start is 0 leaves every byte
    // of the base in place.
    std::fprintf(stderr, "orqtool pack: warning: the base's appended bundle is damaged (%s); it is replaced\n",
                 old.problem.c_str());
    exe.resize(static_cast<size_t>(old.start));
  } else if (old.state == platform::res::BundleState::Damaged) {
    std::fprintf(stderr, "orqtool pack: warning: the base's appended bundle is damaged (%s); it is kept as data\n",
                 old.problem.c_str());
  }
  // The base's size with any old bundle removed, used in the summary.
  const size_t baseSize = exe.size();
  // The new bundle always goes at the very end of the file.
  exe += platform::res::EncodeBundle(resources);
  if (!platform::files::WriteWholeFile(out, exe, 0755)) return Error("cannot write '" + out + "'");
  std::error_code ec;
  // Execute bits for owner, group and others are added to whatever permissions WriteWholeFile set.
  fs::permissions(out, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) return Error("cannot make '" + out + "' executable: " + ec.message());
  std::printf("packed %s: %zu bytes (%.1f MiB): base %s %zu bytes, product %zu bytes, languages %zu bytes, "
              "skin %zu bytes\n",
              out.c_str(), exe.size(), exe.size() / 1048576.0, base.c_str(),
              baseSize, resources[0].data.size(),
              resources[1].data.size(), resources[2].data.size());
  return 0;
#endif
}

}  // namespace

ORQTOOL_HELP(pack, "pack",
             "usage: orqtool pack --product product.xml --lang lang.xml --skin DIR|ZIP -o OUT [--base orq]\n"
             "\n"
             "Brands a built orq for another product without a compiler: OUT is the base program with a\n"
             "resource bundle appended that carries the product configuration, the language table and the\n"
             "skin (a folder holding skin.xml, zipped on the way, or a zip archive). Packing a packed program\n"
             "replaces its bundle. A warning names each picture the skin's layouts use but the skin lacks.\n"
             "  --product FILE  the product configuration (product.xml)\n"
             "  --lang FILE     the language table (lang.xml)\n"
             "  --skin DIR|ZIP  the skin\n"
             "  -o OUT          the branded installer to write\n"
             "  --base PROGRAM  the orq to brand (default: the stripped release orq installed beside\n"
             "                  orqtool, else the orq beside it)\n"
             "\n"
             "Exit status: 0 written, 1 an input or the output is not usable, 2 bad usage.\n");
ORQTOOL_COMMAND(pack, "pack", "pack --product product.xml --lang lang.xml --skin DIR|ZIP -o OUT [--base orq]", Pack);

}  // namespace orqtool

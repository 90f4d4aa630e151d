// The compiled-in resources of Windows programs: the resource section of the executable, written by
// windres from the generated resource script (cmake/gen_resources_rc.cmake). Named types ("XML",
// "ZIPRES", "PNG", "EXE") are read as they are; the icon group becomes "ICON" with the bytes of its
// image, and the version resource becomes "VERSION" with its file version as "%d.%d.%d.%d".
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/resources_detail.h"
#include "util/text.h"

namespace platform::res {
namespace {

using detail::View;

std::string Narrow(const wchar_t* w) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w)));
}

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string_view Bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC r = FindResourceW(module, name, type);
  if (!r) return {};
  HGLOBAL g = LoadResource(module, r);
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) return {};
  return std::string_view(static_cast<const char*>(p), SizeofResource(module, r));
}

// Texts made here (the version) live as long as the process, like the resource bytes themselves.
std::string_view Keep(std::string text) {
  static std::mutex lock;
  static auto* kept = new std::deque<std::string>();
  std::lock_guard<std::mutex> lk(lock);
  kept->push_back(std::move(text));
  return kept->back();
}

// The image of an icon group: the group lists its images by id (GRPICONDIRENTRY, 14 bytes each).
std::string_view IconImage(HMODULE module, uint32_t id) {
  std::string_view group = Bytes(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  if (group.size() < 6 + 14) return {};
  uint16_t imageId = static_cast<uint16_t>(detail::Get(group, 6 + 12, 2));
  return Bytes(module, MAKEINTRESOURCEW(imageId), MAKEINTRESOURCEW(3) /* RT_ICON */);
}

std::string VersionText(HMODULE module) {
  std::string_view block = Bytes(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  // VS_VERSIONINFO: the fixed part starts with its signature after the key "VS_VERSION_INFO".
  const char sig[4] = {'\xBD', '\x04', '\xEF', '\xFE'};
  size_t at = block.find(std::string_view(sig, 4));
  if (at == std::string_view::npos || block.size() - at < sizeof(VS_FIXEDFILEINFO)) return {};
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, block.data() + at, sizeof info);
  return util::Format("%u.%u.%u.%u", unsigned(HIWORD(info.dwFileVersionMS)), unsigned(LOWORD(info.dwFileVersionMS)),
                      unsigned(HIWORD(info.dwFileVersionLS)), unsigned(LOWORD(info.dwFileVersionLS)));
}

struct Walk {
  HMODULE module;
  std::vector<View> views;
};

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  if (!IS_INTRESOURCE(name)) return TRUE;  // the program's resources are numbered
  auto* walk = reinterpret_cast<Walk*>(param);
  Resource r;
  r.type = Narrow(type);
  r.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
  if (!detail::ValidType(r.type)) return TRUE;
  walk->views.push_back({r, Bytes(module, name, type)});
  return TRUE;
}

BOOL CALLBACK OnGroupIcon(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (!IS_INTRESOURCE(name)) return TRUE;
  auto* walk = reinterpret_cast<Walk*>(param);
  Resource r;
  r.type = std::string(kIcon.type);
  r.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
  std::string_view image = IconImage(module, r.id);
  if (!image.empty()) walk->views.push_back({r, image});
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR param) {
  if (IS_INTRESOURCE(type)) {
    if (reinterpret_cast<uintptr_t>(type) == 14) EnumResourceNamesW(module, type, OnGroupIcon, param);
    return TRUE;
  }
  EnumResourceNamesW(module, type, OnName, param);
  return TRUE;
}

std::vector<View> Enumerate(HMODULE module) {
  Walk walk{module, {}};
  EnumResourceTypesW(module, OnType, reinterpret_cast<LONG_PTR>(&walk));
  std::string version = VersionText(module);
  if (!version.empty()) {
    Resource r;
    r.type = std::string(kVersion.type);
    r.id = kVersion.id;
    walk.views.push_back({r, Keep(std::move(version))});
  }
  std::sort(walk.views.begin(), walk.views.end(),
            [](const View& a, const View& b) { return detail::Less(a.first, b.first); });
  return walk.views;
}

}  // namespace

bool detail::AppendedBundlesAllowed() { return false; }

bool detail::OwnDefaults(std::vector<View>& views) {
  views = Enumerate(GetModuleHandleW(nullptr));
  return true;
}

bool ReadDefaultResources(const std::string& path, std::vector<Resource>& out) {
  out.clear();
  HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return false;
  for (const View& v : Enumerate(module)) {
    Resource r = v.first;
    r.data.assign(v.second);
    out.push_back(std::move(r));
  }
  FreeLibrary(module);
  return !out.empty();
}

namespace {

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
  return TRUE;
}

std::string SystemText(DWORD error) {
  return util::Format("system error %lu", static_cast<unsigned long>(error));
}

}  // namespace

bool UpdateProgramResources(const std::string& path, const std::vector<Resource>& resources, std::string& problem) {
  const std::wstring wpath = Wide(path);
  // The languages each resource is held in now.
  std::vector<std::vector<WORD>> languages(resources.size());
  if (HMODULE module = LoadLibraryExW(wpath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    for (size_t i = 0; i < resources.size(); ++i) {
      const std::wstring type = Wide(resources[i].type);
      EnumResourceLanguagesW(module, type.c_str(), MAKEINTRESOURCEW(resources[i].id), OnLanguage,
                             reinterpret_cast<LONG_PTR>(&languages[i]));
    }
    FreeLibrary(module);
  } else {
    problem = "not a program (" + SystemText(GetLastError()) + ")";
    return false;
  }
  HANDLE update = BeginUpdateResourceW(wpath.c_str(), FALSE);
  if (!update) {
    problem = "the resources cannot be opened for writing (" + SystemText(GetLastError()) + ")";
    return false;
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    const std::wstring type = Wide(r.type);
    const std::vector<WORD>& held = languages[i];
    const WORD language = held.empty() ? MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) : held.front();
    for (size_t k = 1; k < held.size(); ++k)  // one copy only: the others are removed
      UpdateResourceW(update, type.c_str(), MAKEINTRESOURCEW(r.id), held[k], nullptr, 0);
    bool tooLarge = false;  // more than a DWORD counts (only possible in a 64-bit program)
    if constexpr (sizeof(size_t) > sizeof(DWORD)) tooLarge = r.data.size() > 0xFFFFFFFFu;
    if (tooLarge ||
        !UpdateResourceW(update, type.c_str(), MAKEINTRESOURCEW(r.id), language, const_cast<char*>(r.data.data()),
                         static_cast<DWORD>(r.data.size()))) {
      problem = util::Format("resource %s:%u cannot be written (", r.type.c_str(), r.id) + SystemText(GetLastError()) + ")";
      EndUpdateResourceW(update, TRUE);  // discard
      return false;
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) {
    problem = "the resources cannot be saved (" + SystemText(GetLastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace platform::res

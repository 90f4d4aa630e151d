// Resources of the program: typed, numbered byte blocks (the product configuration, the language
// table, the skin archive, images, the program version).
//
// Every program carries default resources, compiled in at build time from the files in resources/
// (they live in the "orq_res" section of the executable; on Windows they are the executable's own
// resources, written by the resource compiler, and an appended bundle is never read there: a
// Windows program is branded by rewriting its resources, before it is signed). `orqtool pack` may append a bundle of
// resources to a built executable; an entry of a valid appended bundle replaces the default of the
// same type and id, the other defaults stay. With a damaged or truncated appended bundle the program
// has no resources (see LoadOwnResources).
//
// Appended bundle, version 1 (all numbers little-endian), written after the executable's last byte:
//   header    32 bytes: "ORQBHEAD", u32 format version (1), u32 entry count, u64 bundle size
//             (header to footer inclusive), u32 CRC-32 of the 24 bytes before it, u32 zero
//   data      the entries' bytes, one after the other
//   index     per entry: u16 type length, type bytes (ASCII), u32 id, u64 offset of the data from
//             the start of the bundle, u64 size
//   footer    48 bytes: "ORQBUNDL", u32 format version (1), u32 entry count, u64 index offset (from
//             the start of the bundle), u64 index size, u64 bundle size, u32 CRC-32 of data and
//             index, u32 CRC-32 of the 44 footer bytes before it
// The footer finds the bundle; the header lets a bundle whose end was cut off be recognised (and
// reported) instead of being mistaken for a program without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::res {

struct Id {
  std::string_view type;
  uint32_t id;
};

inline constexpr Id kProductXml{"XML", 106};     // the product configuration
inline constexpr Id kLangXml{"XML", 131};        // the language table
inline constexpr Id kSkinZip{"ZIPRES", 133};     // the skin archive
inline constexpr Id kBackgroundPng{"PNG", 136};  // the main window's background picture
inline constexpr Id kCheckerExe{"EXE", 105};     // the .NET checker program
inline constexpr Id kCheckerConfig{"XML", 109};  // its configuration
inline constexpr Id kIcon{"ICON", 101};          // the program icon (PNG)
inline constexpr Id kVersion{"VERSION", 1};      // the program version, "%d.%d.%d.%d" as text

struct Resource {
  std::string type;
  uint32_t id = 0;
  std::string data;
  bool appended = false;  // from an appended bundle (false: a compiled-in default)
};

// ---- this program's resources --------------------------------------------------------------------

// Reads the bundle appended to this program's executable, once. A damaged one is logged as
// "[ERROR] <tid> - resource bundle appended to [<path>] is damaged: <reason>." and then the program
// has no resources at all (not even the defaults: it would start as the base product). Find calls
// it on first use; the entry point calls it right after the log is opened so the line reaches the log.
void LoadOwnResources();
// True when this program carries an appended bundle that is damaged; `problem` says why.
bool OwnBundleDamaged(std::string* problem = nullptr);
// The bytes of a resource; they stay valid for the life of the process. False when absent.
bool Find(Id id, std::string_view& data);
bool Find(std::string_view type, uint32_t id, std::string_view& data);
// All resources of this program (defaults replaced by appended entries), ordered by type and id.
std::vector<Resource> OwnResources();

// This program's version from the VERSION resource: "%d.%d.%d.%d" with withRevision, else the first
// three parts; "3.0.5" when the resource is missing or is not four numbers of 0..65535.
std::string ProgramVersion(bool withRevision);
// The same rule for a version text.
std::string VersionFromText(std::string_view text, bool withRevision);

// ---- the appended bundle ---------------------------------------------------------------------------

// The appended form of the resources (types of 1..255 ASCII characters).
std::string EncodeBundle(const std::vector<Resource>& resources);

enum class BundleState { None, Valid, Damaged };
struct AppendedBundle {
  BundleState state = BundleState::None;
  std::vector<Resource> resources;  // when Valid
  uint64_t start = 0;               // offset of the bundle in the file (Valid; Damaged when known)
  std::string problem;              // why it is Damaged
};
// Looks for a bundle at the end of `bytes` (a whole file). None when there is no trace of one;
// Damaged when a footer or a header is there but something does not add up.
AppendedBundle DecodeBundle(std::string_view bytes);
// The same for a file, reading only its tail. A file that cannot be read gives None with a problem.
AppendedBundle ReadAppendedBundle(const std::string& path);

// ---- resources of another executable ---------------------------------------------------------------

// The compiled-in defaults of an executable file (its "orq_res" section); false when the file is not
// such an executable.
bool ReadDefaultResources(const std::string& path, std::vector<Resource>& out);

#ifdef _WIN32
// Replaces (or adds) each of `resources` in the program at `path` with the system's resource update
// (BeginUpdateResource / UpdateResource / EndUpdateResource), in the language the program already
// holds that resource in (neutral when it holds none). False, with the reason, when the program
// could not be rewritten; it is then left as it was.
bool UpdateProgramResources(const std::string& path, const std::vector<Resource>& resources, std::string& problem);
#endif
// What that executable sees: its defaults replaced by the entries of a valid appended bundle. The
// state of the appended bundle is returned in `appended` (its resources are moved into `out`).
bool ReadResources(const std::string& path, std::vector<Resource>& out, AppendedBundle* appended = nullptr);

// Merges `overlay` over `base` by type and id; the result is ordered by type and id.
std::vector<Resource> Overlay(std::vector<Resource> base, std::vector<Resource> overlay);

}  // namespace platform::res

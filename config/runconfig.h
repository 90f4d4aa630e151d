// The run configuration: what the user chose and how far the last run got, kept per product in the
// configuration folder as "ORQ_DOWNTASK_<product id>.xml", so that an interrupted download resumes
// at the next start. Written when the download starts, deleted after a complete installation.
#pragma once

#include <string>

namespace config {

struct RunConfig {
  std::string Status = "0";          // "1" once a download was started
  std::string JoinExp;               // "1" when the user joined the experience programme
  std::string SelectLang;            // display name of the chosen language
  std::string InstallPath;           // the chosen install root, ending with a separator
  std::string AgreeExtInstall = "1"; // consent to install the optional products ("1" or empty)

  // Whether the last run had started downloading (Status read as a decimal number equals 1).
  bool resumedDownload = false;
};

// The file's path inside the configuration folder (which ends with a separator).
std::string RunConfigPath(const std::string& configFolder, const std::string& productId);

// Reads the file at `path` over the defaults already in `run`: every element present replaces its
// field, even when empty. A missing, unreadable or malformed file leaves the fields alone. Computes
// `resumedDownload` (nothing happens at all when `path` is empty).
void ReadRunConfig(const std::string& path, RunConfig& run);

// Writes `run` to `path`, replacing an earlier file. Nothing happens in a fork instance or when
// `path` is empty. True when the file was written.
bool WriteRunConfig(const std::string& path, const RunConfig& run, bool forkInstance = false);

// Removes the file (after a complete installation). True when no file is left.
bool DeleteRunConfig(const std::string& path);

// The status as the Windows text-to-integer conversion reads it: leading blanks skipped, an optional
// sign, then decimal digits up to the first other character; 0 when there are none.
long StatusNumber(const std::string& status);

}  // namespace config

/*
 * Keeps the per-product run configuration file. RunConfigPath builds the file's path.
 * ReadRunConfig lays the file's elements over the defaults already in a RunConfig and derives
 * resumedDownload through StatusNumber. WriteRunConfig writes the same five fields as children of
 * a single config element, and DeleteRunConfig removes the file. Reading and writing both go
 * through CXmlDoc and use the same element names, so a written file reads back into the same
 * fields.
 */
#include "config/runconfig.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "config/xml.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace config {

std::string RunConfigPath(const std::string& configFolder, const std::string& productId) {
  // Only the product id goes through util::PathPart; configFolder is joined as given, so it must
  // already end with a separator.
  return configFolder + "ORQ_DOWNTASK_" + util::PathPart(productId) + ".xml";
}

long StatusNumber(const std::string& status) {
  size_t i = 0;
  while (i < status.size() && (status[i] == ' ' || status[i] == '\t' || status[i] == '\n' ||
                               status[i] == '\r' || status[i] == '\v' || status[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < status.size() && (status[i] == '+' || status[i] == '-')) negative = status[i++] == '-';
  long long value = 0;
  for (; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i) {
    const int digit = status[i] - '0';
    // Saturate before the multiplication can overflow; only "equals 1" matters to callers.
    value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
  }
  // A saturated negative value comes out as -LONG_MAX. For example, "  -7x" gives -7 and "abc"
  // gives 0.
  return static_cast<long>(negative ? -value : value);
}

void ReadRunConfig(const std::string& path, RunConfig& run) {
  if (path.empty()) return;
  LOG_INFO("ReadRunConfig");
  CXmlDoc doc;
  // LoadFile only decodes the bytes. Reparse then builds the element index that FindNext needs, so
  // both must succeed before any field is touched.
  if (doc.LoadFile(path) && doc.Reparse() && doc.FindNext("config")) {
    ReadChildText(doc, "Status", run.Status);
    ReadChildText(doc, "JoinExp", run.JoinExp);
    ReadChildText(doc, "SelectLang", run.SelectLang);
    ReadChildText(doc, "InstallPath", run.InstallPath);
    ReadChildText(doc, "AgreeExtInstall", run.AgreeExtInstall);
  }
  // This runs even when the file could not be read, so resumedDownload then follows the default or
  // caller-set Status.
  run.resumedDownload = StatusNumber(run.Status) == 1;
}

bool WriteRunConfig(const std::string& path, const RunConfig& run, bool forkInstance) {
  if (forkInstance || path.empty()) return false;
  LOG_INFO("WriteRunConfig");
  CXmlDoc doc;
  doc.SetText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  doc.AppendElement("config", "");
  doc.EnterChild();
  doc.AppendElement("Status", run.Status);
  doc.AppendElement("JoinExp", run.JoinExp);
  doc.AppendElement("SelectLang", run.SelectLang);
  doc.AppendElement("InstallPath", run.InstallPath);
  doc.AppendElement("AgreeExtInstall", run.AgreeExtInstall);
  doc.LeaveToParent();
  // Written beside the old file and renamed over it: a crash or a full disk during the write leaves
  // the previous run configuration, and with it the resume state, as it was.
  if (!platform::files::WriteWholeFile(path, EncodeUtf8(util::Utf8ToUtf16(doc.Text())))) {
    LOG_ERROR("WriteRunConfig, write file=[%s] failed! err=[%d]", path.c_str(), errno);
    return false;
  }
  return true;
}

bool DeleteRunConfig(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // The error from remove is ignored, and the result is judged by whether the path still exists,
  // so a file that was already absent counts as removed.
  return !std::filesystem::exists(path, ec);
}

}  // namespace config

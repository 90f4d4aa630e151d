/*
 * Builds the ProductConfig from the embedded product resource and a ProductLoadEnv. LoadLocalXml
 * fetches the resource, and LoadLocalXmlText checks it and calls ReadProductXmlText to fill the
 * fields. It then derives the configuration folder, run configuration path, channel record,
 * install root and identity, and passes them on through the environment's optional hooks; empty
 * hooks are skipped. RecordChannel writes one registry key and ReadDefaultChannel reads it.
 */
#include "config/product.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "config/identity.h"
#include "config/installed.h"
#include "config/runconfig.h"
#include "config/system.h"
#include "config/xml.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "util/text.h"

namespace config {
namespace {

std::string WithSlash(std::string folder) {
  // An empty folder becomes "/", so an empty temp folder yields "/<brand>/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Creates a folder and its parents; the error code is 0 when the folder exists afterwards.
int CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::error_code ec2;
  if (std::filesystem::is_directory(folder, ec2)) return 0;
  // The creation error is preferred. When neither call reports an error but the path is still not
  // a folder, for example because a file stands there, ENOTDIR is returned.
  return ec ? ec.value() : (ec2 ? ec2.value() : ENOTDIR);
}

// Enters the first child block of that name of the current element.
bool EnterBlock(CXmlDoc& doc, const char* name) {
  // Rewinds the child search, so the block is looked up from the first child on.
  doc.RewindChildren();
  return doc.FindChild(name) && doc.EnterChild();
}

void ReadServices(CXmlDoc& doc, Services& s) {
  if (!EnterBlock(doc, "Services")) return;
  ReadChildText(doc, "ConfigHost", s.ConfigHost);
  ReadChildText(doc, "TrackHost", s.TrackHost);
  ReadChildText(doc, "AnalyticsHost", s.AnalyticsHost);
  ReadChildText(doc, "AnalyticsBackupHost", s.AnalyticsBackupHost);
  ReadChildText(doc, "SupportHost", s.SupportHost);
  ReadChildText(doc, "SupportBackupHost", s.SupportBackupHost);
  ReadChildText(doc, "ProductWebHost", s.ProductWebHost);
  ReadChildText(doc, "HttpDnsResolver", s.HttpDnsResolver);
  ReadChildText(doc, "HttpDnsBackupResolver", s.HttpDnsBackupResolver);
  ReadChildText(doc, "LicenseUrl", s.LicenseUrl);
  ReadChildText(doc, "HttpDnsAccountId", s.HttpDnsAccountId);
  ReadChildText(doc, "HttpDnsSecretKey", s.HttpDnsSecretKey);
  ReadChildText(doc, "HttpDnsAccessKeyId", s.HttpDnsAccessKeyId);
  ReadChildText(doc, "SupportAppKey", s.SupportAppKey);
  ReadChildText(doc, "SupportAppSecret", s.SupportAppSecret);
  doc.LeaveToParent();
}

void ReadUrlBlock(CXmlDoc& doc, const char* block, const char* urlName, LocalUrl& out) {
  if (!EnterBlock(doc, block)) return;
  ReadChildText(doc, "OnlyUseLocalUrl", out.OnlyUseLocalUrl);
  ReadChildText(doc, urlName, out.Url);
  doc.LeaveToParent();
}

void ReadDependents(CXmlDoc& doc, const ProductLoadEnv& env, ProductConfig& cfg) {
  if (!EnterBlock(doc, "Dependent")) return;
  doc.RewindChildren();
  while (doc.FindChild("item")) {
    if (!doc.EnterChild()) break;
    // Each item gets a fresh entry, so a missing ForceInstall stays "true" and is reported as
    // forced to markBindProduct.
    DependentEntry item;
    ReadChildText(doc, "ProductID", item.ProductID);
    ReadChildText(doc, "ProductName", item.ProductName);
    ReadChildText(doc, "ProductExe", item.ProductExe);
    ReadChildText(doc, "Url_Down", item.Url_Down);
    ReadChildText(doc, "Url_Downx64", item.Url_Downx64);
    ReadChildText(doc, "ForceInstall", item.ForceInstall);
    ReadChildText(doc, "ProductArg", item.ProductArg);
    ReadChildText(doc, "ProductInstallArg", item.ProductInstallArg);
    ReadChildText(doc, "ProductInsCmple", item.ProductInsCmple);
    ReadChildText(doc, "ForkInstall", item.ForkInstall);
    doc.LeaveToParent();
    if (item.Retained()) {
      if (env.markBindProduct) env.markBindProduct(item.ProductID, item.ForceInstall == "true");
      cfg.Dependent.push_back(item);
    }
    // Logged for every item, including those dropped for lacking an id or a download address.
    LOG_INFO("LoadLocalXml, dependent.item pid=[%s].", item.ProductID.c_str());
  }
  doc.LeaveToParent();
}

}  // namespace

std::string ChooseConfigFolder(const std::string& productBrand, const ProductLoadEnv& env) {
  // The brand names one folder: it never climbs out of the application data folder.
  const std::string brand = productBrand.empty() ? "Velmoranth" : util::PathPart(productBrand);
  // A candidate is created (parents first) and then probed; the error reported is the creation's,
  // or the probe's when the folder exists but takes no file.
  auto usable = [](const std::string& folder, int& err) {
    if (folder.empty()) {
      err = ENOENT;
      return false;
    }
    err = CreateFolder(folder);
    // errno is cleared so that a failing probe that sets nothing is not blamed on an older error;
    // a creation error already in err is kept over the probe's.
    errno = 0;
    if (platform::files::CanWriteFolder(folder)) return true;
    if (err == 0) err = errno;
    return false;
  };
  int err = 0;

  std::string folder;
  if (!env.commonAppDataFolder.empty()) folder = WithSlash(env.commonAppDataFolder) + brand + "/";
  // An unknown all-users folder leaves the candidate empty, which fails with ENOENT and moves on
  // to the next candidate.
  if (usable(folder, err)) return folder;
  LOG_WARN("get default folder=[%s] failed, err=[%d].", folder.c_str(), err);

  const size_t slash = env.programFile.rfind('/');
  // A program path without a slash gives no program-folder candidate. Otherwise the brand folder
  // sits beside the program, e.g. "/opt/app/setup" gives "/opt/app/<brand>/".
  folder = slash == std::string::npos ? std::string() : env.programFile.substr(0, slash) + "/" + brand + "/";
  if (usable(folder, err)) return folder;
  LOG_WARN("get exe folder=[%s] failed, err=[%d].", folder.c_str(), err);

  folder = WithSlash(env.tempFolder) + brand + "/";
  if (usable(folder, err)) return folder;
  LOG_ERROR("get temp folder=[%s] failed! err=[%d].", folder.c_str(), err);
  // The temporary candidate is returned even when unusable, so the result is never empty; a
  // failure shows only in the log.
  return folder;
}

void RecordChannel(const std::string& appId, const std::string& productId, const std::string& channel) {
  using namespace platform::reg;
  auto key = Key::Create(Hive::LocalMachine, kChannelKey, View::Wow32);
  if (!key) return;
  const std::string& name = appId.empty() ? productId : appId;
  Value first;
  // The default value is read to decide whether it may be written: it is overwritten only when it
  // cannot be read or is too large.
  bool readable = key->GetValue("", first);
  if (readable) {
    size_t bytes = 0;
    switch (first.type) {
      // Sizes are counted in UTF-16 bytes. For example, MULTI_SZ {"ab","c"} is 2*3 + 2*2 + 2 = 12
      // bytes, and a 51-character string is 102 bytes, over the limit.
      case ValueType::Sz: bytes = 2 * util::Utf16Length(first.text); break;
      case ValueType::MultiSz:
        for (const auto& s : first.multi) bytes += 2 * (util::Utf16Length(s) + 1);
        bytes += 2;
        break;
      case ValueType::Dword: bytes = 4; break;
      case ValueType::Binary: bytes = first.binary.size(); break;
      case ValueType::None: bytes = 0; break;
    }
    readable = bytes <= 100;
  }
  if (!readable) key->SetString("", channel);
  // The per-app value is written every time, so the latest channel for that id replaces any
  // earlier one.
  key->SetString(name, channel);
}

std::string ReadDefaultChannel() {
  using namespace platform::reg;
  auto key = Key::Create(Hive::LocalMachine, kChannelKey, View::Wow32);
  std::string out;
  // A default value above 100 UTF-16 bytes (51 characters or more) is treated as absent, the same
  // limit RecordChannel applies.
  if (!key || !key->GetString("", out) || 2 * util::Utf16Length(out) > 100) return {};
  return out;
}

bool LoadLocalXml(ProductConfig& out) { return LoadLocalXml(out, SystemLoadEnv()); }

bool LoadLocalXml(ProductConfig& out, const ProductLoadEnv& env) {
  std::string resource;
  const bool found = ReadXmlResource(kProductResourceId, resource);
  // A missing resource is passed as nullptr, so LoadLocalXmlText can log it apart from an empty
  // one.
  return LoadLocalXmlText(found ? &resource : nullptr, env, out);
}

bool ReadProductXmlText(const std::string& text, const ProductLoadEnv& env, ProductConfig& cfg) {
  CXmlDoc doc;
  if (!doc.SetText(DecodeUtf8(text))) {
    LOG_ERROR("LoadLocalXml err 3");
    return false;
  }
  if (!doc.FindNext("Product")) {
    LOG_ERROR("LoadLocalXml, not find product.");
    return false;
  }

  // The maker's services first: they give the defaults of ServerHost and Url_License.
  ReadServices(doc, cfg.services);

  ReadChildText(doc, "ProductBrand", cfg.ProductBrand);
  ReadChildText(doc, "ProductName", cfg.ProductName);
  ReadChildText(doc, "ProductExe", cfg.ProductExe);
  ReadChildText(doc, "ProductArg", cfg.ProductArg);
  ReadChildText(doc, "FoldBottom", cfg.FoldBottom);
  ReadChildText(doc, "ProductInstallArg", cfg.ProductInstallArg);
  ReadChildText(doc, "ProductInsCmple", cfg.ProductInsCmple);
  ReadChildText(doc, "CustomInstallPath", cfg.CustomInstallPath);
  ReadChildText(doc, "IsAllowInstallAdminPath", cfg.IsAllowInstallAdminPath);
  // ServerHost falls back to ConfigHost only when the element is absent. A present but empty
  // element keeps it empty, and then no slash is added.
  if (!ReadChildText(doc, "ServerHost", cfg.ServerHost)) cfg.ServerHost = cfg.services.ConfigHost;
  if (!cfg.ServerHost.empty() && cfg.ServerHost.back() != '/') cfg.ServerHost += '/';

  ReadChildText(doc, "ProductID", cfg.ProductID);
  ReadChildText(doc, "AppID", cfg.AppID);
  ReadChildText(doc, "Channel", cfg.Channel);
  ReadUrlBlock(doc, "Downurl", "Url_Down", cfg.Downurl);
  if (env.is64BitSystem) ReadUrlBlock(doc, "Downurl_x64", "Url_Down", cfg.Downurl_x64);
  ReadChildText(doc, "InstallTime", cfg.InstallTime);
  ReadUrlBlock(doc, "Installurl", "Url_Install", cfg.Installurl);
  ReadChildText(doc, "Url_License", cfg.Url_License);
  // Unlike ServerHost, an empty Url_License also takes the default.
  if (cfg.Url_License.empty()) cfg.Url_License = cfg.services.LicenseUrl;
  ReadChildText(doc, "UserAgreementUrl", cfg.UserAgreementUrl);
  ReadChildText(doc, "PrivacyAgreementUrl", cfg.PrivacyAgreementUrl);
  ReadChildText(doc, "Languages", cfg.Languages);
  ReadChildText(doc, "Dotnetminver", cfg.Dotnetminver);
  ReadChildText(doc, "Dotneturl", cfg.Dotneturl);
  ReadChildText(doc, "StartupProduct", cfg.StartupProduct);
  ReadChildText(doc, "Url_Jump", cfg.Url_Jump);
  ReadChildText(doc, "InstallErrorUrl", cfg.InstallErrorUrl);
  ReadChildText(doc, "NotSupportWin32", cfg.NotSupportWin32);

  ReadDependents(doc, env, cfg);
  return true;
}

bool LoadLocalXmlText(const std::string* resource, const ProductLoadEnv& env, ProductConfig& cfg) {
  LOG_INFO("LoadLocalXml");
  if (!resource) {
    LOG_ERROR("LoadLocalXml, find failed!");
    return false;
  }
  if (resource->empty()) {
    LOG_ERROR("LoadLocalXml, size error!");
    return false;
  }
  if (!ReadProductXmlText(*resource, env, cfg)) return false;

  // The track store learns the server before the later track fields are set.
  if (env.setTrackServer) env.setTrackServer(cfg.ServerHost);
  cfg.configFolder = ChooseConfigFolder(cfg.ProductBrand, env);
  LOG_INFO("config folder=[%s].", cfg.configFolder.c_str());
  // The chosen folder is created again here; with the temporary fallback this may still fail, and
  // the failure is only logged.
  if (int err = CreateFolder(cfg.configFolder); err != 0)
    LOG_ERROR("create folder=[%s] failed! err=[%d]", cfg.configFolder.c_str(), err);
  cfg.runConfigPath = RunConfigPath(cfg.configFolder, cfg.ProductID);

  RecordChannel(cfg.AppID, cfg.ProductID, cfg.Channel);

  // No server path is known yet, so the product's CustomInstallPath or the installed root decides;
  // an empty result keeps the earlier defaultInstallRoot.
  std::string root = CustomInstallRoot("", cfg.CustomInstallPath, cfg.ProductBrand, cfg.ProductID,
                                       env.shellUserLocalAppData);
  if (!root.empty()) cfg.defaultInstallRoot = root;

  // GetClientSign creates and stores an identity when none exists, so the same value is sent as
  // client_sign and with the series notice.
  const std::string clientSign = GetClientSign(cfg.ProductBrand);
  cfg.defChannel = ReadDefaultChannel();
  if (env.setTrackText) {
    env.setTrackText("product_id", cfg.ProductID);
    env.setTrackText("client_sign", clientSign);
    env.setTrackText("channel", cfg.Channel);
    env.setTrackText("defchannel", cfg.defChannel);
  }

  if (env.postSeriesNotice) env.postSeriesNotice(cfg.ProductID, clientSign);
  return true;
}

}  // namespace config

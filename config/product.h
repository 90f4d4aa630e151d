// The product configuration: everything the installer knows about the one product it installs, read
// once at start-up from the program's embedded product resource, with defaults filled in and the
// values derived from it (configuration folder, run configuration path, channel record, initial
// install folder, first track fields).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace config {

// The resource id of the product configuration inside the program's resource bundle.
constexpr int kProductResourceId = 106;

// A product installed together with the main product: from the product resource's Dependent block or
// a bound product of the server's runtime configuration. The sixteen fields in record order.
struct DependentEntry {
  std::string ProductID;
  std::string ProductName;
  std::string ProductExe;
  std::string ProductArg;
  std::string Unused;             // kept for the record's shape
  std::string ProductInstallArg;
  std::string ProductInsCmple;    // compatibility layer for the installer package
  std::string Url_Down;           // 32-bit package
  std::string Url_Downx64;        // 64-bit package
  std::string ForceInstall = "true";
  std::string md5;                // digests and size come from the server
  std::string history_md5_32;
  std::string md5_64;
  std::string history_md5_64;
  std::string filesize;
  std::string ForkInstall;        // "1": installed by the hidden fork instance

  // Retained only with a product id and at least one download address.
  bool Retained() const { return !ProductID.empty() && (!Url_Down.empty() || !Url_Downx64.empty()); }
};

// The maker's services and the keys they need: the Services block of the product resource. Host
// defaults point at the local stand-ins; keys have no default (the shipped product resource fills
// them).
struct Services {
  // Base address of the configuration service; the default of ServerHost.
  std::string ConfigHost = "http://127.0.0.1:18080/";
  // Base address of the track service, used by the track store before ServerHost is known.
  std::string TrackHost = "http://127.0.0.1:18080/";
  // Analytics host and its backup (a name, or name:port: the analytics URL adds the scheme, the port
  // 8106 unless one is given, and the path).
  std::string AnalyticsHost = "127.0.0.1";
  std::string AnalyticsBackupHost = "127.0.0.1";
  // Support API host and its backup (host[:port], reached over HTTPS).
  std::string SupportHost = "127.0.0.1:18443";
  std::string SupportBackupHost = "127.0.0.1:18444";
  // Product-web tracking host (host[:port], reached over HTTPS).
  std::string ProductWebHost = "127.0.0.1:18443";
  // HTTP-DNS resolvers: "https://" and a fixed IPv4 address (and port).
  std::string HttpDnsResolver = "https://127.0.0.1:18445";
  std::string HttpDnsBackupResolver = "https://127.0.0.2:18445";
  // The licence page used when Url_License is missing or empty.
  std::string LicenseUrl = "http://127.0.0.1:18080/license.html";
  // HTTP-DNS account values.
  std::string HttpDnsAccountId;
  std::string HttpDnsSecretKey;
  std::string HttpDnsAccessKeyId;
  // Support API application key and secret.
  std::string SupportAppKey;
  std::string SupportAppSecret;
};

// A block of a download or page address with its only-local flag.
struct LocalUrl {
  std::string OnlyUseLocalUrl;
  std::string Url;  // Url_Down or Url_Install
};

// Fields are named after their XML elements; every one is UTF-8 text.
struct ProductConfig {
  std::string ProductBrand;
  std::string ProductName;
  std::string ProductExe;
  std::string ProductArg;
  std::string FoldBottom = "1";       // exactly "0" opens the settings area at start
  std::string ProductInstallArg;
  std::string ProductInsCmple;
  std::string CustomInstallPath;
  std::string IsAllowInstallAdminPath;
  std::string ServerHost;             // ends with "/" unless empty
  std::string ProductID;
  std::string AppID;
  std::string Channel;
  LocalUrl Downurl;                   // 32-bit package
  LocalUrl Downurl_x64;               // 64-bit package, read on 64-bit systems only
  std::string InstallTime;
  LocalUrl Installurl;                // thank-you page
  std::string Url_License;
  std::string UserAgreementUrl;
  std::string PrivacyAgreementUrl;
  std::string Languages;              // comma-separated display names
  std::string Dotnetminver;
  std::string Dotneturl;
  std::string StartupProduct;
  std::string Url_Jump;
  std::string InstallErrorUrl;
  std::string NotSupportWin32;
  std::vector<DependentEntry> Dependent;
  Services services;

  // Derived values.
  std::string configFolder;           // ends with "/"; also the download folder
  std::string runConfigPath;          // configFolder + "ORQ_DOWNTASK_" + ProductID + ".xml"
  std::string defaultInstallRoot;     // replaced by the initial install folder when there is one
  std::string defChannel;             // the machine's first recorded channel ("" when none)
};

// What loading needs from the machine; SystemLoadEnv() fills it from the platform, tests fill their
// own.
struct ProductLoadEnv {
  bool is64BitSystem = true;
  std::string commonAppDataFolder;  // all users' application data ("" when unknown)
  std::string programFile;          // full path of the running program
  std::string tempFolder;           // ends with "/"
  // The local application-data folder of the desktop user ("" when unknown).
  std::function<std::string()> shellUserLocalAppData;
  // The track store: its server base address, a bound product's entry (product id, forced) and a
  // text field (key, value). Any may be empty.
  std::function<void(const std::string&)> setTrackServer;
  std::function<void(const std::string&, bool)> markBindProduct;
  std::function<void(const std::string&, const std::string&)> setTrackText;
  // Posts the product series notice (product id, client identity); may be empty.
  std::function<void(const std::string&, const std::string&)> postSeriesNotice;
};

ProductLoadEnv SystemLoadEnv();

// Reads the product resource of the running program into `out` (see LoadLocalXmlText).
bool LoadLocalXml(ProductConfig& out);
bool LoadLocalXml(ProductConfig& out, const ProductLoadEnv& env);

// Loads from the given resource content (nullptr: the resource is absent). In order: reads every
// element with its default (a present but empty element counts as found), normalises ServerHost to
// end with "/", chooses and creates the configuration folder, sets the run configuration path,
// reads the dependents (keeping those with a product id and a download address), records the
// channel in the registry, computes the initial install folder and sets the first track fields.
// False when the resource is absent or empty, does not parse, or has no Product root.
bool LoadLocalXmlText(const std::string* resource, const ProductLoadEnv& env, ProductConfig& out);
// The reading part on its own: the configuration's fields from the text, without any folder, store
// or hook but the dependents' markBindProduct. False when the text is not well-formed or has no
// Product element.
bool ReadProductXmlText(const std::string& text, const ProductLoadEnv& env, ProductConfig& out);

// The configuration folder for the brand ("Velmoranth" when empty): the first usable of the
// all-users data folder, the program's folder and the temporary folder, each + brand + "/". A
// folder is usable when "orq.tmp" can be created in it (and is deleted again). The temporary
// candidate is used even when it is not usable.
std::string ChooseConfigFolder(const std::string& brand, const ProductLoadEnv& env);

// The channel record: machine hive, Software\XimCX (32-bit view). The channel goes to the value named
// after the app id (or the product id when the app id is empty), and also to the default value when
// that cannot be read yet (absent, or longer than 100 bytes). Failures are silent.
void RecordChannel(const std::string& appId, const std::string& productId, const std::string& channel);
// The machine's first recorded channel: the key's default value, or "".
std::string ReadDefaultChannel();
constexpr const char* kChannelKey = "Software\\XimCX\\";

}  // namespace config

/*
 * Fetches the server's runtime configuration and reads it into a RuntimeConfig and into the
 * product's bound-product list. LoadServerXml builds the address with RuntimeRequestUrl and
 * fetches it with a GET through CurlRequest. It then parses the body with ReadServerXml and
 * reports through the optional RuntimeLoadEnv hooks, whether or not reading succeeded.
 * ReadServerXml moves a CXmlDoc cursor from the plvx root into downloader, reads the children of
 * runtime, and goes on from there to bind and its item children. Hooks that are empty are skipped,
 * and the clock falls back to std::time.
 */
#include "config/runtime.h"

#include <ctime>

#include "config/identity.h"
#include "config/xml.h"
#include "log/log.h"
#include "net/curl.h"
#include "util/text.h"

namespace config {
namespace {

std::string JoinDigests(const std::string& md5, const std::string& history32, const std::string& history64,
                        const std::string& md5x64) {
  // Empty digests are dropped. For example, md5 "a", history32 "", history64 "c" and md5x64 "d"
  // give "a,c,d"; md5x64 always comes last.
  std::vector<std::string> parts;
  for (const std::string* d : {&md5, &history32, &history64, &md5x64})
    if (!d->empty()) parts.push_back(*d);
  return util::Join(parts, ",");
}

// ReadChildText rewinds before each lookup, so the order of elements in the answer does not
// matter. An absent element leaves its field as it was.
void ReadRuntime(CXmlDoc& doc, RuntimeConfig& r) {
  ReadChildText(doc, "name", r.name);
  ReadChildText(doc, "version", r.version);
  ReadChildText(doc, "process_name", r.process_name);
  ReadChildText(doc, "install_url", r.install_url);
  ReadChildText(doc, "download_url", r.download_url);
  ReadChildText(doc, "download_url_x64", r.download_url_x64);
  ReadChildText(doc, "download_url_with_framework", r.download_url_with_framework);
  ReadChildText(doc, "download_url_net", r.download_url_net);
  ReadChildText(doc, "download_url_net_with_framework", r.download_url_net_with_framework);
  ReadChildText(doc, "banner_url", r.banner_url);
  ReadChildText(doc, "oiap_url", r.oiap_url);
  ReadChildText(doc, "user_agreement_url", r.user_agreement_url);
  ReadChildText(doc, "md5", r.md5);
  ReadChildText(doc, "history_md5_32", r.history_md5_32);
  ReadChildText(doc, "md5_64", r.md5_64);
  ReadChildText(doc, "history_md5_64", r.history_md5_64);
  ReadChildText(doc, "filesize", r.filesize);
  ReadChildText(doc, "netfx_minver", r.netfx_minver);
  ReadChildText(doc, "netfxlite_url", r.netfxlite_url);
  ReadChildText(doc, "languages", r.languages);
  ReadChildText(doc, "Url_Jump", r.Url_Jump);
  ReadChildText(doc, "install_error_url", r.install_error_url);
  ReadChildText(doc, "custom_install_path", r.custom_install_path);
  ReadChildText(doc, "is_allow_install_admin_path", r.is_allow_install_admin_path);
  ReadChildText(doc, "not_support_win32", r.not_support_win32);
}

// Reads one bind/item element into a fresh entry; elements that are absent keep DependentEntry's
// defaults.
DependentEntry ReadBoundProduct(CXmlDoc& doc) {
  DependentEntry e;
  ReadChildText(doc, "ProductID", e.ProductID);
  ReadChildText(doc, "ProductName", e.ProductName);
  ReadChildText(doc, "ProductExe", e.ProductExe);
  ReadChildText(doc, "Url_Down", e.Url_Down);
  ReadChildText(doc, "Url_Downx64", e.Url_Downx64);
  ReadChildText(doc, "md5", e.md5);
  ReadChildText(doc, "history_md5_32", e.history_md5_32);
  ReadChildText(doc, "md5_64", e.md5_64);
  ReadChildText(doc, "history_md5_64", e.history_md5_64);
  ReadChildText(doc, "filesize", e.filesize);
  ReadChildText(doc, "ForceInstall", e.ForceInstall);
  ReadChildText(doc, "ProductArg", e.ProductArg);
  ReadChildText(doc, "ProductInstallArg", e.ProductInstallArg);
  ReadChildText(doc, "ProductInsCmple", e.ProductInsCmple);
  ReadChildText(doc, "ForkInstall", e.ForkInstall);
  return e;
}

void TakeBoundProduct(const DependentEntry& item, ProductConfig& product, const RuntimeLoadEnv& env) {
  // An earlier entry with the same ProductID is removed before the new one is appended, so a
  // repeated item replaces it and moves to the end. Only the first match is removed.
  for (auto it = product.Dependent.begin(); it != product.Dependent.end(); ++it) {
    if (it->ProductID == item.ProductID) {
      product.Dependent.erase(it);
      break;
    }
  }
  product.Dependent.push_back(item);
  // The forced flag is set only for the exact text "true".
  if (env.markBindProduct) env.markBindProduct(item.ProductID, item.ForceInstall == "true");
  if (env.setBindDigests) env.setBindDigests(item.ProductID, DigestList(item));
}

// The platform the service is asked for: the build's own operating system and the machine's bitness.
const char* PlatformName(bool is64BitSystem) {
#if defined(_WIN32)
  return is64BitSystem ? "win_x64" : "win_x86";
#else
  return is64BitSystem ? "linux_x64" : "linux_x86";
#endif
}

int64_t Now(const RuntimeLoadEnv& env) { return env.now ? env.now() : static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

std::string RuntimeConfig::DigestList() const { return JoinDigests(md5, history_md5_32, history_md5_64, md5_64); }

std::string DigestList(const DependentEntry& e) {
  return JoinDigests(e.md5, e.history_md5_32, e.history_md5_64, e.md5_64);
}

std::string RuntimeRequestUrl(const ProductConfig& product, const std::function<std::string()>& clientSign,
                              const std::string& programVersion, bool is64BitSystem) {
  // The static file is used only when both AppID and Channel are non-empty. For example, Downurl
  // "h/d/p.exe", AppID "a" and Channel "c" give "h/d/xml/a_c.xml". If Downurl has no slash, the
  // prefix is empty and the result starts with "/xml/".
  if (!product.AppID.empty() && !product.Channel.empty()) {
    const std::string& down = product.Downurl.Url;
    size_t slash = down.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : down.substr(0, slash);
    return prefix + "/xml/" + product.AppID + "_" + product.Channel + ".xml";
  }
  // No separator is inserted after ServerHost, so it must end with one. clientSign is called only
  // on this path, so the static-file address never computes a sign.
  return product.ServerHost + "rest/v2/downloader/runtime/?client_sign=" + (clientSign ? clientSign() : "") +
         "&product_id=" + product.ProductID + "&orq=" + programVersion + "&platform=" +
         PlatformName(is64BitSystem);
}

bool ReadServerXml(const std::string& body, ProductConfig& product, RuntimeConfig& runtime,
                   const RuntimeLoadEnv& env) {
  CXmlDoc doc;
  // SetText returns false whenever the parse is not well-formed, and an empty body counts as such;
  // the warning is logged only for a non-empty body.
  if (!doc.SetText(DecodeUtf8(body))) {
    // A cut or damaged answer is not used, not even the part before the damage.
    if (!body.empty()) LOG_WARN("LoadServerXml, the answer is not well-formed: %s.", doc.ResultText().c_str());
    return false;
  }
  // FindNext at the top level selects the plvx root. RewindChildren makes the following FindChild
  // search its children from the first.
  if (!doc.FindNext("plvx")) return false;
  doc.RewindChildren();
  if (!doc.FindChild("downloader") || !doc.EnterChild()) return false;
  bool found = false;
  doc.RewindChildren();
  // If runtime is missing, FindChild restores the rewound position and the later bind search
  // starts from the first child. If runtime is present, LeaveToParent leaves it as the child, so
  // the search continues after it.
  if (doc.FindChild("runtime")) {
    LOG_INFO("LoadServerXml downloader.runtime.");
    found = true;
    doc.EnterChild();
    ReadRuntime(doc, runtime);
    std::string privacy;
    // The product's privacy address is replaced only when the element is present, even if that
    // element is empty.
    if (ReadChildText(doc, "privacy_agreement_url", privacy)) product.PrivacyAgreementUrl = privacy;
    doc.LeaveToParent();
  }
  // The time stamp keeps the banner page out of caches. An empty address stays empty: it means
  // "no banner".
  if (!runtime.banner_url.empty()) {
    // For example, "page" becomes "page?_t=<seconds>" and "page?a=1" becomes
    // "page?a=1&_t=<seconds>". This also runs when no runtime element was found, on whatever
    // banner_url already held.
    runtime.banner_url += runtime.banner_url.find('?') == std::string::npos ? "?" : "&";
    runtime.banner_url += "_t=" + std::to_string(Now(env));
  }
  // Bound products are looked for after the runtime element only.
  if (doc.FindChild("bind") && doc.EnterChild()) {
    doc.RewindChildren();
    // Each round continues after the previous item, because LeaveToParent leaves it as the child;
    // a failed EnterChild ends the loop.
    while (doc.FindChild("item")) {
      if (!doc.EnterChild()) break;
      DependentEntry item = ReadBoundProduct(doc);
      doc.LeaveToParent();
      // Items that Retained() rejects are still logged but are not added to the product.
      if (item.Retained()) TakeBoundProduct(item, product, env);
      LOG_INFO("LoadServerXml bind.item pid=[%s].", item.ProductID.c_str());
    }
    doc.LeaveToParent();
  }
  // The result reflects only whether a runtime element was present.
  return found;
}

bool LoadServerXml(ProductConfig& product, RuntimeConfig& runtime, const RuntimeLoadEnv& env) {
  // The sign is produced lazily, so RuntimeRequestUrl calls it only for the service query. The
  // lambda captures product by reference and must not outlive this call.
  std::function<std::string()> sign = [&] {
    return env.clientSign ? env.clientSign(product.ProductBrand) : GetClientSign(product.ProductBrand);
  };
  const std::string url = RuntimeRequestUrl(product, sign, env.programVersion, env.is64BitSystem);
  LOG_INFO("LoadServerXml, url=[%s].", url.c_str());
  int code = 0;
  // code receives the request's result. On a transport failure the body can be empty, and
  // ReadServerXml then returns false.
  std::string body = CurlRequest(kCurlGet, url, {}, true, false, std::string(), code);
  bool ok = ReadServerXml(body, product, runtime, env);

  // The hooks run whatever ok is, so after a failed load they report the runtime fields as they
  // stood before, together with the code.
  if (env.raiseConfigEvent) {
    DownloaderConfigEvent e;
    e.name = runtime.name;
    e.processName = runtime.process_name;
    int64_t size = 0;
    // A filesize that does not parse as a 64-bit integer is reported as 0.
    e.fileSize = util::ParseInt64(runtime.filesize, size) ? size : 0;
    e.downloadUrl = runtime.download_url;
    e.md5 = runtime.md5;
    e.downloadUrlX64 = runtime.download_url_x64;
    e.md5X64 = runtime.md5_64;
    e.code = code;
    env.raiseConfigEvent(e);
  }
  if (env.setTrackText) {
    env.setTrackText("serverxmlmd5", runtime.DigestList());
    env.setTrackText("xmlprodcutver", runtime.version);
  }
  // The requested id is stored only when setTrackingId is also set; otherwise it is discarded.
  if (env.requestTrackingId) {
    std::string id = env.requestTrackingId();
    if (env.setTrackingId) env.setTrackingId(id);
  }
  return ok;
}

}  // namespace config

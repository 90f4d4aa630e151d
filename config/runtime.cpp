#include "config/runtime.h"

#include <algorithm>

#include "config/xml.h"
#include "log/log.h"
#include "net/curl.h"
#include "util/text.h"

namespace config {
namespace {

std::string JoinNonEmpty(std::initializer_list<const std::string*> parts) {
  std::string out;
  for (const std::string* p : parts) {
    if (p->empty()) continue;
    if (!out.empty()) out += ',';
    out += *p;
  }
  return out;
}

void ReadRuntime(CXmlDoc& doc, ProductConfig& product, RuntimeConfig& r) {
  ReadChildText(doc, "name", r.name);
  ReadChildText(doc, "version", r.version);
  ReadChildText(doc, "process_name", r.process_name);
  ReadChildText(doc, "install_url", r.install_url);
  ReadChildText(doc, "download_url", r.download_url);
  ReadChildText(doc, "download_url_x64", r.download_url_x64);
  ReadChildText(doc, "oiap_url", r.oiap_url);
  ReadChildText(doc, "user_agreement_url", r.user_agreement_url);
  ReadChildText(doc, "privacy_agreement_url", product.PrivacyAgreementUrl);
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
  // Read and without effect: download_url_with_framework, download_url_net,
  // download_url_net_with_framework.
}

DependentEntry ReadBound(CXmlDoc& doc) {
  DependentEntry item;
  ReadChildText(doc, "ProductID", item.ProductID);
  ReadChildText(doc, "ProductName", item.ProductName);
  ReadChildText(doc, "ProductExe", item.ProductExe);
  ReadChildText(doc, "Url_Down", item.Url_Down);
  ReadChildText(doc, "Url_Downx64", item.Url_Downx64);
  ReadChildText(doc, "md5", item.md5);
  ReadChildText(doc, "history_md5_32", item.history_md5_32);
  ReadChildText(doc, "md5_64", item.md5_64);
  ReadChildText(doc, "history_md5_64", item.history_md5_64);
  ReadChildText(doc, "filesize", item.filesize);
  ReadChildText(doc, "ForceInstall", item.ForceInstall);
  ReadChildText(doc, "ProductArg", item.ProductArg);
  ReadChildText(doc, "ProductInstallArg", item.ProductInstallArg);
  ReadChildText(doc, "ProductInsCmple", item.ProductInsCmple);
  ReadChildText(doc, "ForkInstall", item.ForkInstall);
  return item;
}

}  // namespace

std::string RuntimeRequestUrl(const ProductConfig& product, const RuntimeRequest& request) {
  if (!product.AppID.empty() && !product.Channel.empty()) {
    const std::string& down = product.Downurl.Url;
    size_t slash = down.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : down.substr(0, slash);
    return prefix + "/xml/" + product.AppID + "_" + product.Channel + ".xml";
  }
  return product.ServerHost + "rest/v2/downloader/runtime/?client_sign=" + request.clientSign +
         "&product_id=" + product.ProductID + "&orq=" + request.programVersion +
         "&platform=" + (request.is64BitSystem ? "win_x64" : "win_x86");
}

std::string RuntimeDigestList(const RuntimeConfig& r) {
  return JoinNonEmpty({&r.md5, &r.history_md5_32, &r.history_md5_64, &r.md5_64});
}

std::string DependentDigestList(const DependentEntry& e) {
  return JoinNonEmpty({&e.md5, &e.history_md5_32, &e.history_md5_64, &e.md5_64});
}

ServerXmlResult ApplyServerXml(const std::string& body, int64_t now, ProductConfig& product,
                               RuntimeConfig& runtime) {
  ServerXmlResult result;
  CXmlDoc doc;
  doc.SetText(DecodeUtf8(body));
  if (!doc.FindNext("plvx")) return result;
  doc.RewindChildren();
  if (!doc.FindChild("downloader") || !doc.EnterChild()) return result;

  doc.RewindChildren();
  if (doc.FindChild("runtime")) {
    LOG_INFO("LoadServerXml downloader.runtime.");
    result.runtimeFound = true;
    bool hasBanner = false;
    if (doc.EnterChild()) {
      ReadRuntime(doc, product, runtime);
      hasBanner = ReadChildText(doc, "banner_url", runtime.banner_url);
      doc.LeaveToParent();
    }
    // Only an address read just now gets its time stamp: an empty one stays empty, and one that was
    // stamped by an earlier load is not stamped twice.
    if (hasBanner && !runtime.banner_url.empty()) {
      runtime.banner_url += runtime.banner_url.find('?') == std::string::npos ? "?" : "&";
      runtime.banner_url += "_t=" + std::to_string(now);
    }
  }
  // `bind` counts only after `runtime` (or from the start when there is no runtime block): the
  // search goes on from the current child.
  if (doc.FindChild("bind") && doc.EnterChild()) {
    doc.RewindChildren();
    while (doc.FindChild("item")) {
      if (!doc.EnterChild()) break;
      DependentEntry item = ReadBound(doc);
      doc.LeaveToParent();
      if (item.Retained()) {
        auto same = std::find_if(product.Dependent.begin(), product.Dependent.end(),
                                 [&](const DependentEntry& d) { return d.ProductID == item.ProductID; });
        if (same != product.Dependent.end()) product.Dependent.erase(same);
        product.Dependent.push_back(item);
        result.bound.push_back(item);
      }
      LOG_INFO("LoadServerXml bind.item pid=[%s].", item.ProductID.c_str());
    }
    doc.LeaveToParent();
  }
  doc.LeaveToParent();
  return result;
}

ServerXmlResult LoadServerXml(ProductConfig& product, RuntimeConfig& runtime, const RuntimeRequest& request) {
  const std::string url = RuntimeRequestUrl(product, request);
  LOG_INFO("LoadServerXml, url=[%s].", url.c_str());
  int code = -1;
  std::string body = CurlRequest(kCurlGet, url, {}, true, false, "", code);
  ServerXmlResult result = ApplyServerXml(code == 0 ? body : std::string(), request.now, product, runtime);
  result.requestCode = code;
  result.ok = code == 0 && result.runtimeFound;
  return result;
}

}  // namespace config

// "orq.exe --headless --accept-license" (the Windows build, under wine64) installs the sample product
// and its dependent against the maker's services stand-in and nginx on loopback: the runtime query,
// the downloads with their digests, the installers run with their command lines and reporting to the
// window, the keys they wrote in the registry, and the track record the services received. Runs on
// the Linux host; Wine reaches the host's loopback addresses directly. The Wine prefix is a private
// copy of the Windows build's prefix, ended (wineserver -k) and removed at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/wine_host.h"
#include "testing/nginx_host.h"
#include "testing/services.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using winit::Exists;
using winit::kBasePrefix;
using winit::kBuild;
using winit::kWine;
using winit::RunWine;
using winit::WinPath;

const std::string kOrq = kBuild + "/tools/orq.exe";
const std::string kTool = kBuild + "/tools/orqtool.exe";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The same with the system's separators.
std::string WinNative(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

struct Package {
  std::string sample;   // the built sample (build/win/samples/<sample>.exe)
  std::string key;      // its state name
  std::string id, name, exe, version;
};
const Package kProduct{"sample_product", "product", "4516", "Sample Product", "SampleProduct.exe", "2.3.4.5"};
const Package kHelper{"sample_dependent", "dependent", "4517", "Sample Helper", "SampleHelper.exe", "1.2.0.7"};
const Package kNetfx{"sample_netfx", "netfx", "0", ".NET Framework", "", "4.8.9032.0"};

class HeadlessWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kWine.empty() || !Exists(kWine)) GTEST_SKIP() << "wine64 is not installed";
    if (!Exists(kOrq) || !Exists(kTool) || !Exists(kBasePrefix + "/system.reg") ||
        !Exists(kBuild + "/samples/" + kProduct.sample + ".exe"))
      GTEST_SKIP() << "the Windows build (scripts/build win) is not there";
    dir_ = orqtest::MakeTempDir("orq-headless-win");
    // A private prefix: the files Wine never rewrites are shared by hard links, the registry is copied.
    prefix_ = dir_ + "/prefix";
    ASSERT_TRUE(winit::CopyPrefix(prefix_));
    prefixMade_ = true;
    for (const char* sub : {"state", "apps", "bin"}) fs::create_directories(dir_ + "/" + sub);
    ASSERT_TRUE(nginx_.Start({{"127.0.0.1"}})) << nginx_.Error();
    ASSERT_TRUE(services_.Start());
    winit::UsePrefix(prefix_);
    setenv("ORQ_INSTALLER_STATE", WinPath(dir_ + "/state").c_str(), 1);
    unsetenv("ORQ_REGISTRY_ROOT");
    // The test authority is trusted instead of the system's (the Schannel client reads it).
    setenv("CURL_CA_BUNDLE", WinPath(nginx_.CaFile()).c_str(), 1);
    setenv("SSL_CERT_FILE", WinPath(nginx_.CaFile()).c_str(), 1);
  }

  void TearDown() override {
    if (prefixMade_) {
      // Ends the Wine server of this prefix (and whatever still runs in it).
      winit::EndWineServer(prefix_);
    }
    services_.Stop();
    nginx_.Stop();
    for (const char* name : {"WINEPREFIX", "ORQ_INSTALLER_STATE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"}) unsetenv(name);
    if (!dir_.empty() && !HasFailure()) orqtest::Run("rm -rf '" + dir_ + "'");
  }

  std::string Url(const Package& p, bool tls = false) const {
    return (tls ? "https://127.0.0.1:" + std::to_string(nginx_.TlsPort()) : "http://127.0.0.1:" + std::to_string(nginx_.Port())) +
           "/" + p.key + "_setup.exe";
  }
  // Puts the package on the download host; its MD5 (lower case).
  std::string Publish(const Package& p) {
    const std::string path = nginx_.Root() + "/" + p.key + "_setup.exe";
    fs::copy_file(kBuild + "/samples/" + p.sample + ".exe", path, fs::copy_options::overwrite_existing);
    std::string md5 = orqtest::Md5OfFile(path);
    for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return md5;
  }

  // The runtime configuration names the product and binds the helper; orq.exe is branded for the
  // product with orqtool.exe pack.
  // `dotnet`: the product also needs the .NET runtime 4.8, whose installer comes over HTTPS (the
  // runtime configuration names no digest for it).
  void Prepare(bool dotnet = false) {
    const std::string productMd5 = Publish(kProduct), helperMd5 = Publish(kHelper);
    std::string netfx;
    if (dotnet) {
      Publish(kNetfx);
      netfx = "<netfx_minver>4.8</netfx_minver><netfxlite_url>" + Url(kNetfx, true) + "</netfxlite_url>";
    }
    const std::string runtime =
        "<plvx><downloader><runtime><name>" + kProduct.name + "</name><version>" + kProduct.version +
        "</version><download_url_x64>" + Url(kProduct) + "</download_url_x64><md5_64>" + productMd5 +
        "</md5_64><download_url>" + Url(kProduct) + "</download_url><md5>" + productMd5 + "</md5>" + netfx +
        "</runtime><bind><item><ProductID>" + kHelper.id + "</ProductID><ProductName>" + kHelper.name +
        "</ProductName><ProductExe>" + kHelper.exe + "</ProductExe><ForceInstall>true</ForceInstall><Url_Down>" +
        Url(kHelper) + "</Url_Down><Url_Downx64>" + Url(kHelper) + "</Url_Downx64><md5>" + helperMd5 +
        "</md5><md5_64>" + helperMd5 + "</md5_64></item></bind></downloader></plvx>";
    ASSERT_TRUE(services_.SetAnswer(orqtest::Answer::Body("runtime", runtime)));
    const std::string nowhere = "127.0.0.1:1";
    const std::string product =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Product><ProductBrand>OrqSample</ProductBrand><ProductName>" +
        kProduct.name + "</ProductName><ProductExe>" + kProduct.exe +
        "</ProductExe><FoldBottom>1</FoldBottom><IsAllowInstallAdminPath>1</IsAllowInstallAdminPath><ServerHost>" +
        services_.BaseUrl() + "</ServerHost><ProductID>" + kProduct.id +
        "</ProductID><Channel>test</Channel><Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" + Url(kProduct) +
        "</Url_Down></Downurl><Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" + Url(kProduct) +
        "</Url_Down></Downurl_x64><InstallTime>120</InstallTime><Languages>English,Deutsch</Languages>"
        "<Services><ConfigHost>" + services_.BaseUrl() + "</ConfigHost><TrackHost>" + services_.BaseUrl() +
        "</TrackHost><AnalyticsHost>" + nowhere + "</AnalyticsHost><AnalyticsBackupHost>" + nowhere +
        "</AnalyticsBackupHost><SupportHost>" + nowhere + "</SupportHost><SupportBackupHost>" + nowhere +
        "</SupportBackupHost><ProductWebHost>" + nowhere + "</ProductWebHost>"
        "<SupportAppKey>test-app-key</SupportAppKey><SupportAppSecret>test-app-secret</SupportAppSecret>"
        "<HttpDnsResolver>https://127.0.0.1:1</HttpDnsResolver>"
        "<HttpDnsBackupResolver>https://127.0.0.1:1</HttpDnsBackupResolver></Services></Product>";
    std::ofstream(dir_ + "/product.xml") << product;
    ASSERT_EQ(RunWine({kTool, "pack", "--product", WinPath(dir_ + "/product.xml"), "--lang",
                       WinPath(std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml"), "--skin",
                       WinPath(kBuild + "/generated/skin.zip"), "--base", WinPath(kOrq), "-o", WinPath(Orq())},
                      dir_ + "/pack.out", 120s),
              0)
        << ReadAll(dir_ + "/pack.out");
  }

  std::string Orq() const { return dir_ + "/bin/orq.exe"; }
  std::string Output() const { return ReadAll(dir_ + "/orq.out"); }
  // The logs the run wrote (the prefix's temporary folder).
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(prefix_ + "/drive_c/users", ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qxORQ.log", 0) == 0) all += ReadAll(e.path().string());
    }
    return all;
  }
  std::string Diagnostics() const {
    const std::string logs = Logs();
    return "\n--- output\n" + Output() + "--- log (tail)\n" + logs.substr(logs.size() > 6000 ? logs.size() - 6000 : 0);
  }
  // A value of a machine key in the 32-bit view, read with orqtool.exe reg.
  std::string RegValue(const std::string& key, const std::string& name) {
    const std::string out = dir_ + "/reg.out";
    fs::remove(out);
    if (RunWine({kTool, "reg", "query", "HKLM\\" + key, "/v", name, "/reg:32"}, out, 60s) != 0) return "<none>";
    for (const std::string& line : Lines(ReadAll(out))) {
      std::istringstream words(line);
      std::string first, type;
      words >> first >> type;
      if (first != name || type.rfind("REG_", 0) != 0) continue;
      std::string rest;
      std::getline(words, rest);
      const size_t start = rest.find_first_not_of(' ');
      return start == std::string::npos ? std::string() : rest.substr(start);
    }
    return "<none>";
  }

  orqtest::NginxHost nginx_;
  orqtest::MakerServices services_;
  std::string dir_, prefix_;
  bool prefixMade_ = false;
};

TEST_F(HeadlessWin, InstallsTheProductAndItsDependent) {
  Prepare();
  if (HasFatalFailure()) return;
  const std::string apps = WinPath(dir_ + "/apps");
  ASSERT_EQ(RunWine({WinPath(Orq()), "--headless", "--accept-license", "--install-path=" + apps}, dir_ + "/orq.out",
                    300s),
            0)
      << Diagnostics();
  EXPECT_NE(Output().find("Installed."), std::string::npos) << Diagnostics();

  // Each installer ran once with its command line.
  const std::vector<std::string> product = Lines(ReadAll(dir_ + "/state/product.args"));
  const std::vector<std::string> helper = Lines(ReadAll(dir_ + "/state/dependent.args"));
  ASSERT_GE(product.size(), 9u) << Diagnostics();
  ASSERT_GE(helper.size(), 6u) << Diagnostics();
  EXPECT_EQ(Lines(ReadAll(dir_ + "/state/product.runs")).size(), 1u);
  EXPECT_EQ(Lines(ReadAll(dir_ + "/state/dependent.runs")).size(), 1u);
  for (const auto* args : {&product, &helper}) {
    EXPECT_EQ((*args)[0], "/VERYSILENT");
    EXPECT_EQ((*args)[1], "/NOPAGE");
    EXPECT_EQ((*args)[2], "/LANG=ENG");
    EXPECT_EQ((*args)[3].rfind("/LOG=", 0), 0u);
  }
  EXPECT_NE(product[3].find("\\ORQ-Sample Product.log"), std::string::npos) << product[3];
  EXPECT_NE(helper[3].find("\\ORQ-Sample Helper.log"), std::string::npos) << helper[3];
  // The product's folder, in the system's form, below the folder given.
  const std::string folder = product[5];
  EXPECT_EQ(product[4], "/installpath:");
  EXPECT_EQ(folder, WinNative(dir_ + "/apps/OrqSample/Sample Product/"));
  EXPECT_EQ(product[6], "/DIR=" + folder);
  EXPECT_EQ(product[7].rfind("/ORQWIN=", 0), 0u);
  EXPECT_EQ(product[8], "/PID=4516");
  // The dependent: no folder (it is not the startup product).
  EXPECT_EQ(helper[4], product[7]);
  EXPECT_EQ(helper[5], "/PID=4517");
  EXPECT_EQ(helper.size(), 6u);
  EXPECT_TRUE(fs::exists(dir_ + "/apps/OrqSample/Sample Product/SampleProduct.exe")) << Diagnostics();

  // The product reported its progress to the window it was given.
  const std::string logs = Logs();
  EXPECT_NE(logs.find(" - receive install progress = 100."), std::string::npos) << Diagnostics();
  EXPECT_NE(logs.find(" - OrqWnd Install success."), std::string::npos) << Diagnostics();

  // What the installers recorded is what the installed-product probes read.
  EXPECT_EQ(RegValue("Software\\OrqSample\\Sample Product", "Version"), "2.3.4.5");
  EXPECT_EQ(RegValue("Software\\OrqSample\\Sample Product", "PID"), "0x11a4");
  EXPECT_EQ(RegValue("Software\\OrqSample\\Sample Helper", "Version"), "1.2.0.7");

  // The services heard the runtime query and the run's one track record.
  EXPECT_EQ(services_.Requests("runtime").size(), 1u);
  const auto track = services_.Requests("track");
  ASSERT_EQ(track.size(), 1u) << Diagnostics();
  const auto record = nlohmann::ordered_json::parse(track[0].body, nullptr, false);
  ASSERT_TRUE(record.is_object()) << track[0].body;
  const std::pair<const char*, const char*> values[] = {
      {"product_id", "4516"}, {"downstatus", "3"}, {"downcode", "0"}, {"installstatus", "3"}, {"installcode", "0"},
      {"downstate", "1000"}, {"installstate", "2000"}, {"bindtasks", "4517,1"}, {"bindinstallfail", "4517,0"},
      {"winbits", "64"}, {"crash", "0"},
  };
  for (const auto& [key, value] : values) {
    ASSERT_TRUE(record.contains(key) && record[key].is_string()) << key << " in " << track[0].body;
    EXPECT_EQ(record[key].get<std::string>(), value) << key;
  }
}

TEST_F(HeadlessWin, ThePrerequisiteComesOverVerifiedHttpsAndRunsFirst) {
  Prepare(true);
  if (HasFatalFailure()) return;
  ASSERT_EQ(RunWine({WinPath(Orq()), "--headless", "--accept-license", "--install-path=" + WinPath(dir_ + "/apps")},
                    dir_ + "/orq.out", 300s),
            0)
      << Diagnostics();
  // The runtime's installer got the two switches only, and recorded the runtime where the probe looks.
  EXPECT_EQ(Lines(ReadAll(dir_ + "/state/netfx.args")), (std::vector<std::string>{"/VERYSILENT", "/NOPAGE"}));
  EXPECT_EQ(RegValue("Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", "Version"), "4.8.09032");
  EXPECT_EQ(Lines(ReadAll(dir_ + "/state/product.runs")).size(), 1u);
  // It ran first: the first installer the log names is the runtime's.
  const std::string logs = Logs();
  const size_t firstRun = logs.find("RunExe: ");
  ASSERT_NE(firstRun, std::string::npos) << Diagnostics();
  EXPECT_NE(logs.substr(firstRun, 300).find("netfx_setup"), std::string::npos) << logs.substr(firstRun, 300);
}

}  // namespace

// The whole run, as a user starts it: "orq --headless" (branded with orqtool pack for this test's
// services) against the maker's services stand-in and nginx on loopback, downloading, verifying and
// installing the sample installers of testing/installers as real processes, and reporting: the track
// record, the usage events, the error report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cJSON.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/packed_orq.h"
#include "testing/nginx_host.h"
#include "testing/services.h"
#include "util/md5.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using orqit::ReadAll;
using orqit::WaitFor;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A usage event as the analytics service decoded it.
struct Event {
  std::string name;
  std::string distinctId;
  std::map<std::string, std::string> text;     // string properties
  std::map<std::string, int64_t> number;       // integer properties
  std::string Text(const std::string& key) const {
    auto it = text.find(key);
    return it == text.end() ? "<none>" : it->second;
  }
  int64_t Number(const std::string& key) const {
    auto it = number.find(key);
    return it == number.end() ? -999 : it->second;
  }
};

// The events of the service's records, in the order they arrived; `bad` counts posts the service
// could not decode.
std::vector<Event> DecodeEvents(const std::vector<orqtest::RecordedRequest>& posts, int& bad) {
  std::vector<Event> events;
  bad = 0;
  for (const orqtest::RecordedRequest& post : posts) {
    cJSON* records = cJSON_Parse(post.records.c_str());
    if (!cJSON_IsArray(records)) {
      ++bad;
      cJSON_Delete(records);
      continue;
    }
    const cJSON* record;
    cJSON_ArrayForEach(record, records) {
      Event e;
      const cJSON* name = cJSON_GetObjectItemCaseSensitive(record, "event");
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(record, "distinct_id");
      e.name = cJSON_IsString(name) ? name->valuestring : "";
      e.distinctId = cJSON_IsString(id) ? id->valuestring : "";
      const cJSON* p;
      cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(record, "properties")) {
        if (cJSON_IsString(p)) e.text[p->string] = p->valuestring;
        if (cJSON_IsNumber(p)) e.number[p->string] = static_cast<int64_t>(p->valuedouble);
      }
      events.push_back(std::move(e));
    }
    cJSON_Delete(records);
  }
  return events;
}

// The members of a flat JSON object in their order, and whether every value was a JSON string.
std::vector<std::pair<std::string, std::string>> Members(const std::string& json, bool& allText) {
  std::vector<std::pair<std::string, std::string>> out;
  allText = true;
  cJSON* root = cJSON_Parse(json.c_str());
  const cJSON* m;
  cJSON_ArrayForEach(m, root) {
    allText = allText && cJSON_IsString(m);
    out.emplace_back(m->string, cJSON_IsString(m) ? m->valuestring : "");
  }
  if (!cJSON_IsObject(root)) allText = false;
  cJSON_Delete(root);
  return out;
}

std::string Member(const std::vector<std::pair<std::string, std::string>>& members, const std::string& key) {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return "<none>";
}

// nginx (one plain address and one slow one, with TLS) and the services stand-in, started once per
// process by the first test that needs them and stopped when the tests end (ServersEnvironment).
class Servers {
 public:
  static Servers& Get() {
    if (!current_) current_ = std::unique_ptr<Servers>(new Servers());
    return *current_;
  }
  static void StopAll() {
    if (!current_) return;
    current_->nginx.Stop();
    current_->services.Stop();
    current_->secure.Stop();
    std::error_code ec;
    if (!current_->caBundle.empty()) fs::remove_all(fs::path(current_->caBundle).parent_path(), ec);
    current_.reset();
  }
  orqtest::NginxHost nginx;
  orqtest::MakerServices services;  // configuration and track (HTTP)
  orqtest::MakerServices secure;    // analytics, support, product web (HTTPS)
  std::string caBundle;             // trusts nginx's and the stand-in's authorities
  bool ok = false;

 private:
  Servers() {
    // 127.0.0.2 sends 48 KiB per second per connection: long enough to stop a run in its download.
    if (!nginx.Start({orqtest::NginxAddress("127.0.0.1"), orqtest::NginxAddress("127.0.0.2", 48 * 1024)}, true)) {
      std::fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
      return;
    }
    if (!services.Start() || !secure.Start({true})) return;
    caBundle = orqtest::MakeTempDir("orq-headless-ca") + "/ca.pem";
    std::ofstream(caBundle) << ReadAll(nginx.CaFile()) << ReadAll(orqtest::Authority().caFile);
    ok = true;
  }
  static std::unique_ptr<Servers> current_;
};
std::unique_ptr<Servers> Servers::current_;

class ServersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Servers::StopAll(); }
};
const bool g_serversEnvironment = (::testing::AddGlobalTestEnvironment(new ServersEnvironment), true);

struct Package {
  std::string key;      // the sample installer's state name
  std::string id;       // product id
  std::string name;     // product name
  std::string exe;
  std::string version;
  bool required = true;
  int64_t padding = 0;  // bytes added to make the package large
  bool slow = false;    // served by the slow address
};

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = &Servers::Get();
    if (!servers_->ok) GTEST_SKIP() << "nginx or the services stand-in could not be started";
    if (geteuid() != 0) GTEST_SKIP() << "the installer needs administrator rights";
    servers_->services.Reset();
    servers_->secure.Reset();
    dir_ = orqtest::MakeTempDir("orq-headless");
    for (const char* sub : {"tmp", "home", "run", "registry", "state", "apps", "bin", "data", "programs"})
      fs::create_directories(dir_ + "/" + sub);
    static int serial = 0;
    brand_ = "OrqFlowTest" + std::to_string(getpid()) + "x" + std::to_string(++serial);
    www_ = servers_->nginx.Root() + "/" + brand_;
    fs::create_directories(www_);
  }

  void TearDown() override {
    children_.KillAll();
    std::error_code ec;
    if (!brand_.empty()) fs::remove_all(www_, ec);
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_, ec);
  }

  std::string Url(const Package& p, bool tls = false) const {
    const auto& n = servers_->nginx;
    const std::string host = p.slow ? "127.0.0.2" : "127.0.0.1";
    return (tls ? "https://" + host + ":" + std::to_string(n.TlsPort()) : "http://" + host + ":" + std::to_string(n.Port())) +
           "/" + brand_ + "/" + p.key + "_setup";
  }

  // Writes a sample installer to the download host; its MD5.
  std::string Publish(const Package& p, const std::vector<std::string>& args) {
    const std::string path = www_ + "/" + p.key + "_setup";
    std::string cmd = "'" + std::string(ORQ_SOURCE_DIR) + "/testing/installers/make-installer' '" + path + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (p.padding > 0) {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      const std::string line = "# " + std::string(1021, 'x') + "\n";
      for (int64_t n = 0; n < p.padding; n += static_cast<int64_t>(line.size())) out << line;
    }
    return util::AsciiLower(util::FileMD5(path));
  }

  // The product, its dependents (bound by the server) and the .NET prerequisite (over HTTPS: the
  // runtime has no digest), published and described by the runtime configuration; then the
  // installer is packed for this test.
  // `forked`: dependents of the product configuration that the fork instance installs (fetched over
  // HTTPS: nothing names their digests).
  void Prepare(const Package& product, const std::vector<Package>& dependents, bool dotnet = true,
               const std::vector<Package>& forked = {}) {
    const std::string productMd5 =
        Publish(product, {"product", product.key, brand_, product.name, product.exe, product.version, product.id});
    std::string bind;
    for (const Package& d : dependents) {
      const std::string md5 = Publish(d, {"product", d.key, brand_, d.name, d.exe, d.version, d.id});
      bind += "<item><ProductID>" + d.id + "</ProductID><ProductName>" + d.name + "</ProductName><ProductExe>" + d.exe +
              "</ProductExe><ForceInstall>" + (d.required ? "true" : "false") + "</ForceInstall><Url_Down>" + Url(d) +
              "</Url_Down><Url_Downx64>" + Url(d) + "</Url_Downx64><md5>" + md5 + "</md5><md5_64>" + md5 +
              "</md5_64></item>";
    }
    std::string netfx;
    if (dotnet) {
      Package n{"netfx", "0", ".NET", "", ""};
      Publish(n, {"netfx", "netfx", "v4\\Full", "4.8.09032"});
      netfx = "<netfx_minver>4.8</netfx_minver><netfxlite_url>" + Url(n, true) + "</netfxlite_url>";
    }
    const std::string runtime = "<plvx><downloader><runtime><name>" + product.name + "</name><version>" +
                                product.version + "</version><download_url_x64>" + Url(product) +
                                "</download_url_x64><md5_64>" + productMd5 + "</md5_64><download_url>" +
                                Url(product) + "</download_url><md5>" + productMd5 + "</md5>" + netfx +
                                "</runtime><bind>" + bind + "</bind></downloader></plvx>";
    ASSERT_TRUE(servers_->services.SetAnswer(orqtest::Answer::Body("runtime", runtime)));

    std::string local;
    for (const Package& d : forked) {
      Publish(d, {"product", d.key, brand_, d.name, d.exe, d.version, d.id});
      local += "<item><ProductID>" + d.id + "</ProductID><ProductName>" + d.name + "</ProductName><ProductExe>" +
               d.exe + "</ProductExe><Url_Down>" + Url(d, true) + "</Url_Down><Url_Downx64>" + Url(d, true) +
               "</Url_Downx64><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>";
    }
    const orqit::ProductSettings settings{brand_, product.name, product.exe, product.id, Url(product),
                                         servers_->services.BaseUrl(), Secure(), local};
    ASSERT_TRUE(orqit::PackOrq(dir_, settings, Orq()));
  }

  std::string Orq() const { return dir_ + "/bin/orq"; }
  // host:port of the HTTPS services.
  std::string Secure() const { return "127.0.0.1:" + std::to_string(servers_->secure.Port()); }
  std::string ConfigFolder() const { return dir_ + "/data/" + brand_ + "/"; }
  std::string RunConfig(const Package& product) const {
    return ConfigFolder() + "ORQ_DOWNTASK_" + product.id + ".xml";
  }
  std::string Log() const { return ReadAll(dir_ + "/tmp/Velmoranth/ORQ/qxORQ.log"); }
  std::string AllLogs() const { return orqit::LogsIn(dir_ + "/tmp/Velmoranth/ORQ"); }
  int Runs(const std::string& key) const { return Count(ReadAll(dir_ + "/state/" + key + ".runs"), "run\n"); }
  void FailNext(const std::string& key, int times) {
    std::ofstream out(dir_ + "/state/" + key + ".fail");
    out << times << "\n";
  }

  pid_t Start(std::vector<std::string> args) {
    std::vector<std::string> env = orqit::ChildEnvironment(
        {"TMPDIR=" + dir_ + "/tmp", "HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run",
         "ORQ_RUNTIME_DIR=" + dir_ + "/run", "ORQ_REGISTRY_DIR=" + dir_ + "/registry",
         "ORQ_COMMON_DATA_DIR=" + dir_ + "/data", "ORQ_PROGRAM_FILES_DIR=" + dir_ + "/programs",
         "ORQTOOL=" + std::string(ORQ_BINARY_DIR) + "/tools/orqtool", "ORQ_INSTALLER_STATE=" + dir_ + "/state",
         "SSL_CERT_FILE=" + servers_->caBundle, "CURL_CA_BUNDLE=" + servers_->caBundle},
        {"SUDO_UID=", "PKEXEC_UID="});
    args.insert(args.begin(), Orq());
    return children_.Start(std::move(args), std::move(env), dir_ + "/stdout", dir_ + "/stderr");
  }

  // The exit status (-1 when it did not end within `seconds`).
  int Wait(pid_t pid, int seconds = 180) { return children_.Wait(pid, seconds); }

  int RunOrq(std::vector<std::string> args) { return Wait(Start(std::move(args))); }

  // The log file the run named in its last line ("orq: the log is PATH" or "The log is PATH"); it must
  // exist. "" when there is none.
  std::string LogNamedAtTheEnd() const {
    std::string all = ReadAll(dir_ + "/stdout") + ReadAll(dir_ + "/stderr");
    for (const char* lead : {"orq: the log is ", "The log is "}) {
      const size_t at = all.rfind(lead);
      if (at == std::string::npos) continue;
      const size_t start = at + std::strlen(lead);
      const std::string path = all.substr(start, all.find('\n', start) - start);
      EXPECT_TRUE(fs::is_regular_file(path)) << path;
      EXPECT_EQ(path.find(dir_ + "/tmp/Velmoranth/ORQ/qxORQ.log."), 0u) << path;
      return path;
    }
    ADD_FAILURE() << "no log named" << Diagnostics();
    return {};
  }

  std::vector<std::string> Headless() const {
    return {"--headless", "--accept-license", "--install-path=" + dir_ + "/apps"};
  }

  // The usage events the analytics service received (every post decoded).
  std::vector<Event> ReceivedEvents() const {
    int bad = 0;
    std::vector<Event> events = DecodeEvents(servers_->secure.Requests("analytics"), bad);
    EXPECT_EQ(bad, 0) << "analytics posts the service could not decode";
    return events;
  }
  // The copies of the track record in the temporary folder.
  std::vector<std::string> TrackCopies() const {
    std::vector<std::string> copies;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/tmp", ec)) {
      const std::string name = e.path().filename();
      if (name.rfind("ORQ_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json")
        copies.push_back(e.path());
    }
    return copies;
  }

  std::string Diagnostics() const {
    return "\n--- stdout\n" + ReadAll(dir_ + "/stdout") + "--- stderr\n" + ReadAll(dir_ + "/stderr") +
           "--- log (tail)\n" + AllLogs().substr(AllLogs().size() > 6000 ? AllLogs().size() - 6000 : 0);
  }

  Servers* servers_ = nullptr;
  std::string dir_, brand_, www_;
  orqit::Children children_;
};

const Package kProduct{"demo", "4516", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7"};
const Package kRuntime{"runtime", "4517", "Velmoranth Runtime", "velmoranth-runtime", "1.4.0.2"};
const Package kExtra{"extra", "4518", "Velmoranth Extra", "velmoranth-extra", "0.9.0.1", false};

TEST_F(HeadlessRun, InstallsTheProductItsDependentAndThePrerequisite) {
  Prepare(kProduct, {kRuntime});
  ASSERT_TRUE(servers_->secure.SetAnswer(orqtest::Answer::Body("prodweb", R"({"code":0,"data":"trk-4516-run"})")));
  EXPECT_EQ(RunOrq(Headless()), 0) << Diagnostics();
  EXPECT_EQ(Runs("demo"), 1);
  EXPECT_EQ(Runs("runtime"), 1);
  EXPECT_EQ(Runs("netfx"), 1);
  const std::string productFolder = dir_ + "/apps/" + brand_ + "/Velmoranth Demo/";
  EXPECT_TRUE(fs::exists(productFolder + "velmoranth-demo")) << Diagnostics();
  // The installers were told the language, the folder and the window; the product reported to it.
  const std::string args = ReadAll(dir_ + "/state/demo.args");
  EXPECT_NE(args.find("/LANG=ENG\n"), std::string::npos) << args;
  EXPECT_NE(args.find("/DIR=" + productFolder + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("/ORQWIN="), std::string::npos);
  const std::string log = AllLogs();
  EXPECT_NE(log.find(" - receive install progress = 100."), std::string::npos);
  EXPECT_NE(log.find(" - OrqWnd Install success."), std::string::npos);
  EXPECT_NE(ReadAll(dir_ + "/stdout").find("Installed."), std::string::npos) << Diagnostics();
  EXPECT_NE(ReadAll(LogNamedAtTheEnd()).find(" - OrqWnd Install success."), std::string::npos);
  // Nothing is left to resume.
  EXPECT_FALSE(fs::exists(RunConfig(kProduct)));
  // The services heard the runtime query, and the run's one track record at its end.
  EXPECT_EQ(servers_->services.Requests("runtime").size(), 1u);
  const std::vector<orqtest::RecordedRequest> track = servers_->services.Requests("track");
  ASSERT_EQ(track.size(), 1u);
  bool allText = false;
  const auto record = Members(track[0].body, allText);
  EXPECT_TRUE(allText) << track[0].body;
  const std::string sign = Member(record, "client_sign");
  EXPECT_FALSE(sign.empty());
  EXPECT_EQ(track[0].path, "/rest/v2/downloader/track");
  EXPECT_EQ(track[0].query, "client_sign=" + sign);
  // Its keys: the program's four, the store's fields in byte order, then the computed ones.
  const std::vector<std::string> head = {"product_id", "orqver", "orqversion", "orqnamepid"};
  const std::vector<std::string> tail = {
      "winver", "winbits", "iever", "orqstart", "orqend", "downstate", "installstate", "cdniplist", "cdnurllist",
      "bindtasks", "binddownfail", "bindinstallfail", "binddowntime", "bindinstalltime", "crash", "crashcode",
      "crashattr", "crashoffset", "crashfilename", "crashsection", "timezone", "syslcid", "srceensize", "orqclose",
      "remark1", "remark2", "remark3", "orqtrackid"};
  ASSERT_GT(record.size(), head.size() + tail.size());
  std::vector<std::string> keys;
  for (const auto& kv : record) keys.push_back(kv.first);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4), head);
  EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<long>(tail.size()), keys.end()), tail);
  const std::vector<std::string> fields(keys.begin() + 4, keys.end() - static_cast<long>(tail.size()));
  EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end())) << track[0].body;
  const std::pair<const char*, const char*> values[] = {
      {"product_id", "4516"}, {"orqver", "204"}, {"orqnamepid", ""}, {"closetype", "4"}, {"isjoinexp", "1"},
      {"selectlang", "ENG"}, {"downstatus", "3"}, {"downcode", "0"}, {"installstatus", "3"}, {"installcode", "0"},
      {"xmlprodcutver", "2.3.0.7"}, {"downstate", "1000"}, {"installstate", "2000"}, {"bindtasks", "4517,1"},
      {"binddownfail", "4517,0"}, {"bindinstallfail", "4517,0"}, {"crash", "0"}, {"crashattr", "0x00000000"},
      {"crashfilename", "-"}, {"orqtrackid", "trk-4516-run"}, {"remark3", ""},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(Member(record, key), value) << key;
  // Its copy in the temporary folder.
  const std::vector<std::string> copies = TrackCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::path(copies[0]).filename().string().substr(0, 10), "ORQ_4516_T");
  EXPECT_EQ(ReadAll(copies[0]), track[0].body);

  // The usage events of the run, decoded by the analytics service, in the order they happened. The
  // name queries and the three downloads' starts run on the download threads, in no fixed order.
  const std::vector<Event> events = ReceivedEvents();
  std::vector<std::string> sequence;
  std::map<std::string, size_t> downloadBegin, downloadFinish;
  for (const Event& e : events) {
    EXPECT_EQ(e.distinctId, sign) << e.name;
    EXPECT_EQ(e.Text("tid"), "UA-Orq-Web") << e.name;
    EXPECT_EQ(e.Number("pid"), 4516) << e.name;
    if (e.name == "downloader_download") {
      (e.Text("state") == "begin" ? downloadBegin : downloadFinish)[e.Text("type")] = sequence.size();
      EXPECT_EQ(e.Number("times"), 1) << e.Text("type");
      EXPECT_EQ(e.Number("error_code"), 0);
      EXPECT_EQ(e.Number("resumedown"), 0);
      if (e.Text("type") == "product") {
        EXPECT_EQ(e.Text("domain"), "127.0.0.1:" + std::to_string(servers_->nginx.Port()));
      }
      if (e.Text("state") == "begin") continue;
    }
    if (e.name == "downloader_dns") continue;
    std::string label = e.name;
    if (e.text.count("type")) label += ":" + e.Text("type") + ":" + e.Text("state");
    if (e.text.count("button")) label += ":" + e.Text("button");
    if (e.name == "downloader_install") {
      EXPECT_EQ(e.Number("times"), 1) << label;
      EXPECT_EQ(e.Number("error_code"), 0) << label;
    }
    if (e.name == "downloader_config") {
      EXPECT_EQ(e.Text("name"), "Velmoranth Demo");
      EXPECT_EQ(e.Text("pkg_url"), Url(kProduct));
    }
    sequence.push_back(label);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "downloader_startup", "downloader_pop", "downloader_config", "downloader_click:install",
                          "installation_folder_changed",
                          "downloader_download:donet:finish", "downloader_install:donet:begin",
                          "downloader_install:donet:finish",
                          "downloader_download:depend:finish", "downloader_install:depend:begin",
                          "downloader_install:depend:finish",
                          "downloader_download:product:finish", "downloader_install:product:begin",
                          "downloader_install:product:finish",
                          "downloader_finish_pop"}))
      << Diagnostics();
  for (const char* type : {"donet", "depend", "product"}) {
    ASSERT_TRUE(downloadBegin.count(type) && downloadFinish.count(type)) << type;
    EXPECT_LE(downloadBegin[type], downloadFinish[type]) << type;
  }
}

TEST_F(HeadlessRun, AnInstallerFailingTwiceIsRetried) {
  Prepare(kProduct, {kRuntime}, false);
  FailNext("demo", 2);
  EXPECT_EQ(RunOrq(Headless()), 0) << Diagnostics();
  EXPECT_EQ(Runs("demo"), 3);
  const std::string log = AllLogs();
  EXPECT_NE(log.find(" - OrqWnd OnInstall, retry=[2]."), std::string::npos);
  EXPECT_EQ(log.find(" - OrqWnd OnInstall, retry=[3]."), std::string::npos);
}

// The failed run sends the error report the failed page's button sends: the log and the product
// installer's log as attachments of a ticket with the user's contact.
TEST_F(HeadlessRun, AnInstallerFailingNineTimesFailsTheRunAfterEightRetries) {
  Prepare(kProduct, {kRuntime}, false);
  FailNext("demo", 9);
  std::vector<std::string> args = Headless();
  args.push_back("--send-report=user@example.com");
  EXPECT_EQ(RunOrq(args), 1) << Diagnostics();
  EXPECT_EQ(Runs("demo"), 9);
  const std::string log = AllLogs();
  EXPECT_NE(log.find(" - OrqWnd OnInstall, retry=[8]."), std::string::npos);
  EXPECT_NE(log.find(" - OrqWnd OnInstall, last retry failed!"), std::string::npos);
  EXPECT_NE(ReadAll(dir_ + "/stderr").find("failed"), std::string::npos);
  EXPECT_NE(ReadAll(dir_ + "/stdout").find("The error report was sent."), std::string::npos) << Diagnostics();
  // Each failure says why, and the log named at the end is there to read.
  EXPECT_EQ(Count(ReadAll(dir_ + "/stderr"), "orq: the installer of Velmoranth Demo (" + dir_ + "/data/" + brand_),
            9)
      << Diagnostics();
  EXPECT_EQ(Count(ReadAll(dir_ + "/stderr"), ") ended with exit code 3\n"), 9) << Diagnostics();
  EXPECT_NE(ReadAll(LogNamedAtTheEnd()).find(" - OrqWnd OnInstall, last retry failed!"), std::string::npos)
      << Diagnostics();
  // The run can be taken up again: its configuration stays.
  EXPECT_TRUE(fs::exists(RunConfig(kProduct)));

  // One token for this program, two uploads, one ticket.
  int reporterTokens = 0;
  for (const orqtest::RecordedRequest& r : servers_->secure.Requests("token"))
    if (r.Header("X-Prod-Id") == "14424") ++reporterTokens;
  EXPECT_EQ(reporterTokens, 1);
  const std::vector<orqtest::RecordedRequest> uploads = servers_->secure.Requests("upload");
  ASSERT_EQ(uploads.size(), 2u);
  for (const orqtest::RecordedRequest& u : uploads) {
    EXPECT_TRUE(u.tls);
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_EQ(u.parts[0].name, "file");
  }
  EXPECT_NE(uploads[0].parts[0].data.find(" - on send report"), std::string::npos);    // the live log
  EXPECT_NE(uploads[1].parts[0].data.find("failing on purpose"), std::string::npos);  // the installer's
  const std::vector<orqtest::RecordedRequest> tickets = servers_->secure.Requests("ticket");
  ASSERT_EQ(tickets.size(), 1u);
  cJSON* ticket = cJSON_Parse(tickets[0].body.c_str());
  ASSERT_TRUE(cJSON_IsObject(ticket)) << tickets[0].body;
  auto text = [&](const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(ticket, key);
    return cJSON_IsString(v) ? std::string(v->valuestring) : std::string("<none>");
  };
  EXPECT_EQ(text("title"), "ORQ Install Failed");
  EXPECT_EQ(text("contents"), "download error_code=[ 0 ];install  error_code=[ 3 ].\r\n\r\n\r\n\r\n");
  EXPECT_EQ(text("contact_type"), "email");
  EXPECT_EQ(text("email"), "user@example.com");
  EXPECT_EQ(text("product_version"), "2.3.0.7");
  const cJSON* productId = cJSON_GetObjectItemCaseSensitive(ticket, "product_id");
  EXPECT_TRUE(cJSON_IsNumber(productId) && productId->valuedouble == 4516);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(ticket, "attachment")), 2);
  cJSON_Delete(ticket);

  // The one track record says how the run ended; the events end with the report's.
  const std::vector<orqtest::RecordedRequest> track = servers_->services.Requests("track");
  ASSERT_EQ(track.size(), 1u);
  bool allText = false;
  const auto record = Members(track[0].body, allText);
  EXPECT_EQ(Member(record, "closetype"), "10");
  EXPECT_EQ(Member(record, "installstate"), "2003");
  std::vector<std::string> last;
  int productFinished = 0;
  for (const Event& e : ReceivedEvents()) {
    if (e.name == "downloader_install" && e.Text("type") == "product" && e.Text("state") == "finish") {
      ++productFinished;
      EXPECT_EQ(e.Number("times"), 9);
      EXPECT_EQ(e.Number("error_code"), 3);
    }
    last.push_back(e.name + (e.text.count("button") ? ":" + e.Text("button") : ""));
  }
  EXPECT_EQ(productFinished, 1);
  ASSERT_GE(last.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(last.end() - 3, last.end()),
            (std::vector<std::string>{"downloader_error_pop", "downloader_click:send_error_report", "sent_log_pop"}));
}

// A configuration service that does not answer in time: the run says so and takes the product
// configuration's own address, whose package (plain HTTP, no digest) is then never started, and says
// that too.
TEST_F(HeadlessRun, AConfigurationServiceTimingOutIsReportedWithTheFallback) {
  Prepare(kProduct, {}, false);
  orqtest::Answer slow = orqtest::Answer::Body("runtime", "<plvx/>");
  slow.delaySeconds = 7;
  slow.times = 2;
  ASSERT_TRUE(servers_->services.SetAnswer(slow));
  EXPECT_EQ(RunOrq(Headless()), 1) << Diagnostics();
  const std::string err = ReadAll(dir_ + "/stderr");
  EXPECT_EQ(Count(err, "orq: the configuration service timed out; the download addresses of the product "
                       "configuration are used instead\n"),
            1)
      << Diagnostics();
  EXPECT_NE(err.find(") was not started: its digest was not confirmed and it did not arrive over verified HTTPS "
                     "only\n"),
            std::string::npos)
      << Diagnostics();
  EXPECT_EQ(Runs("demo"), 0);
  EXPECT_NE(ReadAll(LogNamedAtTheEnd()).find(" - runtime configuration not taken: "), std::string::npos);
}

// A package whose digest is not the configured one is fetched again, and every time the run says why.
TEST_F(HeadlessRun, APackageWithTheWrongDigestIsReportedEachTime) {
  Prepare(kProduct, {}, false);
  std::ofstream(www_ + "/demo_setup", std::ios::app) << "# changed after it was published\n";
  EXPECT_EQ(RunOrq(Headless()), 1) << Diagnostics();
  const std::string err = ReadAll(dir_ + "/stderr");
  EXPECT_EQ(Count(err, "orq: Velmoranth Demo could not be downloaded from " + Url(kProduct) +
                           ": the file's MD5 digest is not the one the configuration gives\n"),
            9)
      << Diagnostics();
  EXPECT_EQ(Runs("demo"), 0);
  EXPECT_FALSE(LogNamedAtTheEnd().empty());
}

TEST_F(HeadlessRun, AnOptionalDependentFailingDoesNotFailTheRun) {
  Prepare(kProduct, {kRuntime, kExtra}, false);
  FailNext("extra", 100);
  EXPECT_EQ(RunOrq(Headless()), 0) << Diagnostics();
  EXPECT_GE(Runs("extra"), 1);
  EXPECT_EQ(Runs("demo"), 1);
  EXPECT_EQ(Runs("runtime"), 1);
}

// A run the user never accepted posts no track record (and has no error to report).
TEST_F(HeadlessRun, WithoutTheLicenceNothingIsDownloaded) {
  Prepare(kProduct, {kRuntime}, false);
  EXPECT_EQ(RunOrq({"--headless", "--send-report=user@example.com"}), 3) << Diagnostics();
  const std::string err = ReadAll(dir_ + "/stderr");
  EXPECT_NE(err.find("--accept-license"), std::string::npos);
  EXPECT_NE(err.find("the run did not fail; no error report was sent"), std::string::npos) << err;
  EXPECT_EQ(Runs("demo"), 0);
  EXPECT_FALSE(fs::exists(RunConfig(kProduct)));
  EXPECT_NE(AllLogs().find(" - OrqWnd CloseORQ, page_visible=[1][0][0][0]."), std::string::npos) << Diagnostics();
  EXPECT_TRUE(servers_->services.Requests("track").empty());
  EXPECT_TRUE(TrackCopies().empty());
  EXPECT_TRUE(servers_->secure.Requests("ticket").empty());
}

TEST_F(HeadlessRun, BadUsage) {
  Prepare(kProduct, {}, false);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--headless", "--frobnicate"}, {"--headless", "--lang=Klingon"}, {"--install-path"}, {"--headless=yes"}}) {
    EXPECT_EQ(RunOrq(args), 2) << args.back();
  }
  EXPECT_EQ(RunOrq({"--help"}), 0);
  EXPECT_NE(ReadAll(dir_ + "/stdout").find("--accept-license"), std::string::npos);
}

TEST_F(HeadlessRun, AKilledRunResumesItsDownloadAtTheNextStart) {
  Package big = kProduct;
  big.slow = true;
  big.padding = 3 * 1024 * 1024;  // about ten seconds from the slow address
  Prepare(big, {kRuntime}, false);
  const pid_t first = Start(Headless());
  // Kill it once part of the package has arrived in the temporary file.
  const std::string partial = ConfigFolder() + big.key + "_setup.~P2S";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(partial) && fs::file_size(partial) > 512 * 1024; }, 60))
      << Diagnostics();
  // The space is reserved up front: give the workers the moment it takes to lay down the segment
  // table (written at least once a second) so there is a download to resume.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(first, SIGKILL);
  EXPECT_EQ(Wait(first), 128 + SIGKILL);
  const std::string stored = ReadAll(RunConfig(big));
  EXPECT_NE(stored.find("<Status>1</Status>"), std::string::npos) << stored;

  // The next start takes the run up without asking anything (no licence option this time).
  EXPECT_EQ(RunOrq({"--headless"}), 0) << Diagnostics();
  const std::string log = AllLogs();
  const size_t second = log.rfind(" - start, fork=[0].");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.find(" - OnClick install.", second), std::string::npos);
  EXPECT_NE(log.find(" - check file resume ok.", second), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find(" - OrqWnd Install success.", second), std::string::npos);
  EXPECT_EQ(Runs("demo"), 1);
  EXPECT_FALSE(fs::exists(RunConfig(big)));
}

// The session ending the program during the download (SIGTERM): the run ends in order, its track
// record says the system closed it and carries the progress the user saw last.
TEST_F(HeadlessRun, TheSessionEndingTheDownloadRecordsHowItClosedAndTheProgressShown) {
  Package big = kProduct;
  big.slow = true;
  big.padding = 3 * 1024 * 1024;
  Prepare(big, {kRuntime}, false);
  const pid_t orq = Start(Headless());
  // The last percentage the run printed (the bar it showed), once it has shown some progress.
  auto lastShown = [&] {
    const std::string out = ReadAll(dir_ + "/stdout");
    const size_t at = out.rfind("%] ");
    if (at == std::string::npos || at < 3) return -1;
    return std::atoi(out.substr(at - 3, 3).c_str());
  };
  ASSERT_TRUE(WaitFor([&] { return lastShown() > 1; }, 60)) << Diagnostics();
  kill(orq, SIGTERM);
  EXPECT_EQ(Wait(orq), 3) << Diagnostics();
  const std::vector<orqtest::RecordedRequest> track = servers_->services.Requests("track");
  ASSERT_EQ(track.size(), 1u) << Diagnostics();
  bool allText = false;
  const auto record = Members(track[0].body, allText);
  EXPECT_EQ(Member(record, "closetype"), "2");
  EXPECT_EQ(Member(record, "downgrogress"), std::to_string(lastShown())) << ReadAll(dir_ + "/stdout");
  EXPECT_NE(AllLogs().find(" - OrqWnd CloseORQ, page_visible=[0][1][0][0]."), std::string::npos);
}

// Not room for the package and the installed product: closing the free-space prompt keeps the
// folder when its disk holds the package itself, and stops the run when it does not; the terminal
// says which. The install folder is a file system of 8 KiB (the package is about 5 KiB).
TEST_F(HeadlessRun, ClosingTheFreeSpacePromptGoesOnOnlyWhenTheDiskHoldsThePackage) {
  Prepare(kProduct, {}, false);
  struct Mount {
    std::string at;
    ~Mount() {
      if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
    }
  };
  for (const bool full : {true, false}) {  // the installed product would make the second ask to cover it
    SCOPED_TRACE(full ? "full" : "empty");
    const std::string apps = dir_ + (full ? "/full" : "/small");
    fs::create_directories(apps);
    Mount tiny;
    if (mount("tmpfs", apps.c_str(), "tmpfs", 0, "size=8k,mode=0755") != 0) GTEST_SKIP() << "no tmpfs mount";
    tiny.at = apps;
    if (full) {
      std::ofstream filler(apps + "/filler", std::ios::binary);
      const std::string block(1024, 'x');
      for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
    }
    std::error_code ec;
    fs::remove(dir_ + "/stderr", ec);
    const int status = RunOrq({"--headless", "--accept-license", "--install-path=" + apps});
    const std::string err = ReadAll(dir_ + "/stderr");
    EXPECT_EQ(err.find("safe default"), std::string::npos) << err;
    EXPECT_NE(err.find("goes on only if the disk holds the package itself"), std::string::npos) << err;
    EXPECT_NE(AllLogs().find(" - close not enough disk space tip."), std::string::npos);
    if (full) {
      EXPECT_EQ(status, 3) << Diagnostics();
      EXPECT_NE(err.find("stopped before installing"), std::string::npos) << err;
      EXPECT_EQ(Runs("demo"), 0);
    } else {
      EXPECT_EQ(status, 0) << Diagnostics();
      EXPECT_EQ(Runs("demo"), 1);
    }
  }
}

// After an interrupted run an explicit --install-path is never dropped in favour of the interrupted
// run's folder without a word: another folder is checked like a new run's and used, a folder that
// cannot take the product is refused, and the run says which folder it uses and why.
TEST_F(HeadlessRun, AnExplicitFolderAfterAnInterruptedRunIsUsedOrRefusedAloud) {
  Prepare(kProduct, {}, false);
  const std::string old = dir_ + "/old-apps/";
  auto interrupted = [&] {
    fs::create_directories(ConfigFolder());
    std::ofstream(RunConfig(kProduct)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\r\n<Status>1</Status>"
                                          "\r\n<JoinExp>1</JoinExp>\r\n<SelectLang>English</SelectLang>\r\n"
                                          "<InstallPath>" + old + "</InstallPath>\r\n</config>\r\n";
  };
  // A folder that cannot take the product: refused, nothing installed, the interrupted run's
  // folder not taken in its place.
  fs::create_directories(dir_ + "/a-file-parent");
  std::ofstream(dir_ + "/a-file-parent/file") << "x";
  for (const std::string& bad : {std::string("/proc"), dir_ + "/a-file-parent/file"}) {
    SCOPED_TRACE(bad);
    interrupted();
    fs::remove(dir_ + "/stdout");
    fs::remove(dir_ + "/stderr");
    EXPECT_EQ(RunOrq({"--headless", "--accept-license", "--install-path=" + bad}), 3) << Diagnostics();
    EXPECT_EQ(Runs("demo"), 0);
    EXPECT_FALSE(fs::exists(old)) << Diagnostics();
    const std::string out = ReadAll(dir_ + "/stdout");
    EXPECT_NE(out.find("The interrupted installation was going into " + old + "; installing into " + bad),
              std::string::npos) << Diagnostics();
  }

  // Another usable folder: the product goes there, and the run says so.
  interrupted();
  fs::remove(dir_ + "/stdout");
  const std::string chosen = dir_ + "/new-apps";
  fs::create_directories(chosen);
  EXPECT_EQ(RunOrq({"--headless", "--accept-license", "--install-path=" + chosen}), 0) << Diagnostics();
  EXPECT_TRUE(fs::exists(chosen + "/" + brand_ + "/Velmoranth Demo/velmoranth-demo")) << Diagnostics();
  EXPECT_FALSE(fs::exists(old + brand_));
  EXPECT_NE(ReadAll(dir_ + "/stdout").find("installing into " + chosen + " instead, as --install-path asks"),
            std::string::npos) << Diagnostics();

  // No folder given: the interrupted run is taken up into its own folder, named.
  interrupted();
  fs::remove(dir_ + "/stdout");
  EXPECT_EQ(RunOrq({"--headless"}), 0) << Diagnostics();
  EXPECT_TRUE(fs::exists(old + brand_ + "/Velmoranth Demo/velmoranth-demo")) << Diagnostics();
  EXPECT_NE(ReadAll(dir_ + "/stdout").find("Resuming the interrupted installation into " + old), std::string::npos)
      << Diagnostics();
}

// A crash during the download: the crash handler writes the dump beside the program, posts the run's
// one track record with the crash, and raises the crash event.
TEST_F(HeadlessRun, ACrashPostsTheTrackRecordAndItsEvent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer takes the fatal signals in this build";
#endif
  Package big = kProduct;
  big.slow = true;
  big.padding = 3 * 1024 * 1024;
  Prepare(big, {kRuntime}, false);
  const pid_t orq = Start(Headless());
  const std::string partial = ConfigFolder() + big.key + "_setup.~P2S";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(partial) && fs::file_size(partial) > 256 * 1024; }, 60))
      << Diagnostics();
  // The window thread (the main thread) faults.
  ASSERT_EQ(syscall(SYS_tgkill, orq, orq, SIGSEGV), 0);
  EXPECT_EQ(Wait(orq), 128 + SIGSEGV) << Diagnostics();
  EXPECT_TRUE(fs::exists(Orq() + ".dmp"));

  const std::vector<orqtest::RecordedRequest> track = servers_->services.Requests("track");
  ASSERT_EQ(track.size(), 1u);
  bool allText = false;
  const auto record = Members(track[0].body, allText);
  const std::pair<const char*, const char*> values[] = {
      {"closetype", "5"}, {"crash", "1"}, {"crashcode", "11"}, {"isjoinexp", "1"}, {"downstatus", "1"},
      {"downstate", "1016"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(Member(record, key), value) << key;
  const std::vector<Event> events = ReceivedEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "downloader_crash");
  EXPECT_EQ(events.back().Number("error_code"), SIGSEGV);
  EXPECT_EQ(events.back().Text("crashaddr"), Member(record, "crashattr"));
}

TEST_F(HeadlessRun, TheForkInstanceInstallsTheDependentsMarkedForIt) {
  const Package helper{"helper", "4519", "Velmoranth Helper", "velmoranth-helper", "3.1.0.0"};
  Prepare(kProduct, {kRuntime}, false, {helper});
  EXPECT_EQ(RunOrq({"--headless", "--accept-license", "--install-path=" + dir_ + "/apps", "--lang=Deutsch"}), 0)
      << Diagnostics();
  // The fork instance runs on by itself, hidden and silent, and ends in order.
  auto forkLog = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/tmp/Velmoranth/ORQ", ec))
      if (e.path().filename().string().rfind("qxForkORQ.log", 0) == 0) all += ReadAll(e.path());
    return all;
  };
  ASSERT_TRUE(WaitFor([&] { return forkLog().find(" - exit!") != std::string::npos; }, 120)) << forkLog();
  const std::string log = forkLog();
  EXPECT_NE(log.find(" - start, fork=[1]."), std::string::npos);
  EXPECT_NE(log.find(" - set select lang=[Deutsch]."), std::string::npos);
  EXPECT_NE(log.find(" - OrqWnd Install success."), std::string::npos) << log;
  EXPECT_EQ(Runs("helper"), 1);
  EXPECT_EQ(Runs("demo"), 1);  // the product only in the host
  EXPECT_NE(ReadAll(dir_ + "/state/helper.args").find("/LANG=DEU\n"), std::string::npos);
  EXPECT_NE(AllLogs().find(" - Fork install dependent: "), std::string::npos);
}

}  // namespace

/*
 * Implements the doubles and the harness that drive a flow::Run on the test thread over the real
 * install manager. A download service replays scripted results to the manager's callback from its
 * own worker thread, a view records calls and answers prompts from queues, and a fake machine and
 * an event recorder return what the test sets. Harness builds a temporary tree, the manager and
 * the offline manager, then MakeRun wires the run and LoopUntil pumps the window's messages into
 * it. Maps that the worker or the installer hook touch are guarded by mutexes. The destructor
 * shuts the run down before it stops the service and frees the manager that owns it.
 */
#include "run_harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "config/product.h"
#include "config/runconfig.h"
#include "util/text.h"

namespace flowtest {

// Uses TMPDIR unless it is unset or empty, and returns an empty string if mkdtemp fails.
std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orq-flow-XXXXXX";
  // mkdtemp rewrites the trailing X's in place, so the template is copied into a writable,
  // NUL-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

// A missing or unreadable file yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for any path that stat resolves, directories included.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------------

ScriptedService::ScriptedService() : worker_([this] { Worker(); }) {}

// Stopping here joins the worker before the maps and the condition variable it uses are destroyed.
ScriptedService::~ScriptedService() { Stop(); }

// stop_ is set under the lock so that the worker's wait predicate sees it. The joinable check lets
// Stop run again from the destructor after an explicit call.
void ScriptedService::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Replaces any earlier script for the task.
void ScriptedService::Fail(int taskId, std::vector<int> results) {
  std::lock_guard<std::mutex> lock(mu_);
  script_[taskId] = std::deque<int>(results.begin(), results.end());
}

void ScriptedService::FailBecause(int taskId, const std::string& cause) {
  std::lock_guard<std::mutex> lock(mu_);
  causes_[taskId] = cause;
}

// Wakes the worker so that the jobs queued during the hold proceed.
void ScriptedService::Release() {
  hold_ = false;
  cv_.notify_all();
}

int ScriptedService::Adds(int taskId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = adds_.find(taskId);
  return it == adds_.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedService::Folders(int taskId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = folders_.find(taskId);
  return it == folders_.end() ? std::vector<std::string>{} : it->second;
}

std::set<int> ScriptedService::Removed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return removed_;
}

// Counts the add, records the folder and takes the next scripted result, or 0 when none remains.
// The job is queued under the lock, and the worker is woken after it is released. The task id is
// returned as the service's id.
int ScriptedService::AddTask(const std::string&, const std::string& saveFolder, const std::string&, int taskId,
                             const std::string&, const std::string&, bool) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++adds_[taskId];
    folders_[taskId].push_back(saveFolder);
    int result = 0;
    // operator[] creates an empty queue for an unscripted id, so its result stays 0.
    auto& queue = script_[taskId];
    if (!queue.empty()) {
      result = queue.front();
      queue.pop_front();
    }
    jobs_.push_back(Job{taskId, saveFolder, result});
  }
  cv_.notify_all();
  return taskId;
}

bool ScriptedService::RemoveTask(int taskId) {
  std::lock_guard<std::mutex> lock(mu_);
  removed_.insert(taskId);
  return true;
}

// Waits until it is stopped or a job is queued while no hold is active. A stop wins even over
// pending jobs, which are then dropped.
void ScriptedService::Worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || (!jobs_.empty() && !hold_); });
      if (stop_) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    // Without a callback, the job is discarded after it leaves the queue.
    ns_TRV::IDownloaderManagerCallBack* cb = callback_.load();
    if (!cb) continue;
    cb->OnPrepareDownload(job.id);
    cb->OnTaskStarted(job.id);
    if (job.result != 0) {
      // As the download service delivers it: one finished event with the result and its cause.
      ns_TRV::DownloadEvent fin;
      fin.type = ns_TRV::kEventFinished;
      fin.taskId = job.id;
      fin.value = job.result;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto c = causes_.find(job.id);
        if (c != causes_.end()) fin.text = c->second;
      }
      ns_TRV::DispatchEvent(*cb, fin);
      continue;
    }
    // The folder is concatenated directly, so the save folder must end with a separator.
    const std::string name = "pkg-" + std::to_string(job.id) + ".bin";
    const std::string content = "#!/bin/sh\nexit 0\n";
    {
      std::ofstream out(job.folder + name, std::ios::binary);
      out << content;
    }
    // Reports 4 MiB, the length the harness's remote-content hook gives, although the written file
    // is smaller. Progress goes to half, then full, then the digest is reported and matched before
    // the finish.
    const int64_t size = 4 * 1024 * 1024;
    cb->OnTaskFileName(job.id, name);
    cb->OnTaskFileSize(job.id, size);
    cb->OnTaskProgress(job.id, size / 2, size, 1000);
    cb->OnTaskProgress(job.id, size, size, 1000);
    cb->OnPackageMd5(job.id, "0123456789ABCDEF0123456789ABCDEF");
    cb->OnPackageMd5Matched(job.id);
    cb->OnTaskFinished(job.id);
  }
}

// ---------------------------------------------------------------------------------------------

int RecordingView::Boxes(flow::Prompt prompt) const {
  // Each matching request adds 1, as the bool converts to 0 or 1.
  int n = 0;
  for (const flow::MessageBoxRequest& b : boxes) n += b.prompt == prompt;
  return n;
}

void RecordingView::ShowFinishPage(const std::string& packageText) {
  calls.push_back("finish-page");
  finishText = packageText;
  // With closeOnEndPage, the page at once requests a quit with the finish close reason.
  if (closeOnEndPage) run->RequestQuit(flow::kCloseFinish);
}

void RecordingView::ShowFailedPage(const std::string& title) {
  calls.push_back("failed-page");
  failedTitle = title;
  if (closeOnEndPage) run->RequestQuit(flow::kCloseFailedPage);
}

std::string RecordingView::ChooseFolder(const std::string&) {
  calls.push_back("chooser");
  // Returns an empty string once the scripted folders run out.
  if (chooser.empty()) return {};
  std::string folder = chooser.front();
  chooser.pop_front();
  return folder;
}

void RecordingView::PreparationDone() {
  calls.push_back("prepared");
  // A test hook replaces the default reply entirely.
  if (onPrepared) {
    onPrepared();
    return;
  }
  // By default Install is pressed only on the Before page; if it refuses, a quit with kCloseBefore
  // follows.
  if (run->CurrentPage() == flow::Page::Before) {
    installed = run->Install();
    if (!installed) run->RequestQuit(flow::kCloseBefore);
  }
}

void RecordingView::NavigateBanner(const std::string& url) {
  bannerUrl = url;
  // Reports the banner's load result synchronously, before NavigateBanner returns.
  run->OnBannerLoaded(bannerFails);
}

bool RecordingView::AddTrayIcon(const std::string&) {
  trayPresent = trayAccepted;
  return trayPresent;
}

int RecordingView::ShowMessageBox(const flow::MessageBoxRequest& request) {
  boxes.push_back(request);
  // operator[] creates an empty queue for an unscripted prompt, so the box answers kBoxClosed.
  auto& queue = answers[request.prompt];
  if (queue.empty()) return flow::kBoxClosed;
  const int answer = queue.front();
  queue.pop_front();
  return answer;
}

// ---------------------------------------------------------------------------------------------

bool FakeEnvironment::InstalledProductValue(const std::string&, const std::string&, const std::string& valueName,
                                            std::string& out) {
  auto it = installed.find(valueName);
  // Only the value name selects the entry; an empty stored value counts as absent.
  if (it == installed.end() || it->second.empty()) return false;
  out = it->second;
  return true;
}

int FakeEnvironment::CompareVersions(const std::string& a, const std::string& b) {
  int pa[4] = {0, 0, 0, 0}, pb[4] = {0, 0, 0, 0};
  sscanf(a.c_str(), "%d.%d.%d.%d", &pa[0], &pa[1], &pa[2], &pa[3]);
  sscanf(b.c_str(), "%d.%d.%d.%d", &pb[0], &pb[1], &pb[2], &pb[3]);
  for (int i = 0; i < 4; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

uint64_t FakeEnvironment::FreeSpace(const std::string& folder) {
  auto it = freeSpace.find(folder);
  // Folders the test did not list report 1 << 40 bytes.
  return it == freeSpace.end() ? (1ull << 40) : it->second;
}

bool FakeEnvironment::IsProtectedFolder(const std::string& path) {
  for (const std::string& prefix : protectedFolders)
    if (path.rfind(prefix, 0) == 0) return true;
  return false;
}

void RecordingEvents::Init(const std::string&, const std::string&) {
  std::lock_guard<std::mutex> lock(mu_);
  ++inits;
}

// Flattens the properties before taking the lock: a text property a=x and a number n=3 become
// "a=x,n=3".
void RecordingEvents::Raise(const std::string& name, const std::vector<flow::EventProperty>& properties) {
  std::string text;
  for (const flow::EventProperty& p : properties) {
    if (!text.empty()) text += ",";
    text += p.key + "=" + (p.isNumber ? std::to_string(p.number) : p.text);
  }
  std::lock_guard<std::mutex> lock(mu_);
  events_.emplace_back(name, text);
}

std::vector<std::string> RecordingEvents::Names() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.first);
  return out;
}

std::vector<std::string> RecordingEvents::Of(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [n, props] : events_)
    if (n == name) out.push_back(props);
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Always includes the required runtime 4517; the optional 4518 and the fork companion 10819 are
// appended by option. allowAdminPath and languages are spliced raw into their elements, and every
// URL points at 127.0.0.1.
std::string ProductXml(const ProductOptions& o) {
  std::string xml =
      "<Product><ProductBrand>Velmoranth</ProductBrand><ProductName>Velmoranth Demo</ProductName>"
      "<ProductExe>velmoranth-demo</ProductExe><ProductID>4516</ProductID><Channel>demo</Channel>"
      "<IsAllowInstallAdminPath>" +
      o.allowAdminPath +
      "</IsAllowInstallAdminPath>"
      "<ServerHost>http://127.0.0.1:9/</ServerHost>"
      "<Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>http://127.0.0.1:9/packages/demo_x86</Url_Down></Downurl>"
      "<Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>http://127.0.0.1:9/packages/demo_x64</Url_Down>"
      "</Downurl_x64><InstallTime>240</InstallTime>"
      "<Url_License>http://127.0.0.1:9/license.html</Url_License><Languages>" +
      o.languages +
      "</Languages><Dependent>"
      "<item><ProductID>4517</ProductID><ProductName>Velmoranth Runtime</ProductName>"
      "<Url_Down>http://127.0.0.1:9/packages/rt_x86</Url_Down><Url_Downx64>http://127.0.0.1:9/packages/rt_x64</Url_Downx64>"
      "<ForceInstall>true</ForceInstall></item>";
  if (o.optionalDependent)
    xml +=
        "<item><ProductID>4518</ProductID><ProductName>Velmoranth Extra</ProductName>"
        "<Url_Down>http://127.0.0.1:9/packages/ex_x86</Url_Down><Url_Downx64>http://127.0.0.1:9/packages/ex_x64</Url_Downx64>"
        "<ForceInstall>false</ForceInstall></item>";
  if (o.forkDependent)
    xml +=
        "<item><ProductID>10819</ProductID><ProductName>Velmoranth Pellavine</ProductName>"
        "<Url_Down>http://127.0.0.1:9/packages/kpl_x86</Url_Down><Url_Downx64>http://127.0.0.1:9/packages/kpl_x64</Url_Downx64>"
        "<ForceInstall>" + std::string(o.forkDependentRequired ? "true" : "false") +
        "</ForceInstall><ForkInstall>1</ForkInstall></item>";
  xml += "</Dependent></Product>";
  return xml;
}

}  // namespace

Harness::Harness(const ProductOptions& options) {
  dir = MakeTempDir();
  // The last argument 1 overwrites any value already in the environment.
  setenv("ORQ_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
  mkdir((dir + "/registry").c_str(), 0700);
  mkdir((dir + "/tmp").c_str(), 0700);
  mkdir((dir + "/opt").c_str(), 0755);

  auto svc = std::make_unique<ScriptedService>();
  // The raw pointer stays usable after svc is moved into the manager, which then owns the service.
  service = svc.get();
  install::InstallEnv ie;
  ie.is64BitWindows = true;
  ie.programFiles.folder32 = dir + "/opt/";
  ie.programFiles.native = dir + "/opt/";
  ie.tempFolder = dir + "/tmp/";
  ie.shellUserLocalAppData = [] { return std::string(); };
  // 4 MiB matches the size the scripted service reports for each package.
  ie.remoteContentLength = [](const std::string&) { return static_cast<int64_t>(4 * kMiB); };
  ie.freeSpace = [](const std::string&) { return uint64_t{1} << 40; };
  ie.autoSelectFolder = [](uint64_t) { return std::string(); };
  ie.dotNetSatisfied = [](const std::string&, const std::string&) { return true; };
  ie.companionInstalled = [] { return false; };
  ie.runInstaller = [this](const std::string& path, const std::string& params) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Skips "pkg-", and atoi stops at the dot: "pkg-4517.bin" gives 4517. The exit code comes from
    // the task's queue, or 0 once it is empty.
    const int id = atoi(name.c_str() + 4);  // "pkg-<id>.bin"
    std::lock_guard<std::mutex> lock(mu_);
    ++installerRuns_[id];
    installerParams_[id] = params;
    auto& queue = installerCodes_[id];
    if (queue.empty()) return 0;
    const int code = queue.front();
    queue.pop_front();
    return code;
  };
  ie.startFork = [](const std::vector<std::string>&) { return true; };
  ie.ownExecutable = dir + "/bin/orq";
  // A fixed clock makes time values in the manager repeatable.
  ie.now = [] { return static_cast<int64_t>(1700000000); };
  mgr = std::make_unique<install::OrqMgr>(std::move(svc), ie);

  config::ProductLoadEnv le;
  le.is64BitSystem = true;
  le.commonAppDataFolder = dir + "/common/";
  le.programFile = dir + "/bin/orq";
  le.tempFolder = dir + "/tmp/";
  le.shellUserLocalAppData = [] { return std::string(); };
  mgr->LoadLocalXmlText(ProductXml(options), le);
  manager = std::make_unique<OfflineManager>(*mgr);

  // The language texts are read from the source tree's resources folder, at the path
  // ORQ_SOURCE_DIR gives.
  std::string lang = ReadFile(std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml");
  texts.LoadLangXmlText(lang, "Velmoranth");
  window = platform::WindowPort::Create("", "");
  mgr->SetMainWindow(window->Id());
  view.installDir = "";
}

Harness::~Harness() {
  // The run shuts down first, with a 5000 ms limit, so that the service and the manager it uses
  // still exist. Stop then ends the worker before mgr.reset destroys the service.
  if (run) run->Shutdown(5000);
  run.reset();
  service->Stop();
  mgr.reset();
  // The path is single-quoted for the shell; the command's result changes nothing.
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

void Harness::MakeRun() {
  flow::RunParts parts;
  parts.manager = manager.get();
  parts.env = &env;
  parts.view = &view;
  parts.texts = &texts;
  parts.track = &track;
  parts.events = &events;
  parts.window = window.get();
  parts.installPollMs = 20;
  // Poll interval of 20 ms for the install. view.run lets the view's replies call back into this
  // run, so MakeRun must follow any setup the run reads.
  run = std::make_unique<flow::Run>(parts);
  view.run = run.get();
}

// done is checked before each wait. A wait lasts at most 20 ms, so a time-out can overshoot by
// about that much. Messages are handled on the test thread, which acts as the window thread.
bool Harness::LoopUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::WindowMessage m;
    if (window->Take(m, 20)) run->HandleMessage(m);
  }
  return true;
}

bool Harness::Loop(uint32_t timeoutMs) {
  // view.ended is set when the run calls EndMessageLoop on the view.
  return LoopUntil([this] { return view.ended; }, timeoutMs);
}

void Harness::InstallerResults(int taskId, std::vector<int> codes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier codes for the task.
  installerCodes_[taskId] = std::deque<int>(codes.begin(), codes.end());
}

int Harness::InstallerRuns(int taskId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = installerRuns_.find(taskId);
  return it == installerRuns_.end() ? 0 : it->second;
}

std::string Harness::InstallerParams(int taskId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = installerParams_.find(taskId);
  return it == installerParams_.end() ? std::string() : it->second;
}

}  // namespace flowtest

/*
 * Turns a user's error report into a support ticket. SendReport first gets an access token through
 * the free GetClientToken, then calls the virtual Init, then uploads files through the virtual
 * UploadFile, then calls SubmitTicket. Every network call goes through RequestWithBackup, which
 * judges each answer only by AnswerCode. CSupportReporter stores each upload answer in uploaded_,
 * and SubmitTicket later copies the "data" member of each stored answer into the ticket's
 * attachment array. SetContent, SetTicketProductId and SetProductVersion must run before
 * SendReport, because SubmitTicket reads the members they set.
 */
#include "report/support.h"

#include "config/identity.h"
#include "log/log.h"
#include "net/curl.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "util/json.h"

namespace report {
namespace {

constexpr const char* kTokenPath = "/v3/user/client/token";
constexpr const char* kUploadPath = "/v1/crm/ticket/file/upload";
constexpr const char* kTicketPath = "/v1/support/tickets";

// Computed once, in the CBaseReporter constructor; SetLogFilePath replaces it afterwards.
std::string DefaultLogFilePath() {
  return platform::files::WithTrailingSlash(platform::files::TempFolder()) + "Velmoranth/ORQ/qxORQ.log";
}

// A decimal text read as an integer: optional sign and the leading digits; 0 without any.
int64_t LeadingInteger(const std::string& text) {
  // Leading spaces and tabs are skipped and parsing stops at the first non-digit: "-42abc" gives
  // -42, " +7" gives 7, and "abc" gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The loop stops before any digit whose addition could overflow, so the result is a prefix of
    // the digits. Twenty nines give eighteen nines, because value then exceeds 922337203685477579.
    if (value > (INT64_MAX - 9) / 10) break;  // keeps the digits that fit
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

SupportSettings SupportSettingsFrom(const config::Services& services) {
  return {services.SupportHost, services.SupportBackupHost, services.SupportAppKey, services.SupportAppSecret};
}

int64_t AnswerCode(const std::string& text) {
  util::CJsonObject answer;
  int64_t code = -1;
  // A text that cannot be parsed and a text without "code" both give -1, so a server's own "code"
  // -1 cannot be told apart from them.
  if (!answer.Parse(text) || !answer.IsObject() || !answer.Get("code", code)) return -1;
  return code;
}

SupportAnswer RequestWithBackup(const SupportSettings& settings, bool logSwitch,
                                const std::function<std::string(const std::string& base)>& send) {
  SupportAnswer answer;
  answer.text = send("https://" + settings.host);
  answer.code = AnswerCode(answer.text);
  // Only "code" 0 counts as success. Otherwise the backup is tried exactly once, and its answer is
  // returned even when it fails too.
  if (answer.code == 0) return answer;
  if (logSwitch) LOG_WARN("switch host domain.");
  answer.text = send("https://" + settings.backupHost);
  answer.code = AnswerCode(answer.text);
  answer.usedBackup = true;
  return answer;
}

std::string GetClientToken(const SupportSettings& settings, const std::string& clientProductId,
                           const std::string& clientSign, const std::string& programVersion) {
  // Checked before any network call, so a missing key or secret costs no request.
  if (settings.appKey.empty() || settings.appSecret.empty()) {
    LOG_ERROR("get token failed! the support application key or secret is not configured.");
    return {};
  }
  const std::vector<std::string> headers = {
      "X-Client-Type: 1",
      "Content-Type: application/json",
      "X-App-Key: " + settings.appKey,
      "X-Client-Sn: " + clientSign,
      "X-Prod-Id: " + clientProductId,
      "X-Prod-Ver: " + programVersion,
  };
  util::CJsonObject body(util::JsonKind::Object);
  body.Add("grant_type", "client_credentials");
  body.Add("app_secret", settings.appSecret);
  const std::string bodyText = body.ToString();

  // The token request does not log the host switch. The HTTP status written to `code` is
  // discarded, because success is judged only by the JSON "code".
  SupportAnswer answer = RequestWithBackup(settings, false, [&](const std::string& base) {
    int code = -1;
    return CurlRequest(kCurlPost, base + kTokenPath, headers, true, false, bodyText, code);
  });
  if (answer.code != 0) {
    LOG_ERROR("get token failed! result=[%s].", answer.text.c_str());
    return {};
  }
  util::CJsonObject root, data;
  std::string token;
  // Even with "code" 0, a missing "data" or "access_token" leaves the token empty, and SendReport
  // then fails.
  if (root.Parse(answer.text) && root.Get("data", data)) data.Get("access_token", token);
  return token;
}

// ---- CBaseReporter ---------------------------------------------------------------------------------

CBaseReporter::CBaseReporter(SupportSettings settings, std::string clientSign)
    : settings_(std::move(settings)), clientSign_(std::move(clientSign)), logFilePath_(DefaultLogFilePath()) {}

CBaseReporter::~CBaseReporter() = default;

std::string CBaseReporter::GetClientToken(const std::string& clientProductId, const std::string& clientSign,
                                          const std::string& programVersion) {
  return report::GetClientToken(settings_, clientProductId, clientSign, programVersion);
}

bool CBaseReporter::SendReport(const std::string& extraFilePath) {
  const std::string programVersion = platform::res::ProgramVersion(true);
  // A fresh token is fetched on every report and overwrites the previous one. Init runs after the
  // token request, and the report continues only when both succeed.
  accessToken_ = GetClientToken(clientProductId_, clientSign_, programVersion);
  initialised_ = Init();
  if (!initialised_ || accessToken_.empty()) {
    LOG_ERROR("send file failed! not init.");
    return false;
  }
  std::vector<std::string> uploaded;
  // The log is uploaded first, then the extra file. Empty or non-regular paths are skipped, and a
  // failed upload does not stop the other upload.
  for (const std::string& path : {logFilePath_, extraFilePath}) {
    if (path.empty() || !platform::files::IsRegularFile(path)) continue;
    if (UploadFile(path, platform::files::FileNameOf(path))) uploaded.push_back(path);
  }
  return SubmitTicket(uploaded, "log");
}

// ---- CSupportReporter ------------------------------------------------------------------------------

CSupportReporter::CSupportReporter(SupportSettings settings, std::string clientSign)
    : CBaseReporter(std::move(settings), std::move(clientSign)) {}

CSupportReporter::CSupportReporter(const config::Services& services, const std::string& brand)
    : CBaseReporter(SupportSettingsFrom(services), config::GetClientSign(brand)) {}

CSupportReporter::~CSupportReporter() = default;

bool CSupportReporter::Init() { return true; }

bool CSupportReporter::SetContent(const std::string& title, const std::string& contents,
                                  const std::string& contact) {
  title_ = title;
  contents_ = contents;
  contact_ = contact;
  LOG_INFO("contact: %s", contact_.c_str());
  LOG_INFO("content: %s", contents_.c_str());
  return true;
}

bool CSupportReporter::UploadFile(const std::string& filePath, const std::string& /*uploadName*/) {
  const std::vector<std::string> headers = {
      "Authorization: Bearer " + accessToken_,
      "Content-Type: multipart/form-data",
  };
  SupportAnswer answer = RequestWithBackup(settings_, true, [&](const std::string& base) {
    int code = -1;
    return CurlFormRequest(base + kUploadPath, headers, filePath, code);
  });
  if (answer.code != 0) return false;
  // The whole answer text is kept; SubmitTicket parses it later.
  uploaded_.push_back(answer.text);
  return true;
}

bool CSupportReporter::SubmitTicket(const std::vector<std::string>& uploadedFiles, const std::string& /*kind*/) {
  // Only emptiness of uploadedFiles is checked; the attachments themselves come from uploaded_.
  if (uploadedFiles.empty()) return false;
  LOG_INFO("report support.");
  const std::vector<std::string> headers = {
      "Authorization: Bearer " + accessToken_,
      "Content-Type: application/json",
  };
  // Any '@' marks the contact as an e-mail address, and the same choice picks both "contact_type"
  // and the key the contact is stored under.
  const bool email = contact_.find('@') != std::string::npos;
  util::CJsonObject body(util::JsonKind::Object);
  body.Add("title", title_);
  body.Add("contents", contents_);
  body.Add("contact_type", email ? "email" : "mobile");
  body.Add(email ? "email" : "mobile", contact_);
  // Sent as a number: "12ab" becomes 12 and an empty id becomes 0.
  body.Add("product_id", LeadingInteger(ticketProductId_));
  body.Add("product_version", productVersion_);
  body.Add("ticket_form_id", kTicketFormId);
  util::CJsonObject attachments(util::JsonKind::Array);
  for (const std::string& text : uploaded_) {
    util::CJsonObject answer, data;
    // Stored answers that do not parse or have no "data" are left out without notice.
    if (answer.Parse(text) && answer.Get("data", data)) attachments.Append(data);
  }
  body.Add("attachment", attachments);
  const std::string bodyText = body.ToString();

  SupportAnswer answer = RequestWithBackup(settings_, true, [&](const std::string& base) {
    int code = -1;
    return CurlRequest(kCurlPost, base + kTicketPath, headers, true, false, bodyText, code);
  });
  // Only the final "code" is logged here; the answer text is not.
  if (answer.code != 0) {
    LOG_ERROR("report support failed! code=[%d].", static_cast<int>(answer.code));
    return false;
  }
  return true;
}

}  // namespace report

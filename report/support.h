// Error reports: the failed page's "send report" turns into a ticket of the maker's customer-support
// service. The reporter gets an access token for this client, uploads the live log (and one more file
// the caller names) as attachments and creates a ticket with the title, the user's description and
// contact, the product and the attachments.
//
// Every call goes over HTTPS to the primary support host first and, when its answer does not carry
// "code" 0, once more to the backup host, whose answer then stands. The hosts, the application key and
// the application secret are settings (the Services block of the product configuration); the key and
// the secret are sent only in their headers and body and never logged.
//
// A reporter is made, used and destroyed on one thread; SendReport blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/product.h"

namespace report {

// Where and how the support API is reached.
struct SupportSettings {
  std::string host;        // host[:port] of the primary API host
  std::string backupHost;  // host[:port] of the backup API host
  std::string appKey;      // sent as "X-App-Key" with the token request
  std::string appSecret;   // sent as "app_secret" in the token request's body
};
SupportSettings SupportSettingsFrom(const config::Services& services);

// The final answer of a call under the primary/backup rule.
struct SupportAnswer {
  std::string text;        // the answer text ("" when nothing came back)
  int64_t code = -1;       // its integer member "code"; -1 when it is not JSON or has none
  bool usedBackup = false;
};

// Sends a request built by `send` (given the base address "https://<host>") to the primary host and,
// when its "code" is not 0, once to the backup host. With `logSwitch` the switch is logged as
// "switch host domain.".
SupportAnswer RequestWithBackup(const SupportSettings& settings, bool logSwitch,
                                const std::function<std::string(const std::string& base)>& send);

// The integer member "code" of an answer text, -1 when the text is not a JSON object or has none.
int64_t AnswerCode(const std::string& text);

// The client's access token for the support API (POST /v3/user/client/token); "" on failure, which is
// logged with the final answer as "get token failed! result=[...]".
std::string GetClientToken(const SupportSettings& settings, const std::string& clientProductId,
                           const std::string& clientSign, const std::string& programVersion);

class CBaseReporter {
 public:
  // The support service's product id of this program, sent as "X-Prod-Id".
  static constexpr const char* kClientProductId = "14424";

  // `clientSign` is the client identity (config::GetClientSign of the product's brand).
  CBaseReporter(SupportSettings settings, std::string clientSign);
  virtual ~CBaseReporter();
  CBaseReporter(const CBaseReporter&) = delete;
  CBaseReporter& operator=(const CBaseReporter&) = delete;

  virtual bool Init() = 0;
  // Uploads a file as an attachment; true when the service took it.
  virtual bool UploadFile(const std::string& filePath, const std::string& uploadName) = 0;
  // Creates the ticket with the uploaded attachments; true when the service created it.
  virtual bool SubmitTicket(const std::vector<std::string>& uploadedFiles, const std::string& kind) = 0;

  // The product the ticket is about: its id (decimal text, sent as a number) and version.
  void SetTicketProductId(const std::string& id) { ticketProductId_ = id; }
  void SetProductVersion(const std::string& version) { productVersion_ = version; }

  // The whole report: token, Init, the live log "Velmoranth/ORQ/qxORQ.log" under the temporary folder
  // and `extraFilePath` uploaded when they exist, then the ticket. True only when the ticket was
  // created.
  bool SendReport(const std::string& extraFilePath);

  std::string GetClientToken(const std::string& clientProductId, const std::string& clientSign,
                             const std::string& programVersion);

  const std::string& AccessToken() const { return accessToken_; }
  const std::string& ClientSign() const { return clientSign_; }
  // The live log SendReport uploads (tests point it elsewhere).
  void SetLogFilePath(const std::string& path) { logFilePath_ = path; }
  const std::string& LogFilePath() const { return logFilePath_; }

 protected:
  SupportSettings settings_;
  std::string clientProductId_ = kClientProductId;
  std::string clientSign_;
  std::string ticketProductId_;
  std::string productVersion_;
  std::string accessToken_;
  std::string logFilePath_;
  bool initialised_ = false;
};

class CSupportReporter : public CBaseReporter {
 public:
  // The ticket form every report is filed under.
  static constexpr int64_t kTicketFormId = 10310875932697;

  CSupportReporter(SupportSettings settings, std::string clientSign);
  // The settings of the Services block and the client identity of the brand, read now.
  CSupportReporter(const config::Services& services, const std::string& brand);
  ~CSupportReporter() override;

  bool Init() override;
  bool UploadFile(const std::string& filePath, const std::string& uploadName) override;
  bool SubmitTicket(const std::vector<std::string>& uploadedFiles, const std::string& kind) override;

  // Title, description and contact (e-mail address or telephone number) of the ticket; logged as
  // "contact: ..." and "content: ...".
  bool SetContent(const std::string& title, const std::string& contents, const std::string& contact);

  // The answers of the successful uploads, in upload order.
  const std::vector<std::string>& Uploaded() const { return uploaded_; }

 private:
  std::string title_;
  std::string contents_;
  std::string contact_;
  std::vector<std::string> uploaded_;
};

}  // namespace report

/*
 * Sends one HTTP POST through a libcurl easy handle that is created and cleaned up within each
 * call, after the library's global setup has run once per process. HttpPost attaches two callbacks
 * to the handle: one appends body bytes to the response, the other splits each header line into a
 * name and value pair. After the transfer it reads either the status code or an error text.
 * TrustedAuthorities chooses an authorities file from the environment before the transfer starts.
 */
#include "report/analytics_http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "util/text.h"

namespace analytics {

namespace {

constexpr const char* kUserAgent = "Analytics CPP SDK 0.8";
constexpr long kTimeoutSeconds = 3;

// Returns the full byte count it was given, because libcurl treats any other return value as a
// failed write and aborts the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, including the status line and the blank line that ends
// the headers; trimming turns that blank line into an empty view, so it adds no pair.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::string_view line = util::Trim(std::string_view(data, size * count));
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      headers->emplace_back(std::string(line), "present");
    } else {
      headers->emplace_back(std::string(util::Trim(line.substr(0, colon))),
                            std::string(util::Trim(line.substr(colon + 1))));
    }
  }
  return size * count;
}

// The first of the two variables that is set and non-empty wins. With neither set, the null result
// leaves libcurl on its own default authorities.
const char* TrustedAuthorities() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

HttpResponse HttpPost(const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers) {
  static std::once_flag once;
  // call_once makes the global setup run once, even when the first calls come from several threads
  // at the same time; nothing here ever undoes it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = "curl_easy_init failed";
    return response;
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) {
    // curl_slist_append returns null on failure and leaves the old list intact, so keeping the
    // previous pointer drops only that one header instead of losing the whole list.
    curl_slist* grown = curl_slist_append(list, header.c_str());
    if (grown != nullptr) list = grown;
  }
  // Zeroed, so an empty buffer after a failure shows that libcurl wrote no detail, and the generic
  // text for the result code is used instead.
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl reads this pointer during the transfer without copying it, so body must stay unchanged
  // until curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // An explicit size keeps libcurl from measuring the data with strlen, so bodies containing zero
  // bytes are sent whole.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Stops libcurl from using signals for its timeouts, which matters when this runs on a worker
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* authorities = TrustedAuthorities()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
  }
  if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  // Blocks until the transfer ends or the 3-second limit passes; the callbacks fill response.body
  // and response.headers during this call.
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    long status = 0;
    // Any completed HTTP exchange counts as CURLE_OK, including 4xx and 5xx answers, so callers
    // must check status themselves.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
  } else {
    response.status = -1;
    response.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  }
  curl_easy_cleanup(curl);
  // The list is freed only after the handle, because the handle refers to it until cleanup.
  curl_slist_free_all(list);
  return response;
}

}  // namespace analytics

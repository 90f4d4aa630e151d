/*
 * Wraps libcurl's easy interface in blocking request helpers. Each public function runs
 * GlobalInit, creates its own handle and sets its method-specific options. It then calls
 * SetCommonOptions for the shared URL, TLS, redirect and time-out settings, performs once, and
 * frees the handle and header list itself. Response bytes reach a std::string through
 * AppendCallback, and `code` carries the libcurl result, not the HTTP status. The two
 * content-length probes read a size from a HEAD request: one parses the collected header text, the
 * other asks libcurl directly after pinning the host to a given address.
 */
#include "net/curl.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "log/log.h"
#include "net/http_text.h"
#include "net/tls.h"
#include "util/text.h"

namespace {

// Passed as CURLOPT_MAXREDIRS; a longer chain ends the perform with a libcurl error instead of the
// last response.
constexpr long kMaxRedirects = 10;

// std::call_once runs curl_global_init exactly once, even when several threads make their first
// request together, and later calls return at once, so every request function can call this first.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Serves as both the body and the header sink: libcurl hands over `count` items of `size` bytes
// each, so size * count is the chunk length. Returning that full length tells libcurl every byte
// was taken; any other value would abort the transfer with a write error.
size_t AppendCallback(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Appends each header string in order. If an append fails, the list built so far is kept and the
// remaining headers are dropped. An empty vector yields null, which CURLOPT_HTTPHEADER takes as no
// custom headers. The caller frees the result with curl_slist_free_all after the perform.
curl_slist* BuildHeaderList(const std::vector<std::string>& headers) {
  curl_slist* list = nullptr;
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (!next) break;
    list = next;
  }
  return list;
}

// What every request shares: trust, schemes, redirects, address family, time-outs, signals.
void SetCommonOptions(CURL* curl, const std::string& url, curl_slist* headers, std::string* body,
                      long totalTimeoutSec) {
  // An empty path leaves libcurl's built-in CA bundle in place; libcurl copies string options, so
  // the local caFile need not outlive this call.
  std::string caFile = net::TrustedCaFile();
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  // Names resolve to IPv4 addresses only, so a host with only IPv6 records fails to resolve.
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  // The total limit covers the whole transfer including redirects, while the 5-second connect
  // limit above applies to each connection; a caller can set CURLOPT_CONNECTTIMEOUT again
  // afterwards, as GetContentLengthAt does.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalTimeoutSec);
  // Stops libcurl from using signals for its time-outs, which keeps these calls usable from
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// Perform and response-code query; logs with `what` ("curl request", "curl form data request").
void Perform(CURL* curl, const char* what, int& code) {
  CURLcode rc = curl_easy_perform(curl);
  code = static_cast<int>(rc);
  if (rc != CURLE_OK) {
    LOG_ERROR("%s, curl easy perform failed, code=[%d].", what, code);
    return;
  }
  long status = 0;
  rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  code = static_cast<int>(rc);
  if (rc != CURLE_OK) LOG_ERROR("%s, curl easy getinfo failed, code=[%d].", what, code);
}

}  // namespace

std::string CurlRequest(int type, const std::string& url, const std::vector<std::string>& headers,
                        bool useHttp10, bool keepHeaders, const std::string& body, int& code) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    LOG_ERROR("curl request, curl init failed!");
    return {};
  }
  std::string headerText, bodyText;
  if (useHttp10) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (keepHeaders) {
    // With redirects followed, the header lines of every response in the chain land in headerText
    // in order; LastContentLength depends on this to pick the final block.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerText);
  }
  if (type == kCurlHead) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (type == kCurlPost) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS keeps only the pointer, so `body` must stay alive until the perform in this same
    // call returns; the explicit size lets the body contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* list = BuildHeaderList(headers);
  SetCommonOptions(curl, url, list, &bodyText, 5L);
  Perform(curl, "curl request", code);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // Only the body loses its CR LF pairs: a body "a\r\nb" comes back as "ab". Header lines keep
  // theirs, which LastContentLength needs to find line ends. When keepHeaders is false, headerText
  // is empty.
  return headerText + net::RemoveCrLf(bodyText);
}

std::string CurlFormRequest(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& filePath, int& code) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    LOG_ERROR("curl form data request, curl init failed!");
    return {};
  }
  std::string bodyText;
  curl_slist* list = BuildHeaderList(headers);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  // When curl_mime_filedata fails, the perform is skipped and `code` holds that result instead.
  CURLcode fileRc = curl_mime_filedata(part, filePath.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  SetCommonOptions(curl, url, list, &bodyText, 10L);
  if (fileRc != CURLE_OK) {
    code = static_cast<int>(fileRc);
    LOG_ERROR("curl form data request, curl easy perform failed, code=[%d].", code);
  } else {
    Perform(curl, "curl form data request", code);
  }
  curl_easy_cleanup(curl);
  curl_mime_free(mime);
  curl_slist_free_all(list);
  return net::RemoveCrLf(bodyText);
}


int64_t GetRemoteContentLength(const std::string& url, const std::string& host) {
  // keepHeaders is true so the header text reaches LastContentLength; the libcurl result in `code`
  // is not checked, and whatever header text arrived decides the size.
  std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
  if (!host.empty()) headers.push_back("Host: " + host);
  int code = 0;
  std::string text = CurlRequest(kCurlHead, url, headers, false, true, std::string(), code);
  return net::LastContentLength(text);
}

int64_t GetContentLengthAt(const std::string& url, const std::string& host, uint16_t port, const std::string& address) {
  GlobalInit();
  CURL* c = curl_easy_init();
  if (!c) return 0;
  // The connection goes to `address` while the request names the host, as a browser would.
  std::string pin = host + ":" + std::to_string(port) + ":" + address;
  curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "connection: close");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  std::string sink;
  SetCommonOptions(c, url, headers, &sink, 16L);
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // Set after SetCommonOptions, so it replaces the 5-second connect limit set there, within a
  // 16-second total.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 6L);
  int64_t size = 0;
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t len = -1;
  // Only a 2xx final status with a positive length counts; libcurl reports -1 when no length is
  // known, so a missing length, a zero length or an error answer all give 0.
  if (rc == CURLE_OK && status >= 200 && status < 300 &&
      curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len > 0)
    size = static_cast<int64_t>(len);
  if (rc != CURLE_OK)
    LOG_ERROR("curl request, curl easy perform failed, code=[%d].", static_cast<int>(rc));
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return size;
}

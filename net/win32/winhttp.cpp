// The HTTP request helpers over WinHTTP: the system's HTTP stack, with its proxy settings and its
// certificate verification (the system's trusted authorities; host names checked). Redirects are
// followed up to 10 times and never from https to http. The result `code` keeps the numbering the
// reports have always carried (libcurl's result codes): 0 when the exchange happened, 6 name not
// resolved, 7 no connection, 28 time-out, 47 too many redirects, 60 certificate not trusted, 1 a
// scheme other than http and https, 26 the file to upload unreadable, 56 any other failure.
#include <windows.h>
#include <winhttp.h>

#include <random>
#include <string>
#include <vector>

#include "log/log.h"
#include "net/curl.h"
#include "net/http_text.h"
#include "platform/files.h"
#include "util/text.h"

namespace {

// Handed to WinHTTP as the cap on automatic redirects. Going past it fails the exchange with
// ERROR_WINHTTP_REDIRECT_FAILED, which CodeOf reports as 47.
constexpr DWORD kMaxRedirects = 10;

// Converts to UTF-16 through util, then copies the units into a wstring, whose 16-bit wchar_t on
// Windows is what WinHTTP takes.
std::wstring Wide(std::string_view utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// The reverse of Wide: `n` counts wchar_t units, not bytes. They are reinterpreted as char16_t,
// which has the same width on Windows, and converted to UTF-8.
std::string Narrow(const wchar_t* w, size_t n) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

// Maps a GetLastError value to the libcurl-numbered code. Any error not listed here, including 0,
// becomes 56.
int CodeOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return 6;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR: return 7;
    case ERROR_WINHTTP_TIMEOUT: return 28;
    case ERROR_WINHTTP_REDIRECT_FAILED: return 47;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return 60;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return 1;
    default: return 56;
  }
}

// Owns one WinHTTP handle and closes it when destroyed. Copying is deleted so that no handle is
// closed twice. In Exchange the request handle is destroyed before the connection, and the
// connection before the session.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET v = nullptr) : h(v) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// The defaults give a GET with no body on WinHTTP's default HTTP version, with the response
// headers discarded and 5000 ms for sending and for receiving.
struct Request {
  const wchar_t* verb = L"GET";
  std::string url;
  std::vector<std::string> headers;
  bool http10 = false;
  bool keepHeaders = false;
  std::string body;
  int totalTimeoutMs = 5000;
};

// One exchange; the collected header text (when asked for) and the body. `code` as described above.
bool Exchange(const Request& r, const char* what, std::string& headerText, std::string& bodyText, int& code) {
  code = 56;
  // Reads GetLastError before logging, so that the logger's own calls cannot replace the error. It
  // returns false so that each step can end with `return fail(...)`.
  auto fail = [&](const char* step) {
    DWORD e = GetLastError();
    code = CodeOf(e);
    LOG_ERROR("%s, %s failed, error=[%lu], code=[%d].", what, step, static_cast<unsigned long>(e), code);
    return false;
  };
  std::wstring wurl = Wide(r.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 with null pointers make WinHttpCrackUrl point into `wurl` instead of copying.
  // The host and path are therefore copied into wstrings below while `wurl` is still alive.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return fail("crack url");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    code = 1;
    LOG_ERROR("%s, scheme not allowed, url=[%s].", what, r.url.c_str());
    return false;
  }
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle session(WinHttpOpen(L"orq", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("open");
  // Resolve, connect: 5 s; sending and receiving: the request's total.
  WinHttpSetTimeouts(session.h, 5000, 5000, r.totalTimeoutMs, r.totalTimeoutMs);
  // `nPort` comes from the cracked URL, which gives the scheme's default port when the URL names
  // none.
  Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection) return fail("connect");
  // A null version lets WinHTTP choose its default, HTTP/1.1.
  Handle request(WinHttpOpenRequest(connection.h, r.verb, path.c_str(), r.http10 ? L"HTTP/1.0" : nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail("open request");
  DWORD redirects = kMaxRedirects;
  WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // With ADD|REPLACE, a header whose name is already present replaces the existing one. For
  // example, "Host: x" takes the place of the Host header WinHTTP would send.
  for (const std::string& h : r.headers) {
    std::wstring wh = Wide(h);
    WinHttpAddRequestHeaders(request.h, wh.c_str(), static_cast<DWORD>(wh.size()),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }
  // The whole body goes with this call: the total length equals the optional data length, so no
  // WinHttpWriteData follows. The const_cast is only because the API takes a non-const pointer.
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          r.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(r.body.data()),
                          static_cast<DWORD>(r.body.size()), static_cast<DWORD>(r.body.size()), 0))
    return fail("send request");
  // Redirects, within the limit and policy set above, are followed inside this call.
  if (!WinHttpReceiveResponse(request.h, nullptr)) return fail("receive response");
  if (r.keepHeaders) {
    // The first query passes no buffer and only learns the size needed, in bytes. The buffer gets
    // one extra wchar_t for the terminator. After the second query, `size` holds the bytes written
    // without the terminator, so size / 2 units are converted.
    DWORD size = 0;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                            &size, WINHTTP_NO_HEADER_INDEX))
      headerText = Narrow(raw.data(), size / sizeof(wchar_t));
  }
  // Grows `bodyText` by the announced amount, reads into the new space, then shrinks it to what
  // arrived. A failure partway returns false, leaving the bytes read so far. The caller's
  // `bodyText` is appended to, never cleared.
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.h, &available)) return fail("read data");
    if (available == 0) break;
    size_t at = bodyText.size();
    bodyText.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(request.h, bodyText.data() + at, available, &read)) return fail("read data");
    bodyText.resize(at + read);
    if (read == 0) break;
  }
  // Zero means the exchange happened, whatever HTTP status came back; a 404 still gives 0.
  code = 0;
  return true;
}

}  // namespace

// Returns the header text (only when `keepHeaders` is set) followed by the body with CR/LF
// removed. On failure it returns whatever was gathered, with `code` set by Exchange. Any type
// other than HEAD or POST is sent as GET, and `body` is used only for POST.
std::string CurlRequest(int type, const std::string& url, const std::vector<std::string>& headers,
                        bool useHttp10, bool keepHeaders, const std::string& body, int& code) {
  Request r;
  r.verb = type == kCurlHead ? L"HEAD" : type == kCurlPost ? L"POST" : L"GET";
  r.url = url;
  r.headers = headers;
  r.http10 = useHttp10;
  r.keepHeaders = keepHeaders;
  if (type == kCurlPost) r.body = body;
  std::string headerText, bodyText;
  Exchange(r, "curl request", headerText, bodyText, code);
  return headerText + net::RemoveCrLf(bodyText);
}

std::string CurlFormRequest(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& filePath, int& code) {
  std::string file;
  // An unreadable file stops the request before any network work, with code 26.
  if (!platform::files::ReadWholeFile(filePath, file)) {
    code = 26;
    LOG_ERROR("curl form data request, curl easy perform failed, code=[%d].", code);
    return {};
  }
  // One part named "file", as a browser sends a file field; the boundary never occurs in the file.
  std::string boundary;
  std::mt19937_64 random{std::random_device{}()};
  do {
    // The boundary is 24 dashes followed by 16 hex digits from the generator. It is redrawn until
    // it does not occur in the file.
    boundary = util::Format("------------------------%016llx", static_cast<unsigned long long>(random()));
  } while (file.find(boundary) != std::string::npos);
  std::string name = platform::files::FileNameOf(filePath);
  std::string quoted;
  // A quote, CR or LF in the file name becomes '_', so the name cannot end the quoted value or
  // break the header line. For example, a"b.txt is sent as a_b.txt.
  for (char c : name) quoted += (c == '"' || c == '\r' || c == '\n') ? '_' : c;
  Request r;
  r.verb = L"POST";
  r.url = url;
  r.headers = headers;
  r.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
  // The form upload always uses HTTP/1.0 and allows 10 s each for sending and for receiving.
  r.http10 = true;
  r.totalTimeoutMs = 10000;
  r.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + quoted +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
  std::string headerText, bodyText;
  Exchange(r, "curl form data request", headerText, bodyText, code);
  // Returns only the response body with CR/LF removed; the headers are never requested.
  return net::RemoveCrLf(bodyText);
}

// Sends a HEAD request and keeps the header text; the result is net::LastContentLength's reading
// of that text. A non-empty `host` replaces the Host header, and the request's `code` is not
// looked at.
int64_t GetRemoteContentLength(const std::string& url, const std::string& host) {
  std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
  if (!host.empty()) headers.push_back("Host: " + host);
  int code = 0;
  std::string text = CurlRequest(kCurlHead, url, headers, false, true, std::string(), code);
  return net::LastContentLength(text);
}

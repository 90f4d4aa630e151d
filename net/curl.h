// HTTP requests over libcurl. Every call is synchronous, makes its own handle, follows at most 10
// redirects, accepts only http:// and https:// (also when redirected), verifies TLS certificates and
// host names (trusted authorities: net/tls.h), resolves names to IPv4 only, and never raises signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum CurlRequestType { kCurlGet = 0, kCurlHead = 1, kCurlPost = 2 };

// GET, HEAD (no body requested) or POST `body`. Returns the collected response header lines (when
// keepHeaders) followed by the response body with every CR LF pair removed. `code` receives the
// libcurl result: 0 when the exchange happened, whatever the HTTP status. Connect and total time-outs
// are 5 seconds each.
std::string CurlRequest(int type, const std::string& url, const std::vector<std::string>& headers,
                        bool useHttp10, bool keepHeaders, const std::string& body, int& code);

// A multipart POST over HTTP/1.0 with one part named "file" holding the file at `filePath`. Returns the
// response body with every CR LF pair removed. Total time-out 10 seconds.
std::string CurlFormRequest(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& filePath, int& code);

// The remote file's size from a HEAD request (the last "Content-Length:" of the redirect chain), 0 when
// it cannot be found. A non-empty `host` is sent as the Host header.
int64_t GetRemoteContentLength(const std::string& url, const std::string& host);

// The size a HEAD request for `url` (http or https, with `host` and `port` its host and port) reports
// when the connection goes to the IPv4 address `address` (text) while the request and the
// certificate check name the host, as for a content-delivery address probed on its own; redirects
// are followed (at most 10, to any address). 0 when it cannot be found.
int64_t GetContentLengthAt(const std::string& url, const std::string& host, uint16_t port, const std::string& address);

// TLS over Schannel (SSPI). Schannel is told not to judge the server's certificate itself; the
// certificate is checked here, once the handshake is done, with the system's chain engine and its
// SSL policy (trusted authority, validity, key usage, and the server's name or address). The same
// check then holds on every Windows version and under Wine, and it can trust the authorities of a
// PEM file named by the environment instead of the system's (see net/tls.h).
#include "net/tls.h"

#include "platform/win32/winsock.h"

#define SECURITY_WIN32
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace net {
namespace {

constexpr size_t kReceivePiece = 64 * 1024;
// The SSL policy's "unknown authority" check (the value WinINet and WinHTTP name so).
constexpr DWORD kIgnoreUnknownAuthority = 0x00000100;
// Its name check, left out where the name is checked here instead.
constexpr DWORD kIgnoreName = 0x00001000;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string StatusText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
      return "no protocol or cipher in common with the server";
    case SEC_E_ILLEGAL_MESSAGE:
      return "the server sent a message that is not TLS";
    case SEC_E_MESSAGE_ALTERED:
      return "a TLS record failed its integrity check";
    case SEC_E_DECRYPT_FAILURE:
      return "a TLS record could not be decrypted";
    default:
      break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "schannel error 0x%08lX", static_cast<unsigned long>(status));
  return buf;
}

std::string PolicyText(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "certificate does not name the server";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "certificate not issued by a trusted authority";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "certificate is not for server authentication";
    case static_cast<DWORD>(CERT_E_REVOKED):
      return "certificate revoked";
    default:
      break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "certificate verify failed (0x%08lX)", static_cast<unsigned long>(error));
  return buf;
}

// The authorities of a PEM file, in a memory store made once per file and kept for the process.
// nullptr (with `error`) when the file holds none.
HCERTSTORE AuthoritiesOf(const std::string& path, std::string& error) {
  static std::mutex lock;
  static auto& stores = *new std::map<std::string, HCERTSTORE>();
  std::lock_guard<std::mutex> lk(lock);
  auto it = stores.find(path);
  if (it != stores.end()) return it->second;
  std::string text;
  if (!platform::files::ReadWholeFile(path, text)) text.clear();
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  int added = 0;
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  for (size_t at = text.find(kBegin); store && at != std::string::npos; at = text.find(kBegin, at)) {
    size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    end += sizeof kEnd - 1;
    const std::string pem = text.substr(at, end - at);
    at = end;
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n,
                              nullptr, nullptr))
      continue;
    std::vector<BYTE> der(n);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n,
                              nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_USE_EXISTING,
                                         nullptr))
      ++added;
  }
  if (!store || added == 0) {
    if (store) CertCloseStore(store, 0);
    error = "cannot load trusted authorities " + path;
    return nullptr;
  }
  stores[path] = store;
  return store;
}

// True when the certificate names the IP address `address` among its alternative names. The system's
// SSL policy compares host names only on some versions (and under Wine), so addresses are compared
// here, byte for byte.
bool NamesAddress(PCCERT_CONTEXT cert, const platform::IpAddress& address) {
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size) ||
      !names)
    return false;
  const DWORD want = address.family == 4 ? 4 : 16;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == want &&
            std::memcmp(e.IPAddress.pbData, address.bytes, want) == 0;
  }
  LocalFree(names);
  return found;
}

// Checks the server's certificate (with the intermediates it sent) for `name`. Empty when it holds.
std::string VerifyServer(PCCERT_CONTEXT cert, const std::string& name) {
  std::string caError;
  const std::string caFile = TrustedCaFile();
  HCERTSTORE authorities = caFile.empty() ? nullptr : AuthoritiesOf(caFile, caError);
  if (!caFile.empty() && !authorities) return caError;

  // The intermediates the server sent, and the given authorities, as candidates for the chain.
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!extra) return "cannot build the certificate chain";
  for (HCERTSTORE from : {cert->hCertStore, authorities}) {
    if (!from) continue;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(from, nullptr); c; c = CertEnumCertificatesInStore(from, c))
      CertAddCertificateContextToStore(extra, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
  }

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &chain) || !chain) {
    CertCloseStore(extra, 0);
    return "cannot build the certificate chain";
  }

  DWORD checks = 0;
  std::string why;
  platform::IpAddress literal;
  if (platform::ParseIpAddress(name, 0, literal)) {
    if (!NamesAddress(cert, literal)) why = PolicyText(static_cast<DWORD>(CERT_E_CN_NO_MATCH));
    checks |= kIgnoreName;
  }
  if (authorities) {
    // Only the given authorities are trusted: the chain must end at one of them, which the system
    // itself need not know.
    const CERT_SIMPLE_CHAIN* simple = chain->cChain ? chain->rgpChain[0] : nullptr;
    PCCERT_CONTEXT root = simple && simple->cElement ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
    PCCERT_CONTEXT known =
        root ? CertFindCertificateInStore(authorities, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr)
             : nullptr;
    if (known) {
      CertFreeCertificateContext(known);
      checks |= kIgnoreUnknownAuthority;
    } else if (why.empty()) {
      why = PolicyText(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    }
  }
  // The chain's own verdict first: some versions of the SSL policy (Wine's) let a chain that ends
  // short of any authority through. Revocation is not asked for, so its "unknown" states are no fault.
  DWORD errors = chain->TrustStatus.dwErrorStatus &
                 ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                     CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (checks & kIgnoreUnknownAuthority) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  if (why.empty() && (errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT)))
    why = PolicyText(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  else if (why.empty() && (errors & CERT_TRUST_IS_NOT_TIME_VALID))
    why = PolicyText(static_cast<DWORD>(CERT_E_EXPIRED));
  else if (why.empty() && (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE))
    why = PolicyText(static_cast<DWORD>(CERT_E_WRONG_USAGE));
  else if (why.empty() && errors)
    why = PolicyText(static_cast<DWORD>(CERT_E_CHAINING));
  if (why.empty()) {
    std::wstring wideName = Wide(name);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = checks;
    ssl.pwszServerName = wideName.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
      why = "cannot check the certificate";
    else if (status.dwError != 0)
      why = PolicyText(status.dwError);
  }
  CertFreeCertificateChain(chain);
  CertCloseStore(extra, 0);
  return why;
}

}  // namespace

struct TlsSession::State {
  explicit State(platform::TcpSocket& s) : socket(s) {}
  platform::TcpSocket& socket;
  CredHandle credentials{};
  CtxtHandle context{};
  bool haveCredentials = false;
  bool haveContext = false;
  bool connected = false;  // handshake done and the certificate verified
  bool ended = false;      // close_notify or end of stream seen
  SecPkgContext_StreamSizes sizes{};
  std::string in;          // received, not yet decrypted
  std::string plain;       // decrypted, not yet handed out
  size_t plainAt = 0;
  std::string out;         // encrypted, not yet sent
  size_t outAt = 0;
  int outTaken = 0;        // plain bytes the record in `out` carries

  // Sends what is left of `out`; true when all of it went, false when the socket is full (or failed:
  // `failed` set).
  bool Flush(bool& failed) {
    failed = false;
    while (outAt < out.size()) {
      long n = socket.Send(out.data() + outAt, out.size() - outAt);
      if (n < 0) {
        failed = !socket.WouldBlock();
        return false;
      }
      outAt += static_cast<size_t>(n);
    }
    out.clear();
    outAt = 0;
    return true;
  }

  // Receives what the socket has into `in`: >0 bytes, 0 end of stream, kWant, -1 failure.
  int Fill() {
    size_t had = in.size();
    in.resize(had + kReceivePiece);
    long n = socket.Recv(in.data() + had, kReceivePiece);
    in.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return 0;
    return socket.WouldBlock() ? kWant : -1;
  }

  void TakeTokens(SecBufferDesc& outDesc) {
    for (unsigned i = 0; i < outDesc.cBuffers; ++i) {
      SecBuffer& b = outDesc.pBuffers[i];
      if (b.BufferType == SECBUFFER_TOKEN && b.pvBuffer && b.cbBuffer)
        out.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.pvBuffer) FreeContextBuffer(b.pvBuffer);
      b.pvBuffer = nullptr;
    }
  }
};

TlsSession::TlsSession(platform::TcpSocket& socket) : s_(std::make_unique<State>(socket)) {}

TlsSession::~TlsSession() {
  if (s_->haveContext) DeleteSecurityContext(&s_->context);
  if (s_->haveCredentials) FreeCredentialsHandle(&s_->credentials);
}

int TlsSession::Handshake(const std::string& name, platform::TcpSocket::Ready& want, std::string& why,
                          bool& lasting) {
  State& s = *s_;
  lasting = false;
  const DWORD requested = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                          ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
  std::wstring target = Wide(name);
  if (!s.haveCredentials) {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked below, with the chain engine; no client certificate is offered.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                   nullptr, &cred, nullptr, nullptr, &s.credentials, nullptr);
    if (st != SEC_E_OK) {
      why = "no TLS provider: " + StatusText(st);
      return -1;
    }
    s.haveCredentials = true;
    SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
    DWORD got = 0;
    st = InitializeSecurityContextW(&s.credentials, nullptr, target.data(), requested, 0, 0, nullptr, 0, &s.context,
                                    &outDesc, &got, nullptr);
    if (st != SEC_I_CONTINUE_NEEDED) {
      s.TakeTokens(outDesc);
      why = StatusText(st);
      return -1;
    }
    s.haveContext = true;
    s.TakeTokens(outDesc);
  }
  int credentialAsks = 0;
  for (;;) {
    bool failed = false;
    if (!s.Flush(failed)) {
      if (failed) {
        why = "the connection failed during the handshake";
        return -1;
      }
      want = platform::TcpSocket::Ready::Write;
      return kWant;
    }
    if (s.connected) return 1;
    if (s.in.empty()) {
      int n = s.Fill();
      if (n == kWant) {
        want = platform::TcpSocket::Ready::Read;
        return kWant;
      }
      if (n <= 0) {
        why = "the server closed the connection during the handshake";
        return -1;
      }
    }
    SecBuffer inBufs[2] = {{static_cast<unsigned long>(s.in.size()), SECBUFFER_TOKEN, s.in.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer outBufs[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 2, outBufs};
    DWORD got = 0;
    SECURITY_STATUS st = InitializeSecurityContextW(&s.credentials, &s.context, target.data(), requested, 0, 0,
                                                    &inDesc, 0, nullptr, &outDesc, &got, nullptr);
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      for (SecBuffer& b : outBufs)
        if (b.pvBuffer) FreeContextBuffer(b.pvBuffer);
      int n = s.Fill();
      if (n == kWant) {
        want = platform::TcpSocket::Ready::Read;
        return kWant;
      }
      if (n <= 0) {
        why = "the server closed the connection during the handshake";
        return -1;
      }
      continue;
    }
    s.TakeTokens(outDesc);
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS) {
      s.Flush(failed);  // the alert, when there is one
      why = StatusText(st);
      return -1;
    }
    // The server asked for a client certificate: none is offered, and the same input is read again.
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
      if (++credentialAsks > 2) {
        why = "the server insists on a client certificate";
        return -1;
      }
      continue;
    }
    // Bytes after the handshake message belong to the next step (or to the first records).
    if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0)
      s.in.erase(0, s.in.size() - inBufs[1].cbBuffer);
    else
      s.in.clear();
    if (st != SEC_E_OK) continue;

    PCCERT_CONTEXT cert = nullptr;
    st = QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
    if (st != SEC_E_OK || !cert) {
      why = "the server sent no certificate";
      lasting = true;
      return -1;
    }
    why = VerifyServer(cert, name);
    CertFreeCertificateContext(cert);
    if (!why.empty()) {
      lasting = true;
      return -1;
    }
    st = QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes);
    if (st != SEC_E_OK) {
      why = StatusText(st);
      return -1;
    }
    s.connected = true;
  }
}

int TlsSession::Write(const char* data, int size, platform::TcpSocket::Ready& want) {
  State& s = *s_;
  if (!s.connected || size <= 0) return -1;
  if (s.out.empty()) {
    const int take = static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(size), s.sizes.cbMaximumMessage));
    std::string record(s.sizes.cbHeader + static_cast<size_t>(take) + s.sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.sizes.cbHeader, data, static_cast<size_t>(take));
    SecBuffer bufs[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                         {static_cast<unsigned long>(take), SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
                         {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.sizes.cbHeader + take},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    if (EncryptMessage(&s.context, 0, &desc, 0) != SEC_E_OK) return -1;
    record.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    s.out = std::move(record);
    s.outAt = 0;
    s.outTaken = take;
  }
  // The caller offers the same bytes again after kWant: the record already holds them.
  bool failed = false;
  if (!s.Flush(failed)) {
    if (failed) return -1;
    want = platform::TcpSocket::Ready::Write;
    return kWant;
  }
  return s.outTaken;
}

int TlsSession::Read(char* buffer, int size, platform::TcpSocket::Ready& want, int& error) {
  State& s = *s_;
  if (!s.connected) return -1;
  for (;;) {
    // Decrypt every whole record at hand until the caller's buffer can be filled.
    while (!s.ended && !s.in.empty() && s.plain.size() - s.plainAt < static_cast<size_t>(size)) {
      SecBuffer bufs[4] = {{static_cast<unsigned long>(s.in.size()), SECBUFFER_DATA, s.in.data()},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      SECURITY_STATUS st = DecryptMessage(&s.context, &desc, 0, nullptr);
      if (st == SEC_E_INCOMPLETE_MESSAGE) break;
      if (st == SEC_I_CONTEXT_EXPIRED) {  // close_notify
        s.ended = true;
        s.in.clear();
        break;
      }
      if (st != SEC_E_OK) {
        error = static_cast<int>(st);
        return -1;
      }
      if (s.plainAt == s.plain.size()) {
        s.plain.clear();
        s.plainAt = 0;
      }
      size_t extra = 0;
      for (const SecBuffer& b : bufs) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) s.plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) extra = b.cbBuffer;
      }
      s.in.erase(0, s.in.size() - extra);
    }
    const size_t have = s.plain.size() - s.plainAt;
    if (have >= static_cast<size_t>(size) || (have > 0 && s.ended)) break;
    if (s.ended) return 0;
    int n = s.Fill();
    if (n > 0) continue;
    if (n == 0) {
      // A server that closes without close_notify ends the stream too.
      s.ended = true;
      if (have > 0) break;
      return 0;
    }
    if (have > 0) break;
    if (n == kWant) {
      want = platform::TcpSocket::Ready::Read;
      return kWant;
    }
    error = s.socket.LastError();
    return -1;
  }
  const size_t n = std::min(s.plain.size() - s.plainAt, static_cast<size_t>(size));
  std::memcpy(buffer, s.plain.data() + s.plainAt, n);
  s.plainAt += n;
  return static_cast<int>(n);
}

void TlsSession::Close() {
  State& s = *s_;
  if (!s.connected || s.socket.IsShutdown()) return;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
  if (ApplyControlToken(&s.context, &tokenDesc) != SEC_E_OK) return;
  SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
  DWORD got = 0;
  InitializeSecurityContextW(&s.credentials, &s.context, nullptr,
                             ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM,
                             0, 0, nullptr, 0, &s.context, &outDesc, &got, nullptr);
  s.out.clear();
  s.outAt = 0;
  s.TakeTokens(outDesc);
  bool failed = false;
  s.Flush(failed);  // best effort; never waits
  s.connected = false;
}

}  // namespace net

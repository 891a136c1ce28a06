#pragma once
// The TLS side of an HTTP transfer over libcurl and OpenSSL: the certificate checks asked of
// libcurl, the version and cipher of a connection, and the reason a TLS connection failed as a
// person reads it. Used by HttpConnection.cpp only.
#include "platform/inet/Session.h"

#include <curl/curl.h>
#include <string>
#include <vector>

// Sets an easy handle's certificate checks as tls says, and where its redirects may go: from
// an https URL (fSecureOrigin) only to https, else to http or https.
void ApplyTlsOptions(CURL* easy, const TlsOptions& tls, bool fSecureOrigin);

// The TLS protocol version ("TLSv1.3") and cipher suite of the connection an easy handle has
// just made; left empty when libcurl does not hand out the OpenSSL session.
void ReadTlsSession(CURL* easy, std::string& strVersion, std::string& strCipher);

// While it lives, the names of each server certificate checked on this thread go to names
// (the last one checked wins). libcurl checks a certificate inside curl_multi_perform on the
// thread that pumps the transfer, so a thread's own slot is the transfer's.
class CertificateNamesScope {
public:
    explicit CertificateNamesScope(std::vector<std::string>& names);
    ~CertificateNamesScope();
    CertificateNamesScope(const CertificateNamesScope&) = delete;
    CertificateNamesScope& operator=(const CertificateNamesScope&) = delete;
};

// True when a transfer's result is a failure of TLS: the handshake or a certificate check.
bool IsTlsFailure(CURLcode code);

// The reason a TLS connection failed: the certificate check that refused it ("certificate has
// expired", "the certificate is for other.example, not 127.0.0.1"), else the handshake's
// failure in libcurl's words. pszErrorText is libcurl's error buffer; peerNames the names of
// the last server certificate checked. Printable ASCII only, bounded.
std::string TlsFailureText(CURL* easy, CURLcode result, const char* pszErrorText,
                           const std::vector<std::string>& peerNames);

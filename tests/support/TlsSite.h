#pragma once
// nginx with TLS on loopback for one test: a CA and server certificates made at start with
// tests/support/make_test_certs.sh, one HTTPS port per certificate (good, expired, for
// another name, self-signed) and one plain HTTP port, each with its own access log. Stopped by
// its PID when the object goes.
#include "ServerProcess.h"
#include "TestSite.h"

#include <array>
#include <string>
#include <vector>

namespace testsupport {

// Makes the test CA and certificates in dir (see make_test_certs.sh); false when openssl
// failed.
bool MakeTestCertificates(const std::string& dir);

class TlsSite {
public:
    enum Cert { GOOD, EXPIRED, OTHER_NAME, SELF_SIGNED, CERT_COUNT };

    // Serves www/10MiB.bin (sparse) on every port. Redirects: /to-https on the plain port
    // answers 302 to /10MiB.bin on the GOOD port; /to-http on the GOOD port answers 302 to
    // /10MiB.bin on the plain port.
    TlsSite();
    ~TlsSite();
    TlsSite(const TlsSite&) = delete;
    TlsSite& operator=(const TlsSite&) = delete;

    // False when the certificates could not be made or nginx did not start; Diagnostics() says
    // why.
    bool Ok() const { return m_fOk; }
    std::string Diagnostics() const;

    std::string HttpsUrl(Cert cert, const std::string& path) const;
    std::string HttpUrl(const std::string& path) const;
    // The test CA's certificate, and each server certificate's files.
    std::string CaFile() const { return m_dir + "/certs/ca.crt"; }
    std::string CertFile(Cert cert) const;
    std::string KeyFile(Cert cert) const;

    // The requests the port of cert (or the plain port) logged, in order.
    std::vector<AccessEntry> Requests(Cert cert) const;
    std::vector<AccessEntry> PlainRequests() const;

private:
    bool start();

    bool m_fOk = false;
    std::string m_dir;
    std::array<int, CERT_COUNT> m_nTlsPorts{};
    int m_nPlainPort = 0;
    ServerProcess m_process;
};

} // namespace testsupport

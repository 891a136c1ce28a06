/*
 * Sets up certificate checks on an easy handle and turns TLS failures into readable text.
 * ApplyTlsOptions registers onSslContext, which installs onVerify in OpenSSL; during a handshake
 * onVerify stores the server certificate's names in the vector that t_pPeerNames points to. That
 * pointer is set only while a CertificateNamesScope lives, so the scope must enclose the libcurl
 * call on the same thread. TlsFailureText later combines these names with libcurl's result and
 * error text.
 */
#include "platform/inet/HttpTls.h"

#include <cstdio>
#include <cstring>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string_view>

namespace {

// Text from a certificate or from the TLS library, fit to show: printable ASCII only, bounded.
std::string printable(std::string_view text) {
    constexpr size_t MAX_CHARS = 200;
    std::string out;
    // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second.
    for (const char c : text.substr(0, MAX_CHARS))
        out += c >= 0x20 && c < 0x7f ? c : '?';
    return text.size() > MAX_CHARS ? out + "..." : out;
}

// The names a certificate is for: its subject alternative names (DNS names and IP addresses),
// or its subject's common name when it has none.
std::vector<std::string> certificateNames(X509* cert) {
    std::vector<std::string> names;
    // The result is a decoded structure that the caller owns, or null when the certificate has no
    // such extension. The names are copied out before it is freed.
    auto* sans =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (sans != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
            if (name->type == GEN_DNS) {
                const ASN1_STRING* s = name->d.dNSName;
                // An ASN.1 string carries its length and may hold a NUL, so the length is passed
                // along; printable then shows the NUL as '?' instead of cutting the name short.
                names.push_back(printable(
                    std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                     static_cast<size_t>(ASN1_STRING_length(s)))));
            } else if (name->type == GEN_IPADD) {
                const ASN1_OCTET_STRING* s = name->d.iPAddress;
                char text[64] = "";
                const unsigned char* b = ASN1_STRING_get0_data(s);
                // IP addresses are stored as raw bytes, 4 for IPv4 and 16 for IPv6. Any other
                // length leaves text empty, and the entry is skipped.
                if (ASN1_STRING_length(s) == 4) {
                    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
                } else if (ASN1_STRING_length(s) == 16) {
                    char* out = text;
                    // Each pair of bytes makes one group: 0x20 and 0x01 give "2001". Zero runs are
                    // not shortened, so ::1 reads "0:0:0:0:0:0:0:1". Size 6 holds a colon, four
                    // digits and the NUL, and the longest address, 39 characters, fits in text.
                    for (int k = 0; k < 16; k += 2)
                        out += std::snprintf(out, 6, k == 0 ? "%x" : ":%x", (b[k] << 8) | b[k + 1]);
                }
                if (text[0] != '\0')
                    names.emplace_back(text);
            }
        }
        GENERAL_NAMES_free(sans);
    }
    // Also reached when the extension is there but holds neither DNS names nor IP addresses.
    if (names.empty()) {
        char cn[256] = "";
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) >
            0)
            names.push_back(printable(cn));
    }
    return names;
}

// Where the names of the server certificate checked on this thread go, or null.
thread_local std::vector<std::string>* t_pPeerNames = nullptr;

int onVerify(int fOk, X509_STORE_CTX* store) {
    // Depth 0 is the server's own certificate; the issuers above it are passed over. OpenSSL may
    // call this more than once for it, which just stores the same names again.
    if (t_pPeerNames != nullptr && X509_STORE_CTX_get_error_depth(store) == 0)
        if (X509* cert = X509_STORE_CTX_get_current_cert(store))
            *t_pPeerNames = certificateNames(cert);
    // The verdict is handed back unchanged: this callback observes the check and does not
    // influence it.
    return fOk;
}

CURLcode onSslContext(CURL*, void* pContext, void*) {
    auto* ctx = static_cast<SSL_CTX*>(pContext);
    // SSL_CTX_set_verify sets mode and callback together, so the mode libcurl chose is read and
    // put back.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &onVerify);
    return CURLE_OK;
}

// The host of a URL as curl gives it ("127.0.0.1", "[::1]"), or empty.
std::string hostOf(const char* pszUrl) {
    std::string host;
    CURLU* u = curl_url();
    char* part = nullptr;
    // The conditions run in order, so part is read and freed only after curl_url_get has filled
    // it; a failure at any step leaves host empty.
    if (u != nullptr && pszUrl != nullptr &&
        curl_url_set(u, CURLUPART_URL, pszUrl, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = printable(part);
        curl_free(part);
    }
    curl_url_cleanup(u);
    return host;
}

} // namespace

void ApplyTlsOptions(CURL* easy, const TlsOptions& tls, bool fSecureOrigin) {
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, fSecureOrigin ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, tls.fVerify ? 1L : 0L);
    // With 2 libcurl requires the certificate to match the host name; 0 turns that comparison off.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, tls.fVerify ? 2L : 0L);
    if (!tls.strCaFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, tls.strCaFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr); // the bundle alone, as curl's --cacert
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
}

void ReadTlsSession(CURL* easy, std::string& strVersion, std::string& strCipher) {
    curl_tlssessioninfo* info = nullptr;
    // The internals pointer is an SSL object only when libcurl's backend is OpenSSL, so the
    // backend is checked before the cast. Without a TLS session both strings keep their values.
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
        info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
        const SSL* ssl = static_cast<const SSL*>(info->internals);
        strVersion = SSL_get_version(ssl);
        if (const char* cipher = SSL_get_cipher_name(ssl))
            strCipher = cipher;
    }
}

CertificateNamesScope::CertificateNamesScope(std::vector<std::string>& names) {
    t_pPeerNames = &names;
}

// The pointer is set to null, not to an earlier value, so scopes must not be nested on one thread.
CertificateNamesScope::~CertificateNamesScope() {
    t_pPeerNames = nullptr;
}

bool IsTlsFailure(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

std::string TlsFailureText(CURL* easy, CURLcode result, const char* pszErrorText,
                           const std::vector<std::string>& peerNames) {
    // Starts as OK so that, if libcurl can't supply a verify result, the switch goes on to the
    // name check and the general text.
    long verify = X509_V_OK;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate is not yet valid";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "certificate is not trusted (self-signed)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "certificate is not trusted (unknown issuer)";
    case X509_V_OK:
    // These codes don't settle the cause, so they leave the switch for the checks below.
    case X509_V_ERR_UNSPECIFIED: // what libcurl leaves for a name that does not match
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        break;
    default:
        return "certificate is not trusted (" + printable(X509_verify_cert_error_string(verify)) +
               ")";
    }
    // The chain passed; libcurl checks the name itself, and says so in its text.
    const bool nameRefused = verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                             verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
                             std::strstr(pszErrorText, "target host name") != nullptr;
    // The match on "target host name" depends on libcurl's wording; if it isn't found and no
    // mismatch code is set, or no names were recorded, the general text below is used. With names
    // a.example and b.example and host c.example the result is "the certificate is for a.example,
    // b.example, not c.example".
    if (result == CURLE_PEER_FAILED_VERIFICATION && nameRefused && !peerNames.empty()) {
        std::string names;
        for (const auto& n : peerNames)
            names += (names.empty() ? "" : ", ") + n;
        return "the certificate is for " + names + ", not " + hostOf(url);
    }
    return "TLS handshake failed: " +
           printable(pszErrorText[0] != '\0' ? pszErrorText : curl_easy_strerror(result));
}

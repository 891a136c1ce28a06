#include "platform/inet/Session.h"

#include "platform/inet/AbortSignal.h"
#include "platform/inet/FtpConnection.h"
#include "platform/inet/HttpConnection.h"

#include <curl/curl.h>

namespace {

// libcurl's global state, set up once before the first handle and before any worker thread.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

} // namespace

BOOL InternetSetOption(DWORD dwOption, DWORD) {
    const bool fKnown = dwOption == INTERNET_OPTION_MAX_CONNS_PER_SERVER ||
                        dwOption == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER;
    return fKnown ? TRUE : FALSE;
}

CInternetSession::CInternetSession(const char* pszAgent, DWORD, DWORD, const char*, const char*,
                                   DWORD)
    : m_strAgent(pszAgent != nullptr ? pszAgent : ""), m_pAbort(std::make_shared<AbortSignal>()) {
    static CurlGlobal global;
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const char* pszServer,
                                                                     INTERNET_PORT nPort,
                                                                     const char*, const char*) {
    return std::make_unique<CHttpConnection>(m_strAgent, pszServer != nullptr ? pszServer : "",
                                             nPort, m_pAbort, m_tls);
}

std::unique_ptr<CFtpConnection>
CInternetSession::GetFtpConnection(const char* pszServer, const char* pszUser,
                                   const char* pszPassword, INTERNET_PORT nPort, BOOL bPassive,
                                   const FtpTimeouts* pTimeouts, const AbortSignal* pConnectAbort) {
    return std::make_unique<CFtpConnection>(pszServer, pszUser, pszPassword, nPort, bPassive,
                                            m_pAbort, pTimeouts, pConnectAbort);
}

void CInternetSession::Abort() {
    m_pAbort->Raise();
}

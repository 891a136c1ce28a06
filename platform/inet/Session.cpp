#include "platform/inet/Session.h"

#include "platform/inet/AbortSignal.h"
#include "platform/inet/FtpConnection.h"
#include "platform/inet/HttpConnection.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace {

// libcurl's global state, set up once before the first handle and before any worker thread.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

} // namespace

bool InterfaceExists(const std::string& strInterface) {
    if (strInterface.empty())
        return false;
    if (::if_nametoindex(strInterface.c_str()) != 0)
        return true;
    // An address: one of this machine's interfaces must have it.
    in6_addr a6{};
    in_addr a4{};
    const bool f4 = ::inet_pton(AF_INET, strInterface.c_str(), &a4) == 1;
    const bool f6 = !f4 && ::inet_pton(AF_INET6, strInterface.c_str(), &a6) == 1;
    if (!f4 && !f6)
        return false;
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0)
        return false;
    bool fFound = false;
    for (const ifaddrs* p = pList; p != nullptr && !fFound; p = p->ifa_next) {
        if (p->ifa_addr == nullptr)
            continue;
        if (f4 && p->ifa_addr->sa_family == AF_INET)
            fFound =
                reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr == a4.s_addr;
        else if (f6 && p->ifa_addr->sa_family == AF_INET6)
            fFound = IN6_ARE_ADDR_EQUAL(
                &reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr, &a6);
    }
    ::freeifaddrs(pList);
    return fFound;
}

CInternetSession::CInternetSession(const char* pszAgent)
    : m_strAgent(pszAgent != nullptr ? pszAgent : ""), m_pAbort(std::make_shared<AbortSignal>()) {
    static CurlGlobal global;
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const char* pszServer,
                                                                     INTERNET_PORT nPort,
                                                                     const char*, const char*) {
    return std::make_unique<CHttpConnection>(m_strAgent, pszServer != nullptr ? pszServer : "",
                                             nPort, m_pAbort, m_tls, m_net);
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

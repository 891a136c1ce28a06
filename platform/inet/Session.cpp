#include "platform/inet/Session.h"

#include "platform/inet/AbortSignal.h"
#include "platform/inet/FtpConnection.h"
#include "platform/inet/HttpConnection.h"
#include "platform/inet/HttpKeepAlive.h"

#include <arpa/inet.h>
#include <cstring>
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

bool LocalAddressOf(const std::string& strInterface, int nFamily, sockaddr_storage& addr,
                    unsigned& nLength) {
    // Zeroing first leaves the port at 0 when a literal is parsed below, so the system picks the
    // local port.
    addr = {};
    // A literal is taken as it stands, without checking that this machine has it; InterfaceExists
    // does that. A name such as "eth0" does not parse and falls through to the interface list.
    if (nFamily == AF_INET && ::inet_pton(AF_INET, strInterface.c_str(),
                                          &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr) == 1) {
        addr.ss_family = AF_INET;
        nLength = sizeof(sockaddr_in);
        return true;
    }
    if (nFamily == AF_INET6 &&
        ::inet_pton(AF_INET6, strInterface.c_str(),
                    &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr) == 1) {
        addr.ss_family = AF_INET6;
        nLength = sizeof(sockaddr_in6);
        return true;
    }
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0)
        return false;
    bool fFound = false;
    for (const ifaddrs* p = pList; p != nullptr && !fFound; p = p->ifa_next) {
        // The list has one entry per address, so a name can appear several times and the first of
        // the wanted family wins. An entry's address may be null.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != nFamily ||
            strInterface != p->ifa_name)
            continue;
        nLength = nFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // Copied before the list is freed, since the entry belongs to it. The whole structure is
        // taken, which keeps the scope id a link-local IPv6 address needs.
        std::memcpy(&addr, p->ifa_addr, nLength);
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = 0; // the same place in both
        fFound = true;
    }
    ::freeifaddrs(pList);
    return fFound;
}

bool InterfaceExists(const std::string& strInterface) {
    if (strInterface.empty())
        return false;
    // A known name is enough here, even if LocalAddressOf would find no address on that interface.
    if (::if_nametoindex(strInterface.c_str()) != 0)
        return true;
    // An address: one of this machine's interfaces must have it.
    for (const int nFamily : {AF_INET, AF_INET6}) {
        sockaddr_storage wanted{};
        unsigned nLength = 0;
        // "::1" does not parse as AF_INET, so it gets its turn as AF_INET6.
        if (!LocalAddressOf(strInterface, nFamily, wanted, nLength))
            continue;
        ifaddrs* pList = nullptr;
        if (::getifaddrs(&pList) != 0)
            return false;
        bool fFound = false;
        for (const ifaddrs* p = pList; p != nullptr && !fFound; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != nFamily)
                continue;
            // Only the address bytes are compared: an interface's entry may carry a scope id that
            // the parsed literal lacks.
            if (nFamily == AF_INET)
                fFound = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
                         reinterpret_cast<const sockaddr_in*>(&wanted)->sin_addr.s_addr;
            else
                fFound = IN6_ARE_ADDR_EQUAL(
                    &reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr,
                    &reinterpret_cast<const sockaddr_in6*>(&wanted)->sin6_addr);
        }
        ::freeifaddrs(pList);
        return fFound;
    }
    return false;
}

CInternetSession::CInternetSession(const char* pszAgent)
    : m_strAgent(pszAgent != nullptr ? pszAgent : ""), m_pAbort(std::make_shared<AbortSignal>()) {
    // A function-local static is set up once, by the first session, even if two threads construct
    // sessions together; it is torn down at program exit.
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
                                   const FtpTimeouts* pTimeouts, const AbortSignal* pConnectAbort,
                                   FtpLogOnHooks hooks) {
    return std::make_unique<CFtpConnection>(pszServer, pszUser, pszPassword, nPort, bPassive,
                                            m_pAbort, pTimeouts, pConnectAbort, &m_net,
                                            std::move(hooks));
}

std::unique_ptr<CHttpKeepAlive> CInternetSession::GetHttpKeepAlive(const char* pszServer,
                                                                   INTERNET_PORT nPort,
                                                                   const char* pszObject,
                                                                   DWORD dwFlags) {
    return std::make_unique<CHttpKeepAlive>(
        m_strAgent,
        HttpRequestUrl(pszServer != nullptr ? pszServer : "", nPort, pszObject, dwFlags), m_pAbort,
        m_tls, m_net);
}

void CInternetSession::Abort() {
    // Nothing in this class lowers the signal again, so a connection opened afterwards receives it
    // already raised.
    m_pAbort->Raise();
}
